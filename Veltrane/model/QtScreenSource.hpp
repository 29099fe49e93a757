#pragma once
// The screens as Qt reports them. X11 has no per-screen backing scale: the device pixel ratio stands in.
// A screen's number is its position in the list, primary first (Qt does not expose the RandR output).

#include "Veltrane/model/Display.hpp"

namespace veltrane {

class QtScreenSource final : public ScreenSource {
public:
    std::vector<ScreenInfo> screens() const override;
};

} // namespace veltrane
