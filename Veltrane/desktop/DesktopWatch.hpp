#pragma once
// Keeps the scene in step with the real desktop by polling, since the icon program tells nobody when icons
// move: one check timer reads the desktop icons and samples how much of the display other windows cover,
// each when due. The cadence follows the user: while the icon program is frontmost its input counters are
// watched and every click or key release brings reads every 0.3 s for 2 s; otherwise a read every 4 s,
// backing off to 15 s while the reader fails, and none while the user has not allowed it. A changed layout
// is adopted only when two reads agree, and never while the left button is held, so an icon being dragged
// is never taken for its place. Coverage changes only on the second agreeing sample.
//
// One per application object, which hands it the facts it follows (`Inputs`) whenever they change and
// rebuilds the scene on `changed`. Main thread only. Times are seconds of system uptime; infinity means
// nothing is due.

#include "Veltrane/desktop/FinderGeometry.hpp"
#include "Veltrane/model/Display.hpp"

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace veltrane {

// State of the desktop adaptation, in this order.
enum class Adaptation {
    off,          // the user has not turned adaptation on: the Finder is not read
    checking,     // a read is under way that started in needsConsent
    needsConsent, // adaptation is on; the permission to read the desktop is not known to be granted
    denied,       // the user refused the permission
    unsupported,  // the desktop arranges its icons automatically; positions are not used
    unavailable,  // the desktop's icon program is not running, or a read failed
    live,         // the icons come from the desktop
};

// The desktop's input counters: left-button and key releases, both wrapping.
struct FinderInputActivity {
    std::uint32_t clicks = 0;
    std::uint32_t keys = 0;
    friend bool operator==(const FinderInputActivity &, const FinderInputActivity &) = default;
};

class DesktopWatch : public QObject {
    Q_OBJECT
public:
    // Reads the desktop icons on a display; `refresh` re-reads the icon view's metrics.
    using DesktopReader = std::function<QCoro::Task<FinderResult>(Display display, bool refresh)>;

    // The facts the cadence depends on, as the application object knows them.
    struct Inputs {
        std::optional<Display> display; // absent: nothing runs
        bool inactive = false;          // nobody can see the desktop (sleep, another session): nothing runs
        bool still = false;             // paused or reduced motion: the scene does not animate
        bool adaptationWanted = false;  // the user shapes the scene around the icons: reads are allowed
        bool desktopShown = false;      // the desktop window exists and is not hidden
        bool previewVisible = false;    // a preview of the scene is on screen
        friend bool operator==(const Inputs &, const Inputs &) = default;
    };

    struct Services {
        std::function<double()> uptime;
        // Absent: adaptation never goes live.
        DesktopReader readDesktop;
        // Whether other windows cover the display; absent, or answering nothing, when there is no window list.
        std::function<std::optional<bool>(const Display &display)> sampleCoverage;
        // The input counters while `watching`; turning watching off returns nothing.
        std::function<std::optional<FinderInputActivity>(bool watching)> finderInput;
        // The left mouse button is down now.
        std::function<bool()> leftButtonHeld;
        // The program drawing the desktop icons is the frontmost application.
        std::function<bool()> iconProgramFrontmost;
    };

    // Which outputs one step changed.
    struct Change {
        bool icons = false;
        bool adaptation = false;
        bool covered = false;
    };

    explicit DesktopWatch(Services services, QObject *parent = nullptr);
    ~DesktopWatch() override;

    // New facts; a change re-arms the check timer.
    void setInputs(const Inputs &inputs);
    // Due-now requests: the next check, armed at once, reads the icons or samples the coverage.
    void readIconsNow();
    void sampleCoverageNow();
    void checkNow(); // both
    // Forgets the adopted layout (the display changed, or nobody can see it): a read still under way is
    // dropped, and the next read is taken at once and refreshes the icon view's metrics. Arms nothing.
    void resetLayout();
    // The settings side of the adaptation: off, or needsConsent when the user turns it on or grants consent.
    void setAdaptation(Adaptation adaptation);
    // No more checks until the next request or change of inputs (at shut-down).
    void stop();

    // The check timer's body; tests call it at the time their clock shows.
    void check();
    // When the armed check timer fires; infinity when none is armed.
    double nextCheck() const { return checkDeadline_; }

    // The adopted desktop icons, relative to the display's top-left corner.
    const std::vector<IconPlacement> &icons() const { return icons_; }
    Adaptation adaptation() const { return adaptation_; }
    // Other windows hide practically all of the display.
    bool covered() const { return covered_; }

signals:
    // Emitted once at the end of every step that changed an output.
    void changed(DesktopWatch::Change change);

private:
    bool shouldSampleCoverage() const;
    bool shouldPollFinder() const;
    bool finderFrontmost() const;
    void schedule();
    void startRead();
    void finishRead(const FinderResult &result, int generation, bool refresh, double start);
    void setIcons(std::vector<IconPlacement> icons);
    void setAdaptationValue(Adaptation adaptation);
    void setCovered(bool covered);
    void report();

    Services services_;
    Inputs inputs_;
    QTimer checkTimer_;
    static constexpr double never = std::numeric_limits<double>::infinity();
    double checkDeadline_ = never;
    double nextPoll_ = 0;
    double nextCoverage_ = 0;
    bool reading_ = false;
    std::optional<FinderInputActivity> finderInput_;
    double settleFinderUntil_ = 0;
    // The poll delay chosen after the last finished read: the back-off's state.
    double finderDelay_ = 4;
    bool refreshMetrics_ = true;
    // Raised by every layout reset; a read started under another generation is dropped.
    int layoutGeneration_ = 0;
    // Consecutive coverage samples that disagreed with `covered_`.
    int coverageSamples_ = 0;
    // A layout was adopted since the last reset; a changed layout read once waits in `pendingLayout_`.
    bool hasSnapshot_ = false;
    std::optional<std::vector<IconPlacement>> pendingLayout_;
    std::vector<IconPlacement> icons_;
    Adaptation adaptation_ = Adaptation::off;
    bool covered_ = false;
    Change change_;
};

} // namespace veltrane
