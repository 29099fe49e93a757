// What the Beach costs on the default device at the desktop pixel cap (1696 by 1061, 1.8 Mpx):
//   BM_BeachFrame        one whole frame through the host path (the signed bundle's code, the terrain and
//                        sprite passes, the host's antialias pass), committed and waited for; reports the
//                        process's CPU milliseconds per frame (every thread, the software rasteriser's
//                        included) and the frames per second achieved.
//   BM_BeachSprites      the scene's own per-frame work on the processor: stepping the creatures and
//                        building the sprite list.
//   BM_BeachFieldRebuild one distance-field rebuild (mask, chamfer passes, smoothing), as after an icon move;
//                        BM_BeachFieldTexture adds its upload.
// Run from the build folder: build/bench/BeachBench

#include "Beach/MetalBeach.hpp"
#include "SceneSDK/BeachField.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "tools/veltrane-render-scene/SceneRender.hpp"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/resource.h>

using namespace veltrane;

namespace {

constexpr std::uint32_t frameWidth = 1696, frameHeight = 1061;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

render::SceneFrames &frames() {
    static render::SceneFrames *shared = new render::SceneFrames(VELTRANE_BENCH_APPLICATION);
    return *shared;
}

render::SceneRequest desktopRequest(std::map<std::string, double> controls) {
    render::SceneRequest request;
    request.bundle = VELTRANE_BENCH_BEACH_BUNDLE;
    request.size = {double(frameWidth), double(frameHeight)};
    request.icons = IconPlacement::samples(request.size, false);
    request.controls = std::move(controls);
    request.motion = MotionPolicy::animate;
    return request;
}

void beachFrame(benchmark::State &loop, std::map<std::string, double> controls) {
    const render::SceneRequest request = desktopRequest(std::move(controls));
    const auto scene = frames().scene(frames().state(request), request.bundle);
    const auto target = scene->gpu().makeFrameTexture(frameWidth, frameHeight);
    double time = 10;
    scene->render(target, nullptr, time)->waitUntilCompleted(); // the atlas's mipmaps and first allocations
    const double cpuStart = processCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : loop) {
        time += 1.0 / 60;
        scene->render(target, nullptr, time)->waitUntilCompleted();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double frames = double(loop.iterations());
    loop.counters["cpu_ms_per_frame"] = (processCpuSeconds() - cpuStart) * 1000 / frames;
    loop.counters["fps"] = frames / wall;
}

void BM_BeachFrame(benchmark::State &loop) { beachFrame(loop, {}); }
BENCHMARK(BM_BeachFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BeachFrameBusiest(benchmark::State &loop) { beachFrame(loop, {{"kayaks", 4}, {"birds", 12}, {"palms", 30}}); }
BENCHMARK(BM_BeachFrameBusiest)->Unit(benchmark::kMillisecond)->UseRealTime();

SceneState desktopState() {
    SceneState state;
    state.theme = Theme::beach();
    state.seed = 139712;
    state.size = {double(frameWidth), double(frameHeight)};
    state.icons = IconPlacement::samples(state.size, false);
    state.parameters = {{"kayaks", 4}, {"birds", 12}};
    return state;
}

void BM_BeachFieldRebuild(benchmark::State &loop) {
    const SceneState state = desktopState();
    for (auto _ : loop)
        benchmark::DoNotOptimize(BeachField(state));
}
BENCHMARK(BM_BeachFieldRebuild)->Unit(benchmark::kMillisecond);

void BM_BeachFieldTexture(benchmark::State &loop) {
    const SceneState state = desktopState();
    SceneGPU &gpu = frames().scene(frames().state(desktopRequest({})), VELTRANE_BENCH_BEACH_BUNDLE)->gpu();
    for (auto _ : loop)
        benchmark::DoNotOptimize(BeachField(state).texture(*gpu.device()));
}
BENCHMARK(BM_BeachFieldTexture)->Unit(benchmark::kMillisecond);

void BM_BeachSprites(benchmark::State &loop) {
    const SceneState state = desktopState();
    beach::BeachTravelers travelers = beach::makeTravelers(state.seed);
    const BeachField field(state);
    double time = 10;
    for (auto _ : loop) {
        time += 1.0 / 60;
        benchmark::DoNotOptimize(beach::movingArtwork(travelers, state, {field, field, 1}, time));
    }
}
BENCHMARK(BM_BeachSprites)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
