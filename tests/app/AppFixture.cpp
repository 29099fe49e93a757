/*
 * Builds a whole application for tests out of temporary folders, signed scene bundles and fake
 * services. The constructor lays out the files and fills the services with functions that read the
 * fixture's own fields, so a test can change the time, the input or the queued reads and the
 * application sees it on its next call. Settings and the feed are files, written by their helpers;
 * make then starts the application on these services. The destructor takes things down in a fixed
 * order, because the application's tasks and windows may still point into the fixture.
 */
#include "tests/app/AppFixture.hpp"

#include "platform/async/MainThread.hpp"
#include "platform/async/Sleep.hpp"
#include "Veltrane/model/QtSceneCalendar.hpp"

#include <QTimeZone>

namespace veltrane::testing {
namespace fs = std::filesystem;

// The visible frame is 25 points shorter than the full one: a 1440 by 900 screen keeps 875. Width
// and height are in points and are not multiplied by the scale.
ScreenInfo screen(double width, double height, double scale) {
    ScreenInfo info;
    info.number = 1;
    info.frame = Rect{{0, 0}, {width, height}};
    info.visibleFrame = Rect{{0, 0}, {width, height - 25}};
    info.globalBounds = Rect{{0, 0}, {width, height}};
    info.scale = scale;
    return info;
}

namespace {

// A manifest with one control; "forest" takes part in day and night.
std::string manifestFor(const std::string &id, const std::map<std::string, std::string> &titles) {
    const std::string dayNight = id == "forest" ? R"(,"supportsDayNight":true)" : "";
    const auto title = titles.find(id);
    // The id and title go in as they are, without JSON escaping, so a quote or backslash in either
    // would break the manifest.
    return R"({"id":")" + id + R"(","apiVersion":1,"version":"1","title":")" +
           (title == titles.end() ? id + " title" : title->second) + R"(","defaultSeed":42,)"
           R"("controls":[{"id":"wind","title":"Wind","min":0,"max":1,"defaultValue":0.5,"step":0.1,"unit":"",)"
           R"("symbol":"wind"}])" + dayNight + "}";
}

} // namespace

AppFixture::AppFixture(std::vector<std::string> builtIn, std::vector<std::string> downloaded,
                       const std::map<std::string, std::string> &titles)
    : team(authority.team("TEAMID0001", SigningTier::developerID)) {
    // The application and the scenes are signed by the same team, and the trust returned here is
    // what the plug-in files are checked with.
    const SigningTrust trust = makeApplication(bundles.path() / "Veltrane.app", authority, &team);
    const fs::path plugIns = bundles.path() / "PlugIns";
    fs::create_directories(plugIns);
    for (const std::string &id : builtIn)
        makeScene(plugIns, id, team, manifestFor(id, titles));
    // This has to stay the ProScenes folder inside the appSupport path set further down, or the
    // store and the settings would lie in different places.
    const fs::path store = home.path() / "data/app.veltrane.Veltrane/ProScenes";
    fs::create_directories(store);
    for (const std::string &id : downloaded)
        makeScene(store, id, team, manifestFor(id, titles));
    plugins = std::make_unique<ScenePlugins>(store, plugIns, false, std::make_shared<ScenePluginFiles>(trust));
    resources = bundles.path() / "Resources";
    fs::create_directories(resources);
    screens->list = {screen(1440, 900)};
    // A Thursday, 12:00 UTC; the calendar's zone is UTC.
    now = Instant(std::chrono::seconds(1'765'972'800));

    // The functions capture the fixture by pointer, so it must stay in place and outlive whatever
    // calls them.
    services.uptime = [this] { return uptime; };
    services.readDesktop = [this](Display, bool) -> QCoro::Task<FinderResult> {
        ++readCount;
        // Each read takes one queued result from the front; once the queue is empty, the desktop
        // is reported as unavailable. The result is picked before the wait below, so queueing
        // another one meanwhile does not change this answer.
        FinderResult result = FinderResult::of(FinderResult::Kind::unavailable);
        if (!reads.empty()) {
            result = reads.front();
            reads.pop_front();
        }
        // Answered in a later turn of the event loop, as the real reader's queue does.
        auto turn = async::sleepFor(std::chrono::milliseconds(0), async::CancellationToken());
        co_await std::move(turn);
        co_return result;
    };
    services.sampleCoverage = [this](const Display &) {
        ++coverageCount;
        return coverage;
    };
    services.finderInput = [this](bool watching) -> std::optional<FinderInputActivity> {
        // Without watching there is no input to report, whatever the test has set.
        if (!watching)
            return std::nullopt;
        return input;
    };
    services.leftButtonHeld = [this] { return buttonHeld; };
    services.now = [this] { return now; };
    services.calendar = [] { return std::make_unique<QtSceneCalendar>(QTimeZone::utc()); };
    services.screens = screens;
    services.makeRenderer = [this] {
        auto *renderer = new FakeRenderer;
        // The list keeps plain pointers for the tests to look at and does not delete them; an
        // entry dangles once its renderer is gone.
        renderers.push_back(renderer);
        return renderer;
    };
    services.makeDesktop = [this](const Display &display) {
        auto *desktop = new FakeDesktop;
        desktop->frame = display.frame;
        desktops.push_back(desktop);
        return desktop;
    };
    services.plugins = plugins.get();
    // Counts upwards, so the seeds a test sees are predictable and differ from one call to the
    // next.
    services.random = [this] { return nextRandom++; };
    services.appSupport = home.path() / "data/app.veltrane.Veltrane";
    services.resources = resources;
    services.sleepAwake = [](std::chrono::duration<double> duration, async::CancellationToken token) -> QCoro::Task<> {
        auto sleep = async::sleepFor(duration, std::move(token));
        co_await std::move(sleep);
    };
    services.notices = notices;
    services.urlSession = &urlSession;
    services.gpuFailed = [this] { return gpuFailed; };
    // Counts the write and then really saves, so a test can check both how often settings are
    // written and what ends up in the file.
    services.writeSettings = [this](const PreferenceStore &store, const Preferences &preferences) {
        ++writes;
        store.save(preferences);
    };
}

AppFixture::~AppFixture() {
    // The application goes first, while the services and fields its own teardown may use still
    // exist.
    app.reset();
    // The tasks the application cancelled as it went end now, as at the program's end, while the fakes
    // they may still call are here.
    async::finishPostedWork();
    // Renderers and windows handed to deleteLater go now, before the store they may point into.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Writes a catalogue with a single bundle, each scene's id doubling as its title. With no scenes
// the count is still 1 beside an empty list, so the two then disagree.
void AppFixture::shipFeed(const std::vector<std::string> &scenes) {
    std::string list;
    for (const std::string &id : scenes)
        list += (list.empty() ? "" : ",") + (R"({"id":")" + id + R"(","title":")" + id +
                                              R"(","apiVersion":1,"previewRevision":1,"bundleRevision":1})");
    writeFile(resources / "catalog.json", R"({"version":2,"bundles":[{"id":"nature","title":"Nature","sceneCount":)" +
                                              std::to_string(std::max<std::size_t>(scenes.size(), 1)) +
                                              R"(,"scenes":[)" + list + "]}]}");
}

void AppFixture::writeSettings(const std::string &json) {
    // Succeeds if the folder already exists, so it can be called more than once; the file is then
    // replaced.
    fs::create_directories(services.appSupport);
    writeFile(services.appSupport / "settings.json", json);
}

Veltrane &AppFixture::make() {
    // On a second call the new application is built before the old one is destroyed, so both exist
    // for a moment, and references from the first call become invalid.
    app = std::make_unique<Veltrane>(services);
    return *app;
}

} // namespace veltrane::testing
