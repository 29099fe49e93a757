#pragma once
// The reader of the real desktop layout. It asks the Finder (any program answering for the bundle
// identifier "com.apple.finder": on Linux our stand-in peer) by events where every desktop item stands and
// how its icon view draws icons, and turns the answer into icon placements for the scene. It also asks
// whether this application may send it events at all.
//
// One instance per application object. Every event, every permission query and every access to the
// metrics cache happens on its serial queue "Veltrane.Finder"; callers on the main thread are suspended,
// never blocked, and resume on the main thread. Permission queries and reads run in submission order.
// A read in flight keeps the reader's state alive until it has run.

#include "Veltrane/desktop/SerialQueue.hpp"
#include "Veltrane/model/Display.hpp"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veltrane {

// The icon view's metrics. Sizes are in points.
struct IconMetrics {
    double size = 64;          // icon image edge, 16 to 160
    double text = 12;          // label text size, 8 to 24
    bool rightLabel = false;   // labels stand to the right of the icons instead of below
    friend bool operator==(const IconMetrics &, const IconMetrics &) = default;
};

// The answer of the permission query.
enum class FinderAccess { granted, needsConsent, denied, unavailable };

// The answer of one read.
struct FinderResult {
    enum class Kind {
        positions,      // `icons` holds the desktop icons, possibly none
        needsConsent,   // the user has not been asked for consent yet
        denied,         // the user refused automation of the Finder
        unsupported,    // the desktop arranges its icons automatically
        unavailable,    // no Finder, no answer, a failure, or an answer of the wrong shape
    };
    Kind kind = Kind::unavailable;
    std::vector<IconPlacement> icons;

    static FinderResult positions(std::vector<IconPlacement> icons) { return {Kind::positions, std::move(icons)}; }
    static FinderResult of(Kind kind) { return {kind, {}}; }
    friend bool operator==(const FinderResult &, const FinderResult &) = default;
};

class FinderGeometry {
public:
    // Seconds of a monotonic clock that does not run while the system sleeps.
    using Uptime = std::function<double()>;
    static double systemUptime();

    explicit FinderGeometry(Uptime uptime = systemUptime);
    ~FinderGeometry();
    FinderGeometry(const FinderGeometry &) = delete;
    FinderGeometry &operator=(const FinderGeometry &) = delete;

    // Whether this application may automate the Finder. With `prompt` the Finder may ask the user first, and
    // the answer waits for them. Unavailable, without asking, when no Finder runs.
    QCoro::Task<FinderAccess> access(bool prompt);

    // The desktop icons on `display` (only its `global` rectangle is used). `refresh` forces the icon
    // view's metrics to be read again. At most one read at a time.
    QCoro::Task<FinderResult> read(Display display, bool refresh);

    // Icon positions (icon-image centres, in the rectangle's coordinates) turned into placements relative
    // to the rectangle's top-left corner: positions outside it dropped, boxes of icon and label from the
    // metrics, duplicates removed, sorted by centre x, then y.
    static std::vector<IconPlacement> placements(const std::vector<Point> &positions, Rect rect, IconMetrics metrics);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace veltrane
