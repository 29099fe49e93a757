// What the running wallpaper costs: the desktop window of the first screen showing a scene, as the program
// shows it, animating or suspended. Each benchmark runs the event loop for a few seconds after the first
// frame and reports, for this process (every thread):
//   cpu_per_s    CPU seconds spent per second of wall time
//   wakes_per_s  voluntary context switches per second (a suspended scene should cause next to none)
//   frames_per_s pictures shown per second
//   cpu_ms_per_frame  CPU milliseconds per picture shown (× 24 / 1000: the cores that 24 pictures a second take)
//   peak_MB      peak resident memory of the process so far
// Needs an X display (the screen's size is the scene's size) and a GPU device. The scene is the Beach when
// the build has it, else the colour test scene. bench/desktop-cpu runs it on virtual screens of 1440×900 and
// 2560×1600 with the software rasteriser's thread count at its default, 1 and 2.

#include "Veltrane/host/DesktopSurface.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/codesign/BundleSeal.hpp"
#include "platform/gpu/DriverThreads.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sys/resource.h>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

struct Scenes {
    std::unique_ptr<ScenePlugins> store;
    std::unique_ptr<SceneLoader> loader;
    std::unique_ptr<SceneGPU> gpu;
    Theme theme;
};

Scenes &scenes() {
    static Scenes *made = [] {
        auto *s = new Scenes;
        const fs::path storeFolder = fs::temp_directory_path() / "veltrane-desktop-bench";
        SigningTrust trust{builtInAnchor(), fs::path(VELTRANE_BENCH_APP)};
        fs::path plugIns = fs::path(VELTRANE_BENCH_APP) / "Contents" / "PlugIns";
        s->store = std::make_unique<ScenePlugins>(storeFolder, plugIns, false, std::make_shared<ScenePluginFiles>(trust));
        s->theme = Theme{"beach"};
        if (!s->store->installed().count(s->theme)) {
            s->store = std::make_unique<ScenePlugins>(storeFolder, fs::path(VELTRANE_BENCH_COLOUR_SCENES), false,
                                                      std::make_shared<ScenePluginFiles>(trust));
            s->theme = Theme{"colour"};
        }
        s->loader = std::make_unique<SceneLoader>(*s->store);
        s->gpu = std::make_unique<SceneGPU>(fs::path(VELTRANE_BENCH_APP) / "Contents" / "Resources" / "default.shaderlib");
        std::fprintf(stderr, "desktop bench: scene %s\n", s->theme.rawValue.c_str());
        return s;
    }();
    return *made;
}

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Sleeps in the event loop, as the program does.
void runEventsFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void desktop(benchmark::State &state, MotionPolicy motion) {
    Scenes &shared = scenes();
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect frame = screen->geometry();

    SceneState scene;
    scene.theme = shared.theme;
    scene.seed = 1;
    scene.size = {double(frame.width()), double(frame.height())};
    scene.scale = std::min(std::sqrt(1'800'000.0 / (scene.size.width * scene.size.height)), 1.0);
    scene.insets = {0, 0, 0, 0};
    scene.source = GeometrySource::ambient;
    scene.motion = motion;

    DesktopSurface surface(frame);
    SceneRenderer::Environment environment;
    environment.makeScene = [&shared](const SceneState &s, const std::optional<ScenePlugin> &plugin) {
        return std::make_unique<MetalScene>(s, plugin, shared.loader.get(), shared.gpu.get());
    };
    SceneRenderer renderer(std::nullopt, environment);
    int pictures = 0;
    QObject::connect(&renderer, &SceneRenderer::pictureChanged, [&] { ++pictures; });
    surface.addRenderer(&renderer);
    renderer.onFrame = [&surface] { surface.show(); };
    renderer.update(scene);
    // Warm up: the first frame (slow on a busy machine), the window shown, the scene's own start.
    for (int waited = 0; waited < 60 && !renderer.hasFrame() && !renderer.isClosed(); ++waited)
        runEventsFor(1);
    runEventsFor(1);
    if (!renderer.hasFrame() || renderer.lastError()) {
        state.SkipWithError(renderer.lastError().value_or("no first frame").c_str());
        return;
    }

    double cpu = 0, wall = 0;
    long wakes = 0;
    int shown = 0;
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const int picturesBefore = pictures;
        const double cpuBefore = processSeconds();
        QElapsedTimer timer;
        timer.start();
        runEventsFor(5);
        wall += timer.nsecsElapsed() * 1e-9;
        cpu += processSeconds() - cpuBefore;
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        wakes += after.ru_nvcsw - before.ru_nvcsw;
        shown += pictures - picturesBefore;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["cpu_per_s"] = cpu / wall;
    state.counters["wakes_per_s"] = double(wakes) / wall;
    state.counters["frames_per_s"] = double(shown) / wall;
    state.counters["cpu_ms_per_frame"] = shown > 0 ? cpu * 1000 / shown : 0;
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["pixels"] = std::floor(scene.size.width * scene.scale + 0.5) * std::floor(scene.size.height * scene.scale + 0.5);
    renderer.close();
}

void DesktopAnimating(benchmark::State &state) { desktop(state, MotionPolicy::animate); }
void DesktopSuspended(benchmark::State &state) { desktop(state, MotionPolicy::suspended); }

BENCHMARK(DesktopAnimating)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(DesktopSuspended)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "xcb", 0);
    // The rasteriser threads the application draws with, unless the run sets LP_NUM_THREADS.
    const auto environment = [](const char *name) { return std::getenv(name); };
    for (const auto &[name, value] : veltrane::gpu::driverThreadVariables(environment, veltrane::gpu::usableCores()))
        ::setenv(name.c_str(), value.c_str(), 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
