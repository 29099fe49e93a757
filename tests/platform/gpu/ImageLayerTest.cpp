// The image layer: presenting hands the finished frame to the host, then runs the presented handlers.

#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ImageLayer.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "tests/platform/gpu/GpuTesting.hpp"

#include <mutex>

using namespace veltrane;
using namespace veltrane::gpu;

namespace {

using ImageLayerTest = veltrane::testing::GpuDeviceTest;

TEST_F(ImageLayerTest, PresentHandsTheFinishedFrameToTheHostBeforeThePresentedHandlers) {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::uint8_t> frame;
    ImageLayer layer(device, [&](std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
        std::lock_guard lock(mutex);
        events.push_back("frame " + std::to_string(width) + "x" + std::to_string(height));
        frame = std::move(bgra);
    });
    layer.setDrawableSize(2, 1);
    auto drawable = layer.nextDrawable();
    ASSERT_TRUE(drawable);
    drawable->addPresentedHandler([&] {
        std::lock_guard lock(mutex);
        events.push_back("presented");
    });
    auto commandBuffer = queue->makeCommandBuffer();
    commandBuffer->makeRenderCommandEncoder(veltrane::testing::clearingPass(drawable->texture(), {0, 0, 1, 1}))->endEncoding();
    commandBuffer->presentDrawable(drawable);
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"frame 2x1", "presented"}));
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 0, 0, 255}));
}

TEST_F(ImageLayerTest, OffersAtMostTwoDrawablesAtOnce) {
    ImageLayer layer(device, nullptr);
    EXPECT_FALSE(layer.nextDrawable()) << "no size yet";
    layer.setDrawableSize(4, 4);
    auto first = layer.nextDrawable(), second = layer.nextDrawable();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->texture(), second->texture());
    EXPECT_FALSE(layer.nextDrawable());
    first.reset(); // dropped unpresented: its target is free again
    EXPECT_TRUE(layer.nextDrawable());
}

} // namespace
