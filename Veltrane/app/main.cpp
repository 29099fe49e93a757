// Veltrane's entry point. Until the application object exists, it shows one scene on the desktop window of
// the first screen: the Beach when it is installed, else the first installed scene, with the desktop's
// default state (the display's size, at most about 1.8 million pixels, no icons, animating).

#include "Veltrane/host/DesktopSurface.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "Veltrane/log/Log.hpp"
#include "Veltrane/model/Display.hpp"
#include "Veltrane/model/QtScreenSource.hpp"
#include "Veltrane/model/SceneControl.hpp"
#include "Veltrane/store/ScenePlugins.hpp"

#include <QApplication>
#include <QDateTime>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using namespace veltrane;

std::optional<ScenePlugin> sceneToShow(const ScenePlugins &plugins) {
    const auto &installed = plugins.installed();
    if (const auto beach = installed.find(Theme{"beach"}); beach != installed.end())
        return beach->second;
    if (installed.empty())
        return std::nullopt;
    return installed.begin()->second;
}

SceneState desktopState(const ScenePlugin &plugin, const std::optional<veltrane::Display> &display) {
    const SceneManifest &manifest = plugin.manifest();
    SceneState state;
    state.theme = Theme{manifest.id};
    state.seed = manifest.defaultSeed;
    std::vector<SceneControl> controls;
    for (const auto &control : manifest.controls)
        controls.push_back({control.id, control.title, {control.min, control.max}, control.defaultValue, control.step,
                            control.unit, false, control.symbol, std::nullopt});
    state.parameters = controlValues(controls, {});
    state.size = display ? display->frame.size : Size{1440, 900};
    const double budget = std::sqrt(1'800'000.0 / (state.size.width * state.size.height));
    state.scale = std::max(std::min(budget, display ? display->scale : 1.0), 0.05);
    if (display) {
        state.insets = display->insets();
        for (double &inset : state.insets)
            inset = std::max(inset, 0.0);
    } else {
        state.insets = {0, 25, 0, 0};
    }
    state.source = GeometrySource::ambient;
    state.marks = false;
    state.motion = MotionPolicy::animate;
    if (manifest.supportsDayNight == true) {
        const int hour = QDateTime::currentDateTime().time().hour();
        state.daylight = hour >= 6 && hour < 18 ? SceneDaylight::day : SceneDaylight::night;
    }
    return state;
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Veltrane");
    QApplication::setQuitOnLastWindowClosed(false);

    const auto display = veltrane::Display::primary(QtScreenSource());
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!display || !screen) {
        log("app", "started without a screen");
        return 1;
    }
    const auto plugin = sceneToShow(ScenePlugins::shared());
    if (!plugin) {
        log("app", "no scene is installed");
        return 1;
    }
    const SceneState state = desktopState(*plugin, display);
    log("app", "showing " + state.theme.rawValue + " on a " + std::to_string(int(state.size.width)) + "×" +
                   std::to_string(int(state.size.height)) + " screen at scale " + std::to_string(state.scale));

    DesktopSurface surface(screen->geometry());
    auto *renderer = new SceneRenderer(std::nullopt, {}, &surface);
    surface.addRenderer(renderer);
    // The window is ordered in once the first picture is ready.
    renderer->onFrame = [&surface] { surface.show(); };
    renderer->onFailure = [renderer] {
        renderer->deleteLater();
        QCoreApplication::exit(1);
    };
    renderer->update(state);
    return app.exec();
}
