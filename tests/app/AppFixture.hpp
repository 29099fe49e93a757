#pragma once
// An application object on fakes: renderers and a desktop window that report a first frame or a failure
// when the test says so, screens the test sets, a clock the test sets, and a real plug-in store over
// signed test bundles in a temporary home.

#include "Veltrane/app/Veltrane.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "tests/store/SceneBundleFixture.hpp"
#include "tests/support/FakeDesktop.hpp"
#include "tests/support/FakeRenderer.hpp"
#include "tests/support/TestSupport.hpp"

#include <QPointer>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace veltrane::testing {

class FakeNotices : public SystemNotices {
    Q_OBJECT
public:
    bool reduceMotion() const override { return reduce; }
    bool iconProgramIsFrontmost() const override { return iconProgramFrontmost; }
    bool reduce = false;
    bool iconProgramFrontmost = false;
};

class FakeScreens : public ScreenSource {
public:
    std::vector<ScreenInfo> screens() const override { return list; }
    std::vector<ScreenInfo> list;
};

ScreenInfo screen(double width, double height, double scale = 1);

class AppFixture {
public:
    // Built-in "beach" and "forest" bundles are installed unless `builtIn` says otherwise; `downloaded`
    // lists loose bundles of the store folder (scenes the user has, downloaded earlier). A scene's title is
    // "<id> title" unless `titles` gives another.
    AppFixture(std::vector<std::string> builtIn = {"beach", "forest"}, std::vector<std::string> downloaded = {},
               const std::map<std::string, std::string> &titles = {});
    ~AppFixture();

    // The catalog feed the application ships ("catalog.json"), listing `scenes` in one bundle "nature".
    void shipFeed(const std::vector<std::string> &scenes);
    void writeSettings(const std::string &json);
    // Makes the application object on the fakes.
    Veltrane &make();

    FakeRenderer *lastRenderer() const { return renderers.empty() ? nullptr : renderers.back().data(); }
    FakeDesktop *lastDesktop() const { return desktops.empty() ? nullptr : desktops.back().data(); }
    int settingsWrites() const { return writes; }

    TemporaryHome home;
    SigningAuthority authority;
    SigningTeam team;
    TemporaryFolder bundles;
    std::filesystem::path resources;
    std::unique_ptr<ScenePlugins> plugins;
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::shared_ptr<FakeNotices> notices = std::make_shared<FakeNotices>();
    std::vector<QPointer<FakeRenderer>> renderers;
    std::vector<QPointer<FakeDesktop>> desktops;
    Instant now;
    double uptime = 100;
    // What the desktop reader answers, in order; a read with nothing queued answers unavailable.
    std::deque<FinderResult> reads;
    int readCount = 0;
    int coverageCount = 0;
    bool buttonHeld = false;
    std::optional<bool> coverage = false;
    FinderInputActivity input;
    bool gpuFailed = false;
    int writes = 0;
    std::uint32_t nextRandom = 7;
    // The catalog's and the downloads' HTTP session; no store address is set, so nothing goes out through it.
    UrlSession urlSession;
    AppServices services;
    std::unique_ptr<Veltrane> app;
};

} // namespace veltrane::testing
