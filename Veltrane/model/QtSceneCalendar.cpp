#include "Veltrane/model/QtSceneCalendar.hpp"

#include <QDateTime>

#include <algorithm>

namespace veltrane {
namespace {

using Millis = std::chrono::milliseconds;

qint64 toMillis(Instant instant) { return std::chrono::duration_cast<Millis>(instant.time_since_epoch()).count(); }
qint64 toSeconds(Instant instant) {
    return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}
Instant fromSeconds(qint64 seconds) { return Instant(std::chrono::seconds(seconds)); }

} // namespace

QtSceneCalendar::QtSceneCalendar(QTimeZone zone) : zone_(std::move(zone)) {}

int QtSceneCalendar::hour(Instant instant) const {
    return QDateTime::fromMSecsSinceEpoch(toMillis(instant), zone_).time().hour();
}

std::optional<Instant> QtSceneCalendar::nextInstant(Instant after, int hour) const {
    const qint64 afterSeconds = toSeconds(after);
    const QDate firstDay = QDateTime::fromSecsSinceEpoch(afterSeconds, zone_).date();
    for (int day = 0; day <= 8; ++day) {
        const QDate date = firstDay.addDays(day);
        // The wall time read as if it were UTC; subtracting an offset that is in force at the result
        // gives a real instant. Around a clock change either neighbouring offset may be that one.
        const qint64 wall = QDateTime(date, QTime(hour, 0), QTimeZone::utc()).toSecsSinceEpoch();
        const int before = zone_.offsetFromUtc(QDateTime::fromSecsSinceEpoch(wall - 86400, QTimeZone::utc()));
        const int later = zone_.offsetFromUtc(QDateTime::fromSecsSinceEpoch(wall + 86400, QTimeZone::utc()));
        std::optional<qint64> best;
        for (const int offset : {before, later}) {
            const qint64 candidate = wall - offset;
            const int actual = zone_.offsetFromUtc(QDateTime::fromSecsSinceEpoch(candidate, QTimeZone::utc()));
            // Exact comparison with the given instant (which may have a fraction of a second).
            if (actual == offset && fromSeconds(candidate) > after && (!best || candidate < *best))
                best = candidate;
        }
        if (!best && before != later) {
            // The wall time falls into a gap: the next existing time is the moment the clock jumps.
            const qint64 from = wall - std::max(before, later) - 1;
            const auto transition = zone_.nextTransition(QDateTime::fromSecsSinceEpoch(from, QTimeZone::utc()));
            if (transition.atUtc.isValid()) {
                const qint64 jump = transition.atUtc.toSecsSinceEpoch();
                if (jump <= wall - std::min(before, later) && fromSeconds(jump) > after)
                    best = jump;
            }
        }
        if (best)
            return fromSeconds(*best);
    }
    return std::nullopt;
}

} // namespace veltrane
