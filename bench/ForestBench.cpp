// The Forest on the default device: the processor's share of a frame (wildlife and draw list), a whole
// frame at the 1.8 Mpx desktop cap by day and by night (encode, GPU, wait), and applies that rebuild the layout or the
// clearings.

#include "Forest/MetalForest.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "tests/Forest/BundleFolderResources.hpp"
#include "ProcessStats.hpp"

#include <benchmark/benchmark.h>

using namespace veltrane;

namespace {

// 1800 × 1000 points at scale 1: the desktop cap of 1.8 million pixels.
SceneState capState() {
    SceneState state;
    state.theme = Theme::forest();
    state.seed = 480372;
    state.size = {1800, 1000};
    state.insets = {0, 0, 0, 0};
    state.icons = IconPlacement::samples(state.size, false);
    state.motion = MotionPolicy::animate;
    state.daylight = SceneDaylight::day;
    return state;
}

struct Bench {
    std::shared_ptr<gpu::Device> device = gpu::Device::makeDefault();
    std::shared_ptr<gpu::CommandQueue> queue = device->makeCommandQueue();
    testing::BundleFolderResources bundle{VELTRANE_BENCH_FOREST_BUNDLE};
};

Bench &bench() {
    static Bench *shared = new Bench; // kept for the process, like the scene's artwork
    return *shared;
}

void ForestFramePlan(benchmark::State &run) {
    MetalForest forest(capState(), *bench().device, *bench().queue, bench().bundle.resources());
    double time = 100;
    for (auto _ : run) {
        benchmark::DoNotOptimize(forest.plan(time));
        time += 1.0 / 24;
    }
}
BENCHMARK(ForestFramePlan)->Unit(benchmark::kMicrosecond);

// Argument 0: by day; 1: by night.
void ForestFrame(benchmark::State &run) {
    SceneState state = capState();
    if (run.range(0) == 1)
        state.daylight = SceneDaylight::night;
    MetalForest forest(state, *bench().device, *bench().queue, bench().bundle.resources());
    gpu::TextureDescriptor descriptor;
    descriptor.width = 1800;
    descriptor.height = 1000;
    descriptor.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
    descriptor.storage = gpu::StorageMode::privateStorage;
    const auto target = bench().device->makeTexture(descriptor);
    double time = 100;
    const double cpuBefore = bench::cpuSeconds(getpid());
    for (auto _ : run) {
        auto commandBuffer = bench().queue->makeCommandBuffer();
        gpu::RenderPassDescriptor pass;
        pass.colorTexture = target;
        auto encoder = commandBuffer->makeRenderCommandEncoder(pass);
        forest.encode(time, *encoder);
        encoder->endEncoding();
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        time += 1.0 / 24;
    }
    run.counters["frames/s"] = benchmark::Counter(double(run.iterations()), benchmark::Counter::kIsRate);
    // Every thread's time (the device's rasterizer threads included): what a frame costs the machine.
    run.counters["process CPU ms/frame"] = (bench::cpuSeconds(getpid()) - cpuBefore) * 1000 / double(run.iterations());
}
BENCHMARK(ForestFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// "canopy" alternates: a new layout and plant buffer, the field kept.
void ForestApplyLayout(benchmark::State &run) {
    SceneState state = capState();
    MetalForest forest(state, *bench().device, *bench().queue, bench().bundle.resources());
    int flip = 0;
    for (auto _ : run) {
        state.parameters["canopy"] = (++flip & 1) ? 90 : 110;
        forest.apply(state, flip);
    }
}
BENCHMARK(ForestApplyLayout)->Unit(benchmark::kMillisecond);

// An icon moves while animating: a new field and texture, plant visibilities and the cross-fade.
void ForestApplyIconMove(benchmark::State &run) {
    SceneState state = capState();
    MetalForest forest(state, *bench().device, *bench().queue, bench().bundle.resources());
    int flip = 0;
    for (auto _ : run) {
        state.icons = IconPlacement::samples(state.size, (++flip & 1) != 0);
        forest.apply(state, flip);
    }
}
BENCHMARK(ForestApplyIconMove)->Unit(benchmark::kMillisecond);

} // namespace
