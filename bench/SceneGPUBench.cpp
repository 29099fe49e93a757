// What one desktop frame costs on the default device at the desktop pixel cap (1696 by 1061, 1.8 Mpx):
// a full-target textured sprite pass into a private scene texture, then the antialias pass into a
// CPU-readable frame, committed and waited for. Next to it, a plain memory copy of the same frame size as
// the physical floor; the GPU benchmark reports its ratio to that copy.

#include "SceneSDK/SceneMetal.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace veltrane;

namespace {

// Times a two-pass GPU frame against a memcpy of equal size. Both sides share these dimensions, so
// changing them keeps the comparison fair. The GPU benchmark builds its textures and uniforms
// once, times each iteration by hand, then runs the copy helper after its loop, so both figures in
// the ratio come from the same run.
constexpr std::uint32_t frameWidth = 1696, frameHeight = 1061;
// Widened before multiplying, so the product is computed in size_t: 1696 × 1061 = 1,799,456 pixels
// at 4 bytes each, 7,197,824 bytes.
constexpr std::size_t frameBytes = std::size_t(frameWidth) * frameHeight * 4;

double copyMilliseconds() {
    // Both vectors are filled before the clock starts, so first-touch page faults stay out of the
    // measured copies.
    std::vector<std::uint8_t> from(frameBytes, 1), to(frameBytes);
    const int rounds = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(to.data(), from.data(), frameBytes);
        // Nothing reads the destination; these two barriers keep the compiler from dropping the
        // copy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_FrameMemoryCopy(benchmark::State &loop) {
    std::vector<std::uint8_t> from(frameBytes, 1), to(frameBytes);
    for (auto _ : loop) {
        std::memcpy(to.data(), from.data(), frameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    loop.SetBytesProcessed(std::int64_t(loop.iterations()) * std::int64_t(frameBytes));
}
BENCHMARK(BM_FrameMemoryCopy)->Unit(benchmark::kMillisecond);

void BM_TexturedAndAntialiasFrame(benchmark::State &loop) {
    SceneGPU gpu(VELTRANE_BENCH_SHADER_LIBRARY);
    gpu::TextureDescriptor descriptor;
    descriptor.width = frameWidth;
    descriptor.height = frameHeight;
    descriptor.storage = gpu::StorageMode::privateStorage;
    descriptor.usage = gpu::shaderRead | gpu::renderTarget;
    auto scene = gpu.device()->makeTexture(descriptor);
    auto frame = gpu.makeFrameTexture(frameWidth, frameHeight);

    BeachSprite sprite;
    // Middle of the frame, then its full size: 848, 530.5, 1696, 1061.
    sprite.bounds = {frameWidth / 2.0f, frameHeight / 2.0f, float(frameWidth), float(frameHeight)};
    sprite.texCoords = {0, 0, 3, 2}; // the tiling caustics, repeated across the frame
    sprite.pose = {1, 0, 1, 0};
    const float viewport[2] = {float(frameWidth), float(frameHeight)};
    SpriteUniforms uniforms;
    uniforms.viewport = {viewport[0], viewport[1]};
    uniforms.blend = 1;

    double totalMilliseconds = 0;
    for (auto _ : loop) {
        const auto start = std::chrono::steady_clock::now();
        auto commandBuffer = gpu.queue()->makeCommandBuffer();
        gpu::RenderPassDescriptor pass;
        pass.colorTexture = scene;
        pass.loadAction = gpu::LoadAction::clear;
        auto sprites = commandBuffer->makeRenderCommandEncoder(pass);
        sprites->setRenderPipelineState(*gpu.sprites());
        sprites->setVertexBytes(&sprite, sizeof sprite, 0);
        sprites->setVertexBytes(viewport, sizeof viewport, 1);
        sprites->setFragmentBytes(&uniforms, sizeof uniforms, 0);
        sprites->setFragmentTexture(gpu.caustics().get(), 2);
        sprites->setFragmentTexture(gpu.caustics().get(), 0);
        sprites->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, 1);
        sprites->endEncoding();
        // The descriptor is reused, and the scene turns from render target into input, so the
        // sprite encoder must have ended first. With dontCare the frame's old contents are
        // undefined, so this pass has to write every pixel.
        pass.colorTexture = frame;
        pass.loadAction = gpu::LoadAction::dontCare;
        auto antialias = commandBuffer->makeRenderCommandEncoder(pass);
        antialias->setRenderPipelineState(*gpu.antialias());
        antialias->setFragmentTexture(scene.get(), 0);
        antialias->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        antialias->endEncoding();
        commandBuffer->commit();
        // Without this wait, the elapsed time would cover only encoding and submission, and the
        // status below would not be final yet.
        commandBuffer->waitUntilCompleted();
        if (commandBuffer->status() != gpu::CommandBufferStatus::completed) {
            // SkipWithError does not leave the loop by itself, hence the break.
            loop.SkipWithError(commandBuffer->errorText().c_str());
            break;
        }
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The library expects seconds: 2.5 ms is passed as 0.0025.
        loop.SetIterationTime(elapsed / 1000);
        totalMilliseconds += elapsed;
    }
    // Guards the division below, which would give NaN for zero iterations.
    if (loop.iterations() == 0)
        return;
    const double perFrame = totalMilliseconds / double(loop.iterations());
    const double copy = copyMilliseconds();
    loop.counters["ms_per_frame"] = perFrame;
    loop.counters["copy_ms"] = copy;
    // A 3 ms frame against a 0.5 ms copy reports 6.
    loop.counters["ratio_to_copy"] = perFrame / copy;
    loop.SetLabel(gpu.device()->name());
}

} // namespace

// UseManualTime makes the library use the values given to SetIterationTime, so every completed
// iteration must set one.
BENCHMARK(BM_TexturedAndAntialiasFrame)->UseManualTime()->Unit(benchmark::kMillisecond);
