#pragma once
// A renderer that draws nothing: it records the states it is given and reports a first frame or a failure
// when the test says so, as SceneRenderer does (one-shot callbacks, a failure closes it first).

#include "Veltrane/host/SceneRendering.hpp"

#include <vector>

namespace veltrane::testing {

class FakeRenderer : public SceneRendering {
    Q_OBJECT
public:
    void update(const SceneState &state) override;
    void close() override;
    bool isVisibleInWindow() const override { return visible; }
    // The renderer's first frame is ready.
    void frame();
    // The renderer failed: it closes itself, then tells its owner.
    void fail();
    Theme theme() const { return states.empty() ? Theme{} : states.back().theme; }

    std::vector<SceneState> states; // every state taken, equal neighbours once
    bool closed = false;
    bool visible = false;
};

} // namespace veltrane::testing
