#pragma once
// The day/night calendar over a Qt time zone (the system zone by default).

#include "SceneSDK/SceneState.hpp"

#include <QTimeZone>

namespace veltrane {

class QtSceneCalendar final : public SceneCalendar {
public:
    explicit QtSceneCalendar(QTimeZone zone = QTimeZone::systemTimeZone());

    int hour(Instant instant) const override;
    // Searches up to eight days ahead.
    std::optional<Instant> nextInstant(Instant after, int hour) const override;

private:
    QTimeZone zone_;
};

} // namespace veltrane
