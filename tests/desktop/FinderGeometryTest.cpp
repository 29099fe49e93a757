/*
 * Reads icon positions and consent through FinderGeometry from a peer process that answers out of
 * a JSON desktop, whose faults make one query fail, stall or drop. A reader keeps its metrics,
 * meaning arrangement and sizes, between reads, so tests that make several reads with the
 * fixture's reader depend on the order of their steps. setDesktop changes the answers of the
 * running peer, which leaves held metrics in force, while startPeer brings a new process, which
 * ends them. The metrics age when a test adds to now; the delays in the faults are real time.
 */
#include "Veltrane/desktop/FinderGeometry.hpp"

#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/support/TestSupport.hpp"

#include <QCoro/QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace veltrane;
using veltrane::testing::FinderPeerProcess;
using veltrane::testing::openDescriptorCount;
using veltrane::testing::TemporaryHome;
using Kind = FinderResult::Kind;

namespace {

Rect rect(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

Display display(Rect global = rect(0, 0, 1440, 900)) {
    Display result;
    result.global = global;
    result.work = global;
    return result;
}

std::string repeated(const std::string &item, int count) {
    std::string items;
    for (int i = 0; i < count; ++i)
        items += (i ? "," : "") + item;
    return "[" + items + "]";
}

// One stand-in Finder in a runtime folder of the test's own, and a reader on a clock the test moves.
class FinderGeometryTest : public ::testing::Test {
protected:
    FinderResult read(bool refresh = false, Display on = display()) {
        return QCoro::waitFor(geometry.read(on, refresh));
    }
    FinderAccess access(bool prompt = false) { return QCoro::waitFor(geometry.access(prompt)); }
    void startPeer(const std::string &json) {
        // Ends the old peer first. Assigning alone would build the new one while the old still
        // ran, both on the same file.
        peer.reset();
        peer = std::make_unique<FinderPeerProcess>(home.path() / "desktop.json", json);
    }

    // Members are destroyed in reverse order, so the peer and the reader are gone before this
    // folder.
    TemporaryHome home;
    std::shared_ptr<double> now = std::make_shared<double>(1000);
    FinderGeometry geometry{[clock = now] { return *clock; }};
    std::unique_ptr<FinderPeerProcess> peer;
};

// With icon size 64 and text size 12 the box is 8 × 12 = 96 wide, centred on x = 100, and begins
// half an icon above the centre, at 200 − 32 = 168. Its height is 64 + 2 × 12 + 6 = 94. The other
// boxes with labels below fit the same sums, except that a wider icon sets the width: size 160
// gives 160, not 96.
const IconPlacement standardAt100x200{rect(52, 168, 96, 94), {100, 200}, 64, false};

} // namespace

// One read against a fresh peer for each desktop. Boxes worked out by hand as in IconPlacementsTest.
TEST_F(FinderGeometryTest, ReadsTheDesktopAsTheFinderDescribesIt) {
    struct Row {
        const char *name;
        // A plain pair is x then y, but a QDpt is v then h, so [100, 250] lands at (250, 100). The
        // limit of 1024 applies to the items as sent: 1024 equal ones pass and merge into one
        // placement. Null items are skipped, yet a list of nothing but nulls is a failure, unlike
        // an empty list, which is a desktop without icons.
        std::string desktop;
        // When the icon size comes late, 64 stands in and the text size 10 still counts, giving a
        // width of 80; the late 20 taken as a text size would give 160. With labels to the right
        // the icon's 64 is widened by 6 + 96 to 166. When the arrangement query fails with -1728
        // the sizes are not taken over either, so an icon size of 32 still gives the box for 64.
        FinderResult expected;
    } rows[] = {
        {"empty desktop", R"({"items": [], "arrangement": "narr"})", FinderResult::positions({})},
        {"missing values are skipped", R"({"items": [null, [100, 200]], "arrangement": "narr"})",
         FinderResult::positions({standardAt100x200})},
        {"all missing values", R"({"items": [null, null], "arrangement": "narr"})", FinderResult::of(Kind::unavailable)},
        {"exactly 1024 items", R"({"items": )" + repeated("[100, 200]", 1024) + R"(, "arrangement": "narr"})",
         FinderResult::positions({standardAt100x200})},
        {"1025 items", R"({"items": )" + repeated("[100, 200]", 1025) + R"(, "arrangement": "narr"})",
         FinderResult::of(Kind::unavailable)},
        {"1025 items by fault", R"({"items": [[100, 200]], "arrangement": "narr",
                                    "faults": [{"query": "positions", "itemCount": 1025}]})",
         FinderResult::of(Kind::unavailable)},
        {"QDpt point: v 100, h 250", R"({"items": [{"QDpt": [100, 250]}], "arrangement": "narr"})",
         FinderResult::positions({{rect(202, 68, 96, 94), {250, 100}, 64, false}})},
        {"list of three numbers", R"({"items": [[100, 200, 3]], "arrangement": "narr"})",
         FinderResult::of(Kind::unavailable)},
        {"QDpt of 6 bytes", R"({"items": [{"raw": {"type": "QDpt", "hex": "640000fa0000"}}], "arrangement": "narr"})",
         FinderResult::of(Kind::unavailable)},
        {"text as a coordinate", R"({"items": [["100", 200]], "arrangement": "narr"})",
         FinderResult::of(Kind::unavailable)},
        {"answer not a list", R"({"items": [], "faults": [{"query": "positions", "answer": {"long": 3}}]})",
         FinderResult::of(Kind::unavailable)},
        {"reply without an answer", R"({"items": [], "faults": [{"query": "positions", "noAnswer": true}]})",
         FinderResult::of(Kind::unavailable)},
        {"dropped connection", R"({"items": [], "faults": [{"query": "positions", "drop": true}]})",
         FinderResult::of(Kind::unavailable)},
        {"refused: -1743", R"({"items": [], "consent": "denied"})", FinderResult::of(Kind::denied)},
        {"not asked yet: -1744", R"({"items": [], "consent": "needsConsent"})", FinderResult::of(Kind::needsConsent)},
        {"-1743 as the reply's error", R"({"items": [], "faults": [{"query": "positions", "error": -1743}]})",
         FinderResult::of(Kind::denied)},
        {"any other error", R"({"items": [], "faults": [{"query": "positions", "error": -1708}]})",
         FinderResult::of(Kind::unavailable)},
        {"answer after 1 s: past the 0.75 s time-out",
         R"({"items": [[100, 200]], "arrangement": "narr", "faults": [{"query": "positions", "delay": 1.0}]})",
         FinderResult::of(Kind::unavailable)},
        {"answer after 0.25 s: within the time-out",
         R"({"items": [[100, 200]], "arrangement": "narr", "faults": [{"query": "positions", "delay": 0.25}]})",
         FinderResult::positions({standardAt100x200})},
        {"icon size 200 falls back to 64", R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 200})",
         FinderResult::positions({standardAt100x200})},
        {"icon size 16 is kept", R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 16})",
         FinderResult::positions({{rect(52, 192, 96, 46), {100, 200}, 16, false}})},
        {"icon size 160 is kept", R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 160})",
         FinderResult::positions({{rect(20, 120, 160, 190), {100, 200}, 160, false}})},
        {"text size 7 falls back to 12", R"({"items": [[100, 200]], "arrangement": "narr", "textSize": 7})",
         FinderResult::positions({standardAt100x200})},
        {"text size 25 falls back to 12", R"({"items": [[100, 200]], "arrangement": "narr", "textSize": 25})",
         FinderResult::positions({standardAt100x200})},
        {"text size 8 is kept", R"({"items": [[100, 200]], "arrangement": "narr", "textSize": 8})",
         FinderResult::positions({{rect(68, 168, 64, 86), {100, 200}, 64, false}})},
        {"a failed icon size query gives 64",
         R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 32,
             "faults": [{"query": "iconSize", "error": -1728}]})",
         FinderResult::positions({standardAt100x200})},
        {"a late icon size is not taken for the text size",
         R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 20, "textSize": 10,
             "faults": [{"query": "iconSize", "delay": 1.0}]})",
         FinderResult::positions({{rect(60, 168, 80, 90), {100, 200}, 64, false}})},
        {"labels to the right", R"({"items": [[100, 200]], "arrangement": "narr", "labelPosition": "lrgt"})",
         FinderResult::positions({{rect(68, 168, 166, 64), {100, 200}, 64, true}})},
        {"arranged by name", R"({"items": [[100, 200]], "arrangement": "snam"})", FinderResult::of(Kind::unsupported)},
        {"arrangement -1728 keeps the defaults",
         R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 32,
             "faults": [{"query": "arrangement", "error": -1728}]})",
         FinderResult::positions({standardAt100x200})},
        {"arrangement -1743", R"({"items": [[100, 200]], "faults": [{"query": "arrangement", "error": -1743}]})",
         FinderResult::of(Kind::denied)},
        {"arrangement -1744", R"({"items": [[100, 200]], "faults": [{"query": "arrangement", "error": -1744}]})",
         FinderResult::of(Kind::needsConsent)},
        {"arrangement timing out", R"({"items": [[100, 200]], "faults": [{"query": "arrangement", "delay": 1.0}]})",
         FinderResult::of(Kind::unavailable)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A reader of its own for each row, since held metrics would carry over: the -1728 row
        // expects the defaults, which a reader with earlier sizes would not give. The clock stands
        // at 0 and no refresh is forced, so the first read has to fetch the metrics of its own
        // accord.
        FinderGeometry fresh{[] { return 0.0; }};
        startPeer(row.desktop);
        EXPECT_EQ(QCoro::waitFor(fresh.read(display(), false)), row.expected);
    }
}

TEST_F(FinderGeometryTest, IconsOnOtherDisplaysDropOut) {
    startPeer(R"({"items": [[1500, 100], [100, 100]], "arrangement": "narr"})");
    // Placements are relative to the display's corner: 1500 − 1440 = 60. The item at x = 100 lies
    // left of 1440 and is dropped.
    EXPECT_EQ(read(false, display(rect(1440, 0, 1920, 1080))),
              FinderResult::positions({{rect(12, 68, 96, 94), {60, 100}, 64, false}}));
}

TEST_F(FinderGeometryTest, NoFinderRunningIsUnavailable) {
    EXPECT_EQ(access(false), FinderAccess::unavailable);
    EXPECT_EQ(access(true), FinderAccess::unavailable);
    EXPECT_EQ(read(), FinderResult::of(Kind::unavailable));
}

TEST_F(FinderGeometryTest, AccessFollowsTheConsentAnswer) {
    struct Row {
        const char *name;
        const char *desktop;
        // With false, an undecided consent comes back as needsConsent; with true, the peer's
        // promptAnswer settles it.
        bool prompt;
        FinderAccess expected;
    } rows[] = {
        {"granted", R"({"consent": "granted"})", false, FinderAccess::granted},
        {"not asked yet", R"({"consent": "needsConsent"})", false, FinderAccess::needsConsent},
        {"refused", R"({"consent": "denied"})", false, FinderAccess::denied},
        {"any other status", R"({"consent": -1750})", false, FinderAccess::unavailable},
        {"the user agrees when asked", R"({"consent": "needsConsent", "promptAnswer": "granted"})", true,
         FinderAccess::granted},
        {"the user refuses when asked", R"({"consent": "needsConsent", "promptAnswer": "denied"})", true,
         FinderAccess::denied},
        {"a stuck peer", R"({"faults": [{"query": "permission", "delay": 3}]})", false, FinderAccess::unavailable},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // One reader serves all rows, so an earlier consent answer must not stick.
        startPeer(row.desktop);
        EXPECT_EQ(access(row.prompt), row.expected);
    }
}

// Arrangement is read with the other metrics; once seen it holds until the next refresh: a forced one, a new
// Finder process, or more than 20 s later.
TEST_F(FinderGeometryTest, ArrangedStaysUnsupportedUntilTheMetricsAreReadAgain) {
    const std::string arranged = R"({"items": [[100, 200]], "arrangement": "snam"})";
    const std::string free = R"({"items": [[100, 200]], "arrangement": "narr"})";
    startPeer(arranged);
    ASSERT_EQ(read(), FinderResult::of(Kind::unsupported));
    peer->setDesktop(free);
    *now += 10;
    EXPECT_EQ(read(), FinderResult::of(Kind::unsupported)) << "10 s later";
    *now += 10;
    // The first read was at 1000, and at 1020 the age is not yet more than 20 s.
    EXPECT_EQ(read(), FinderResult::of(Kind::unsupported)) << "exactly 20 s later";
    *now += 0.01;
    EXPECT_EQ(read(), FinderResult::positions({standardAt100x200})) << "just over 20 s later";

    peer->setDesktop(arranged);
    EXPECT_EQ(read(true), FinderResult::of(Kind::unsupported)) << "a forced refresh";
    peer->setDesktop(free);
    EXPECT_EQ(read(true), FinderResult::positions({standardAt100x200})) << "a forced refresh";

    peer->setDesktop(arranged);
    // Leaves unsupported as the held answer. The next read neither moves the clock nor forces a
    // refresh, so the new process id is what ends it.
    EXPECT_EQ(read(true), FinderResult::of(Kind::unsupported));
    startPeer(free);
    EXPECT_EQ(read(), FinderResult::positions({standardAt100x200})) << "the Finder restarted with a new process id";
}

TEST_F(FinderGeometryTest, MetricsAreHeldBetweenRefreshes) {
    // Size 32 starts 16 above the centre and is 32 + 30 high, size 48 starts 24 above and is 48 +
    // 30 high; both stay 96 wide because the text sets the width.
    const IconPlacement small{rect(52, 184, 96, 62), {100, 200}, 32, false};
    const IconPlacement large{rect(52, 176, 96, 78), {100, 200}, 48, false};
    startPeer(R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 32})");
    ASSERT_EQ(read(), FinderResult::positions({small}));

    peer->setDesktop(R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 48})");
    EXPECT_EQ(read(), FinderResult::positions({small})) << "held within 20 s";

    // -1728 on the arrangement query keeps the old metrics and waits another 20 s.
    *now += 25;
    peer->setDesktop(R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 48,
                         "faults": [{"query": "arrangement", "error": -1728}]})");
    // The clock is at 1025 and the metrics are due, but -1728 counts as a completed attempt: the
    // 20 s start again from here.
    EXPECT_EQ(read(), FinderResult::positions({small}));
    peer->setDesktop(R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 48})");
    EXPECT_EQ(read(), FinderResult::positions({small})) << "not asked again right away";

    // Any other failure of the arrangement query makes the next read ask again.
    *now += 25;
    peer->setDesktop(R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 48,
                         "faults": [{"query": "arrangement", "error": -1750}]})");
    // At 1050 the metrics are due again, and this time the failure ends the whole read although
    // the peer has positions to give.
    EXPECT_EQ(read(), FinderResult::of(Kind::unavailable));
    peer->setDesktop(R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 48})");
    // The clock has not moved and nothing is forced; the failed attempt left the metrics due, and
    // size 48 arrives at last.
    EXPECT_EQ(read(), FinderResult::positions({large}));

    startPeer(R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 32})");
    EXPECT_EQ(read(), FinderResult::positions({small})) << "a new Finder process";
}

// The desktop helper has no icon size to give before the icon program runs: the next read asks again, so
// the program's size counts as soon as it is there rather than 20 s later.
TEST_F(FinderGeometryTest, AnUnansweredIconSizeIsAskedAgain) {
    const IconPlacement small{rect(52, 184, 96, 62), {100, 200}, 32, false};
    startPeer(R"({"items": [[100, 200]], "arrangement": "narr"})");
    ASSERT_EQ(read(), FinderResult::positions({standardAt100x200}));
    peer->setDesktop(R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 32})");
    // The clock stands still and no refresh is forced in this test, so the unanswered size is what
    // causes the new query.
    EXPECT_EQ(read(), FinderResult::positions({small})) << "asked again at once";
    peer->setDesktop(R"({"items": [[100, 200]], "arrangement": "narr", "iconSize": 48})");
    EXPECT_EQ(read(), FinderResult::positions({small})) << "an answered size is held";
}

TEST_F(FinderGeometryTest, AccessAndReadsRunInSubmissionOrder) {
    startPeer(R"({"items": [[100, 200]], "arrangement": "narr",
                  "faults": [{"query": "positions", "delay": 0.3}]})");
    // The read is slowed by 0.3 s, within its time-out. If requests ran side by side, the second
    // access check would finish before it.
    std::vector<std::string> finished;
    Qt::HANDLE mainThread = QThread::currentThreadId();
    bool resumedOnMain = true;
    auto record = [&](std::string name) {
        resumedOnMain = resumedOnMain && QThread::currentThreadId() == mainThread;
        finished.push_back(std::move(name));
    };
    // The three requests are submitted without waiting in between. Their tasks are held in locals,
    // and the callbacks capture locals by reference, so the test must not end before all three
    // have finished.
    auto first = geometry.access(false).then([&](FinderAccess) { record("access"); });
    auto second = geometry.read(display(), false).then([&](FinderResult) { record("read"); });
    auto third = geometry.access(false).then([&](FinderAccess) { record("access again"); });
    ASSERT_TRUE(veltrane::testing::runEventsUntil([&] { return finished.size() == 3; }));
    EXPECT_EQ(finished, (std::vector<std::string>{"access", "read", "access again"}));
    EXPECT_TRUE(resumedOnMain);
}

// Every way out of a read releases its reply port.
TEST_F(FinderGeometryTest, ReadsReleaseTheirReplyPort) {
    startPeer(R"({"items": [[100, 200]], "arrangement": "narr"})");
    ASSERT_EQ(read(), FinderResult::positions({standardAt100x200}));   // threads and event loop warmed up
    const int before = openDescriptorCount();
    // The ways out in order: positions read, consent refused, malformed list, time-out, dropped
    // connection, arranged desktop, failed arrangement query.
    const char *desktops[] = {
        R"({"items": [[100, 200]], "arrangement": "narr"})",
        R"({"items": [], "consent": "denied"})",
        R"({"items": [[1, 2, 3]]})",
        R"({"items": [], "faults": [{"query": "positions", "delay": 1.0}]})",
        R"({"items": [], "faults": [{"query": "positions", "drop": true}]})",
        R"({"items": [[100, 200]], "arrangement": "snam"})",
        R"({"items": [[100, 200]], "faults": [{"query": "arrangement", "error": -1750}]})",
    };
    for (const char *desktop : desktops) {
        SCOPED_TRACE(desktop);
        // The peer stays the same process, so whatever starting one may open does not shift the
        // baseline. The clock stands still, so the forced refresh is what makes the arrangement
        // rows send their query.
        peer->setDesktop(desktop);
        (void)read(true);
        EXPECT_EQ(openDescriptorCount(), before);
    }
    peer.reset();
    EXPECT_EQ(read(), FinderResult::of(Kind::unavailable));
    EXPECT_EQ(openDescriptorCount(), before);
}
