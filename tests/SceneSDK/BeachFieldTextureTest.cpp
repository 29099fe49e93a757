// The field's texture on the default device: high byte in red, low byte in green, row 0 at the top.

#include "SceneSDK/BeachField.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"

#include <gtest/gtest.h>

using namespace veltrane;

TEST(BeachFieldTexture, HighByteRedLowByteGreen) {
    std::string error;
    auto device = gpu::Device::makeDefault(&error);
    // The device is dereferenced below, so the test stops here with the reason if none could be
    // made.
    ASSERT_TRUE(device) << error;
    // The two corner samples have four different bytes between them, so swapped bytes or a flipped
    // picture would show; the filler makes the neighbouring texel recognisable.
    std::vector<std::uint16_t> samples(BeachField::sampleCount, 0xffff);
    samples[0] = 0x1234;
    samples[BeachField::sampleCount - 1] = 0xabcd;
    const auto texture = BeachField::fromSamples(samples).texture(*device);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->pixelFormat(), gpu::PixelFormat::rg8Unorm);
    EXPECT_EQ(texture->width(), 768u);
    EXPECT_EQ(texture->height(), 432u);
    EXPECT_EQ(texture->mipmapLevelCount(), 1u);
    std::vector<std::uint8_t> bytes(BeachField::sampleCount * 2);
    // A row is 768 × 2 bytes, one byte for each of the two channels, with no padding.
    ASSERT_TRUE(texture->getBytes(bytes.data(), 768 * 2, {0, 0, 768, 432}));
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0xff);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xab);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xcd);
}
