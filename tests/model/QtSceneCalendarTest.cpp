#include "Veltrane/model/QtSceneCalendar.hpp"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

Instant at(const QTimeZone &zone, int y, int m, int d, int hh, int mm, int ss = 0) {
    const QDateTime local(QDate(y, m, d), QTime(hh, mm, ss), zone);
    return Instant(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

// Expected instants are given in UTC, worked out from the zone's published rules by hand.
Instant utc(int y, int m, int d, int hh, int mm = 0) { return at(QTimeZone::utc(), y, m, d, hh, mm); }

} // namespace

TEST(QtSceneCalendar, FixedOffsetZone) {
    const QTimeZone zone(5 * 3600 + 1800);   // UTC+05:30
    const QtSceneCalendar calendar(zone);
    struct Row {
        const char *name;
        Instant after, expected;
    } rows[] = {
        {"05:59:59 → 06:00", at(zone, 2026, 6, 1, 5, 59, 59), utc(2026, 6, 1, 0, 30)},
        {"06:00:00 → 18:00", at(zone, 2026, 6, 1, 6, 0), utc(2026, 6, 1, 12, 30)},
        {"17:59:59 → 18:00", at(zone, 2026, 6, 1, 17, 59, 59), utc(2026, 6, 1, 12, 30)},
        {"18:00:00 → 06:00 the next day", at(zone, 2026, 6, 1, 18, 0), utc(2026, 6, 2, 0, 30)},
        {"23:30 → 06:00 the next day", at(zone, 2026, 6, 1, 23, 30), utc(2026, 6, 2, 0, 30)},
        {"31 December 23:30 → 1 January", at(zone, 2026, 12, 31, 23, 30), utc(2027, 1, 1, 0, 30)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(nextTransition(row.after, calendar), row.expected);
    }
    // A fraction of a second before 06:00 still gives that 06:00.
    EXPECT_EQ(nextTransition(at(zone, 2026, 6, 1, 6, 0) - std::chrono::milliseconds(1), calendar),
              utc(2026, 6, 1, 0, 30));
}

TEST(QtSceneCalendar, DaylightSavingZoneAcrossClockChanges) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid()) << "tzdata missing";
    const QtSceneCalendar calendar(berlin);
    // 2026-03-29: clocks go from 02:00 CET to 03:00 CEST. 2026-10-25: from 03:00 CEST back to 02:00 CET.
    struct Row {
        const char *name;
        Instant after, expected;
    } rows[] = {
        {"night before spring forward → 06:00 CEST", at(berlin, 2026, 3, 28, 23, 0), utc(2026, 3, 29, 4)},
        {"spring forward day 06:00 → 18:00 CEST", utc(2026, 3, 29, 4), utc(2026, 3, 29, 16)},
        {"night before fall back → 06:00 CET", at(berlin, 2026, 10, 24, 23, 0), utc(2026, 10, 25, 5)},
        {"fall back day, 02:30 (second pass) → 06:00 CET", utc(2026, 10, 25, 1, 30), utc(2026, 10, 25, 5)},
        {"fall back day 06:00 → 18:00 CET", utc(2026, 10, 25, 5), utc(2026, 10, 25, 17)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(nextTransition(row.after, calendar), row.expected);
    }
}

TEST(QtSceneCalendar, TargetHourInsideAGapTakesTheNextExistingTime) {
    // America/Santiago springs forward at 00:00 → 01:00 (first Sunday of September 2026 is the 6th), so
    // ask for hour 0 on that day: midnight does not exist, the next existing time is 01:00 (-03), the
    // moment of the jump, 04:00 UTC.
    const QTimeZone santiago("America/Santiago");
    ASSERT_TRUE(santiago.isValid());
    const QtSceneCalendar calendar(santiago);
    const auto jump = santiago.nextTransition(QDateTime(QDate(2026, 9, 1), QTime(0, 0), QTimeZone::utc()));
    ASSERT_TRUE(jump.atUtc.isValid());
    const Instant jumpInstant(std::chrono::milliseconds(jump.atUtc.toMSecsSinceEpoch()));
    const Instant before = jumpInstant - std::chrono::hours(3);   // 21:00 the evening before
    const auto found = calendar.nextInstant(before, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, jumpInstant);
}
