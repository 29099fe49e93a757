#pragma once
// Shared by the GPU test programs: a fixture that fails a test on any validation message, and helpers
// that wait for a command buffer and read pixels back.

#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <cstdint>
#include <vector>

namespace veltrane::testing {

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override { gpu::clearValidationMessages(); }
    // The default device; fails the test when there is none.
    static std::shared_ptr<gpu::Device> defaultDevice() {
        std::string error;
        auto device = gpu::Device::makeDefault(&error);
        EXPECT_TRUE(device) << error;
        return device;
    }
    void TearDown() override {
        for (const auto &message : gpu::validationMessages())
            ADD_FAILURE() << "Vulkan validation: " << message;
    }
};

// A test with the default device and a queue on it.
class GpuDeviceTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        device = defaultDevice();
        ASSERT_TRUE(device);
        queue = device->makeCommandQueue();
    }
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;
};

// B, G, R, A (or R, G, B, A) bytes of one pixel.
using Pixel = std::array<int, 4>;

inline void commitAndWait(gpu::CommandBuffer &commandBuffer) {
    commandBuffer.commit();
    commandBuffer.waitUntilCompleted();
}

// A pass into `target` that first clears it to `color`.
inline gpu::RenderPassDescriptor clearingPass(const std::shared_ptr<gpu::Texture> &target, gpu::ClearColor color) {
    gpu::RenderPassDescriptor pass;
    pass.colorTexture = target;
    pass.loadAction = gpu::LoadAction::clear;
    pass.clearColor = color;
    return pass;
}

// A shared BGRA (or RGBA) texture's bytes, rows from the top.
inline std::vector<std::uint8_t> readPixels(const gpu::Texture &texture) {
    std::vector<std::uint8_t> bytes(std::size_t(texture.width()) * texture.height() * 4);
    EXPECT_TRUE(texture.getBytes(bytes.data(), texture.width() * 4, {0, 0, texture.width(), texture.height()}));
    return bytes;
}

// Commits, waits, expects success and reads `frame` back.
inline std::vector<std::uint8_t> commitAndRead(gpu::CommandBuffer &commandBuffer, const gpu::Texture &frame) {
    commitAndWait(commandBuffer);
    EXPECT_EQ(commandBuffer.status(), gpu::CommandBufferStatus::completed) << commandBuffer.errorText();
    return readPixels(frame);
}

inline Pixel pixelAt(const std::vector<std::uint8_t> &bytes, std::uint32_t width, std::uint32_t x,
                                  std::uint32_t y) {
    const std::size_t at = (std::size_t(y) * width + x) * 4;
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

} // namespace veltrane::testing
