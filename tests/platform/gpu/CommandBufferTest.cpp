// Command buffers and render encoders on the default device: what reaches the pixels, what stays alive
// while the GPU runs, and misuse that must fail the buffer instead of reaching Vulkan.

#include "platform/gpu/BlitCommandEncoder.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "tests/platform/gpu/GpuTesting.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

using namespace veltrane;
using namespace veltrane::gpu;
using veltrane::testing::commitAndRead;
using veltrane::testing::commitAndWait;
using veltrane::testing::pixelAt;

namespace {

using veltrane::testing::Pixel;

// Fixture for drawing single quads. The base class supplies `device` and `queue`; this one adds
// the test shaders and two pipelines, one filling with a colour passed as bytes and one sampling a
// texture. Quads come from vertex slot 0 as four floats for each instance.
class CommandBufferTest : public veltrane::testing::GpuDeviceTest {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests may use the library and
    // both pipelines without checking them.
    void SetUp() override {
        GpuDeviceTest::SetUp();
        ASSERT_TRUE(device);
        std::string error;
        library = device->makeLibrary(VELTRANE_TEST_SHADER_LIBRARY, &error);
        ASSERT_TRUE(library) << error;
        solid = pipeline("solidFragment");
        textured = pipeline("texturedFragment");
        ASSERT_TRUE(solid && textured);
    }

    // Both pipelines share the vertex function, so a test can swap them without changing how it
    // passes its quads. On failure the error is recorded and null returned, which the check in
    // SetUp() turns into a stop.
    std::shared_ptr<RenderPipelineState> pipeline(const std::string &fragment) {
        RenderPipelineDescriptor descriptor;
        descriptor.library = library;
        descriptor.vertexFunction = "quadVertex";
        descriptor.fragmentFunction = fragment;
        std::string error;
        auto made = device->makeRenderPipelineState(descriptor, &error);
        EXPECT_TRUE(made) << error;
        return made;
    }

    // The format stays at its default, whose bytes the tests read back in the order B, G, R, A.
    std::shared_ptr<Texture> target(std::uint32_t width, std::uint32_t height) {
        TextureDescriptor descriptor;
        descriptor.width = width;
        descriptor.height = height;
        descriptor.usage = renderTarget;
        return device->makeTexture(descriptor);
    }

    // An empty sampled picture of `width` × `height` RGBA texels.
    std::shared_ptr<Texture> emptyPicture(std::uint32_t width, std::uint32_t height, bool mipmapped) {
        TextureDescriptor descriptor;
        // Differs from the byte order of the targets: a red texel is written as 255, 0, 0, 255 and
        // is expected in the frame as 0, 0, 255, 255.
        descriptor.format = PixelFormat::rgba8Unorm;
        descriptor.width = width;
        descriptor.height = height;
        descriptor.mipmapped = mipmapped;
        return device->makeTexture(descriptor);
    }

    std::shared_ptr<Texture> picture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t> &rgba,
                                      bool mipmapped = false) {
        // Fills level 0 alone, with rows packed at four bytes a texel. A mipmapped picture needs
        // its smaller levels made separately before they are sampled.
        auto texture = emptyPicture(width, height, mipmapped);
        EXPECT_TRUE(texture && texture->replaceRegion({0, 0, width, height}, 0, rgba.data(), width * 4));
        return texture;
    }

    // Clears to opaque black.
    static RenderPassDescriptor clearing(const std::shared_ptr<Texture> &texture) {
        return veltrane::testing::clearingPass(texture, {0, 0, 0, 1});
    }

    std::shared_ptr<Library> library;
    std::shared_ptr<RenderPipelineState> solid, textured;
};

// Quads in clip space (x0, y0, x1, y1), y up.
const float fullQuad[4] = {-1, -1, 1, 1};
// From y = 0 to y = 1 with y up, which is rows 0 and 1 of a target four pixels high.
const float topHalf[4] = {-1, 0, 1, 1};

// The mixed row by numbers: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153, and stored with blue
// first they read 153, 102, 51.
TEST_F(CommandBufferTest, ClearsAOnePixelFrameAndReadsItBack) {
    const struct {
        const char *name;
        ClearColor color;
        Pixel bgra; // by hand: round(component * 255), stored B, G, R, A
    } rows[] = {
        {"pure red lands in the third byte", {1, 0, 0, 1}, {0, 0, 255, 255}},
        {"mixed", {0.2, 0.4, 0.6, 1}, {153, 102, 51, 255}},
        {"transparent", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto frame = target(1, 1);
        auto commandBuffer = queue->makeCommandBuffer();
        // A pass without any draw still has to clear, so ending the encoder at once must be enough
        // to colour the pixel.
        commandBuffer->makeRenderCommandEncoder(veltrane::testing::clearingPass(frame, row.color))->endEncoding();
        EXPECT_EQ(pixelAt(commitAndRead(*commandBuffer, *frame), 1, 0, 0), row.bgra);
    }
}

TEST_F(CommandBufferTest, DrawsTheBaseInstanceFromABufferWithYUp) {
    auto frame = target(4, 4);
    // Two quads one after the other: instance 0 is the full quad, and instance 1, starting at
    // float 4, is the top half.
    float quads[8];
    std::copy(fullQuad, fullQuad + 4, quads);
    std::copy(topHalf, topHalf + 4, quads + 4);
    auto buffer = device->makeBuffer(sizeof quads, quads);
    const float green[4] = {0, 1, 0, 1};
    auto commandBuffer = queue->makeCommandBuffer();
    auto encoder = commandBuffer->makeRenderCommandEncoder(clearing(frame));
    encoder->setRenderPipelineState(*solid);
    encoder->setVertexBuffer(buffer.get(), 0, 0);
    encoder->setFragmentBytes(green, sizeof green, 0);
    // One instance starting at instance 1. If the base instance were ignored, the full quad would
    // be drawn and the lower rows would turn green too.
    encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4, 1, 1); // only the top half
    encoder->endEncoding();
    const auto pixels = commitAndRead(*commandBuffer, *frame);
    for (std::uint32_t y = 0; y < 4; ++y) {
        SCOPED_TRACE(y);
        // Rows are counted from the top in the pixels read back, so y up in clip space means rows
        // 0 and 1 are green.
        EXPECT_EQ(pixelAt(pixels, 4, 0, y), (y < 2 ? Pixel{0, 255, 0, 255} : Pixel{0, 0, 0, 255}));
    }
}

TEST_F(CommandBufferTest, ScissorRectClipsDrawsToItsPixelsFromTheTopLeft) {
    // Expected values follow from cutting at the 4 by 4 target. {2, 3, 9, 9} keeps 4 - 2 = 2
    // columns and 4 - 3 = 1 row. {5, 1, 3, 3} starts past the right edge, so x becomes 4 and the
    // width 0, while rows 1 to 3 leave a height of 3.
    const struct {
        const char *name;
        Region scissor;
        Region expected; // the pixels a full quad colours, as the encoder reports them back
    } rows[] = {
        {"inside", {1, 2, 2, 1}, {1, 2, 2, 1}},
        {"reaching past the right and bottom edges", {2, 3, 9, 9}, {2, 3, 2, 1}},
        {"starting beyond the target", {5, 1, 3, 3}, {4, 1, 0, 3}},
        {"the whole target", {0, 0, 4, 4}, {0, 0, 4, 4}},
    };
    auto buffer = device->makeBuffer(sizeof fullQuad, fullQuad);
    const float green[4] = {0, 1, 0, 1};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto frame = target(4, 4);
        auto commandBuffer = queue->makeCommandBuffer();
        auto encoder = commandBuffer->makeRenderCommandEncoder(clearing(frame));
        // Before any rectangle is set, the encoder must report the whole target of 16 pixels.
        const Region whole = encoder->scissorRect();
        EXPECT_EQ(whole.width * whole.height, 16u);
        encoder->setRenderPipelineState(*solid);
        encoder->setVertexBuffer(buffer.get(), 0, 0);
        encoder->setFragmentBytes(green, sizeof green, 0);
        encoder->setScissorRect(row.scissor);
        // Read back before drawing, so the cut rectangle is checked by itself and then again
        // through the pixels.
        const Region clipped = encoder->scissorRect();
        EXPECT_EQ((std::array{clipped.x, clipped.y, clipped.width, clipped.height}),
                  (std::array{row.expected.x, row.expected.y, row.expected.width, row.expected.height}));
        encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
        encoder->endEncoding();
        const auto pixels = commitAndRead(*commandBuffer, *frame);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) {
                // With a width of 0 no x can satisfy both conditions, so that row expects a frame
                // that stays black all over.
                const bool inside = x >= row.expected.x && x < row.expected.x + row.expected.width &&
                                    y >= row.expected.y && y < row.expected.y + row.expected.height;
                EXPECT_EQ(pixelAt(pixels, 4, x, y), (inside ? Pixel{0, 255, 0, 255} : Pixel{0, 0, 0, 255}))
                    << x << "," << y;
            }
    }
}

TEST_F(CommandBufferTest, ClipRectsRepeatEachDrawInsideTheScissorUntilLifted) {
    auto buffer = device->makeBuffer(sizeof fullQuad, fullQuad);
    const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
    auto frame = target(4, 4);
    auto commandBuffer = queue->makeCommandBuffer();
    auto encoder = commandBuffer->makeRenderCommandEncoder(clearing(frame));
    encoder->setRenderPipelineState(*solid);
    encoder->setVertexBuffer(buffer.get(), 0, 0);
    encoder->setFragmentBytes(green, sizeof green, 0);
    // Set before the scissor, which must still apply. With rows 0 to 2 allowed, the first
    // rectangle keeps pixel (0, 0), the second keeps columns 2 and 3 of rows 1 and 2, and the
    // third lies in row 3 and draws nothing.
    encoder->setClipRects({{0, 0, 1, 1}, {2, 1, 2, 4}, {1, 3, 1, 1}});
    encoder->setScissorRect({0, 0, 4, 3}); // cuts the second rectangle, leaves nothing of the third
    encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
    // An empty list lifts the clipping; it does not mean that nothing may be drawn. Otherwise the
    // red draw below would leave no pixel.
    encoder->setClipRects({});
    // Row 3 was shut out of the first draw, so red in its first pixel can come only from the
    // second one.
    encoder->setScissorRect({0, 3, 1, 1});
    encoder->setFragmentBytes(red, sizeof red, 0);
    encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
    encoder->endEncoding();
    const auto pixels = commitAndRead(*commandBuffer, *frame);
    // One string for each row from the top: g for green from the first draw, r for red from the
    // second, and a dot for the black of the clear.
    const char *const expected[4] = {"g...", "..gg", "..gg", "r..."};
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            const char kind = expected[y][x];
            EXPECT_EQ(pixelAt(pixels, 4, x, y),
                      (kind == 'g' ? Pixel{0, 255, 0, 255} : kind == 'r' ? Pixel{0, 0, 255, 255} : Pixel{0, 0, 0, 255}))
                << x << "," << y;
        }

    // Only the owner clips: code the pass is lent to may not.
    auto lentBuffer = queue->makeCommandBuffer();
    auto lent = lentBuffer->makeRenderCommandEncoder(clearing(frame));
    // The loan ends again before endEncoding(), so the clip call is the one thing done while the
    // encoder was lent, and the error expected below belongs to it.
    lent->setLent(true);
    lent->setClipRects({{0, 0, 1, 1}});
    lent->setLent(false);
    lent->endEncoding();
    commitAndWait(*lentBuffer);
    EXPECT_EQ(lentBuffer->status(), CommandBufferStatus::error);
}

TEST_F(CommandBufferTest, BindingsOutliveAPipelineChangeAndTextureRowZeroIsTheTop) {
    // Texture rows: top red, green; bottom blue, white (RGBA).
    auto texture = picture(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    auto frame = target(2, 4);
    // Instance 0 covers rows 0 and 1 of the target and instance 1 covers rows 2 and 3, so the two
    // draws do not overlap.
    float quads[8] = {-1, 0, 1, 1, -1, -1, 1, 0}; // top half, bottom half
    const float yellow[4] = {1, 1, 0, 1};
    auto commandBuffer = queue->makeCommandBuffer();
    auto encoder = commandBuffer->makeRenderCommandEncoder(clearing(frame));
    // Everything is bound before the first pipeline is set, so bindings must also hold when no
    // pipeline is there yet to receive them.
    encoder->setVertexBytes(quads, sizeof quads, 0);
    encoder->setFragmentBytes(yellow, sizeof yellow, 0);
    encoder->setFragmentTexture(texture.get(), 0);
    encoder->setRenderPipelineState(*textured);
    encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4, 1, 0);
    encoder->setRenderPipelineState(*solid); // nothing bound again
    // Uses the quads and the yellow bound at the start. Yellow is red plus green, read back as 0,
    // 255, 255, 255.
    encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4, 1, 1);
    encoder->endEncoding();
    const auto pixels = commitAndRead(*commandBuffer, *frame);
    // The 2 by 2 texture is stretched over the 2 by 2 top half: each target pixel samples one texel centre.
    const struct {
        const char *name;
        std::uint32_t x, y;
        Pixel bgra;
    } rows[] = {
        {"texture top-left", 0, 0, {0, 0, 255, 255}},
        {"texture top-right", 1, 0, {0, 255, 0, 255}},
        {"texture bottom-left", 0, 1, {255, 0, 0, 255}},
        {"texture bottom-right", 1, 1, {255, 255, 255, 255}},
        {"solid bottom half", 0, 3, {0, 255, 255, 255}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pixelAt(pixels, 2, row.x, row.y), row.bgra);
    }
}

TEST_F(CommandBufferTest, GeneratedMipmapsCarryTheColourDown) {
    std::vector<std::uint8_t> orange;
    for (int i = 0; i < 16; ++i)
        orange.insert(orange.end(), {255, 128, 0, 255});
    auto texture = picture(4, 4, orange, true); // levels 4², 2², 1²; 1 and 2 start cleared
    auto frame = target(1, 1);
    auto commandBuffer = queue->makeCommandBuffer();
    auto blit = commandBuffer->makeBlitCommandEncoder();
    // Encoded ahead of the render pass in the same command buffer, so the pass must see the
    // finished levels without the test waiting in between.
    blit->generateMipmaps(*texture);
    blit->endEncoding();
    auto encoder = commandBuffer->makeRenderCommandEncoder(clearing(frame));
    encoder->setRenderPipelineState(*textured);
    encoder->setVertexBytes(fullQuad, sizeof fullQuad, 0);
    encoder->setFragmentTexture(texture.get(), 0);
    encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4); // 4 texels per pixel: the 1 by 1 level
    encoder->endEncoding();
    const Pixel pixel = pixelAt(commitAndRead(*commandBuffer, *frame), 1, 0, 0);
    EXPECT_EQ(pixel[2], 255);
    // A level that had stayed cleared would give 0 here. One step of tolerance is left for
    // rounding while the texels are averaged.
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_EQ(pixel[0], 0);
}

// The same picture through both: each level drawn at its own size (a texel a pixel, so the sampler reads that
// level alone) agrees within rounding.
TEST_F(CommandBufferTest, MipmapsMadeOnTheProcessorMatchTheBlittedOnes) {
    constexpr std::uint32_t width = 8, height = 4, levels = 4; // 8 × 4, 4 × 2, 2 × 1, 1 × 1
    std::vector<std::uint8_t> rgba(width * height * 4);
    // A fixed seed gives the same noise on every run, so a mismatch can be repeated. The
    // arithmetic wraps at 32 bits, which is well defined for unsigned values.
    std::uint32_t seed = 12345;
    for (std::uint8_t &byte : rgba) {
        seed = seed * 1103515245 + 12345;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        byte = std::uint8_t(seed >> 16);
    }
    auto blitted = picture(width, height, rgba, true);
    auto commandBuffer = queue->makeCommandBuffer();
    auto blit = commandBuffer->makeBlitCommandEncoder();
    blit->generateMipmaps(*blitted);
    blit->endEncoding();
    // The blit is finished before any level is drawn, so the loop below can sample the texture
    // from separate command buffers.
    commitAndWait(*commandBuffer);
    auto processed = emptyPicture(width, height, true);
    // Receives level 0 only and works out the smaller levels on the processor.
    ASSERT_TRUE(processed && processed->replaceWithMipmaps(rgba.data(), width * 4));
    ASSERT_EQ(processed->mipmapLevelCount(), levels);
    // The same levels made apart from the texture and copied in whole.
    const std::vector<std::uint8_t> chain = mipmapChain(rgba.data(), width * 4, width, height, PixelFormat::rgba8Unorm);
    ASSERT_EQ(chain.size(), mipmapChainLength(width, height, PixelFormat::rgba8Unorm));
    auto copied = emptyPicture(width, height, true);
    ASSERT_TRUE(copied && copied->replaceAllLevels(chain.data(), chain.size()));
    // Four bytes are one RGBA texel. A chain that is even this much too short must be refused, not
    // copied in part.
    EXPECT_FALSE(copied->replaceAllLevels(chain.data(), chain.size() - 4));
    for (std::uint32_t level = 0; level < levels; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        // In order: the blitted texture, the one processed on upload, and the one copied from a
        // ready chain.
        std::vector<std::uint8_t> drawn[3];
        for (int i = 0; i < 3; ++i) {
            // Shifting alone would reach zero on the shorter side: at level 3 the width is 8 >> 3
            // = 1, but the height is 4 >> 3 = 0 and has to be raised to 1.
            auto frame = target(std::max(1u, width >> level), std::max(1u, height >> level));
            auto drawing = queue->makeCommandBuffer();
            auto encoder = drawing->makeRenderCommandEncoder(clearing(frame));
            encoder->setRenderPipelineState(*textured);
            encoder->setVertexBytes(fullQuad, sizeof fullQuad, 0);
            encoder->setFragmentTexture((i == 0 ? blitted : i == 1 ? processed : copied).get(), 0);
            encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
            encoder->endEncoding();
            drawn[i] = commitAndRead(*drawing, *frame);
        }
        ASSERT_EQ(drawn[0].size(), drawn[1].size());
        // The GPU and the processor may round differently, so their bytes may be one apart.
        for (std::size_t at = 0; at < drawn[0].size(); ++at)
            EXPECT_NEAR(drawn[0][at], drawn[1][at], 1) << "byte " << at;
        // Both of these hold levels made on the processor from the same bytes, so no tolerance is
        // allowed.
        EXPECT_EQ(drawn[2], drawn[1]);
    }
}

TEST_F(CommandBufferTest, CopiesAFinishedRegionIntoABufferTheProcessorReadsOnceDone) {
    std::vector<std::uint8_t> rgba;
    for (std::uint8_t i = 0; i < 8; ++i)
        rgba.insert(rgba.end(), {i, std::uint8_t(10 + i), std::uint8_t(20 + i), 255});
    auto texture = picture(4, 2, rgba); // texel (x, y) starts with x + 4 y
    // Four bytes of offset and then 2 by 2 texels of four bytes, 20 bytes in all, so the copy has
    // to end exactly at the end of the buffer.
    auto buffer = device->makeBuffer(4 + 2 * 2 * 4);
    // No copied texel starts with 0xee, so bytes the copy did not touch can be told apart.
    std::memset(buffer->contents(), 0xee, buffer->length());
    auto commandBuffer = queue->makeCommandBuffer();
    auto copy = commandBuffer->makeBlitCommandEncoder();
    // Columns 1 and 2 of rows 0 and 1 are the texels 1, 2, 5 and 6. In the buffer they follow one
    // another with no gap between the rows.
    copy->copyToBuffer(*texture, {1, 0, 2, 2}, *buffer, 4);
    copy->endEncoding();
    commitAndWait(*commandBuffer);
    // Stops before the bytes are read: after a failed copy they would still be the fill, and the
    // comparison would hide the real error.
    ASSERT_EQ(commandBuffer->status(), CommandBufferStatus::completed) << commandBuffer->errorText();
    const auto *bytes = static_cast<const std::uint8_t *>(buffer->contents());
    std::vector<int> firsts;
    for (std::size_t at = 0; at < buffer->length(); at += 4)
        firsts.push_back(bytes[at]);
    EXPECT_EQ(firsts, (std::vector<int>{0xee, 1, 2, 5, 6})) << "the offset kept, the rows packed";
    // The fourth copied texel is number 6, and its second byte is 10 + 6 = 16. This shows that
    // whole texels arrived and not just their first bytes.
    EXPECT_EQ(bytes[4 + 3 * 4 + 1], 16);
}

TEST_F(CommandBufferTest, CopiesRegionsWhereTheyLieInAWholeLevelAndKeepsTheRestOfTheBuffer) {
    std::vector<std::uint8_t> rgba;
    for (std::uint8_t i = 0; i < 12; ++i)
        rgba.insert(rgba.end(), {i, std::uint8_t(10 + i), std::uint8_t(20 + i), 255});
    auto texture = picture(4, 3, rgba); // texel (x, y) starts with x + 4 y
    // Big enough for the whole 4 by 3 level, because each texel keeps the place it would have in a
    // full copy, however small the regions are.
    auto buffer = device->makeBuffer(4 * 3 * 4);
    std::memset(buffer->contents(), 0xee, buffer->length());
    auto commandBuffer = queue->makeCommandBuffer();
    auto copy = commandBuffer->makeBlitCommandEncoder();
    // The first region holds texels 1 and 2. The second is column 3 of rows 1 and 2, which is
    // texels 3 + 4 = 7 and 3 + 8 = 11.
    copy->copyRegionsInPlace(*texture, {{1, 0, 2, 1}, {3, 1, 1, 2}}, *buffer);
    copy->endEncoding();
    commitAndWait(*commandBuffer);
    ASSERT_EQ(commandBuffer->status(), CommandBufferStatus::completed) << commandBuffer->errorText();
    const auto *bytes = static_cast<const std::uint8_t *>(buffer->contents());
    std::vector<int> firsts;
    for (std::size_t at = 0; at < buffer->length(); at += 4)
        firsts.push_back(bytes[at]);
    EXPECT_EQ(firsts, (std::vector<int>{0xee, 1, 2, 0xee, 0xee, 0xee, 0xee, 7, 0xee, 0xee, 0xee, 11}));
    // Texel 7 starts at byte 28, and its third byte is 20 + 7 = 27.
    EXPECT_EQ(bytes[4 * 7 + 2], 27);
}

// Polls every 5 ms, at most 2,000 times, so it gives up after about ten seconds. The condition is
// asked once more at the end, so a change during the last sleep still counts. It is called from
// one thread while handlers run on another, so conditions should read atomics.
bool waitFor(const std::function<bool()> &done) {
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST_F(CommandBufferTest, ResourcesDroppedAfterCommitLiveUntilTheGpuIsDone) {
    // Both are declared outside the block that drops everything, because the handlers refer to
    // them and run after that block has ended.
    std::atomic<int> finished{0};
    std::atomic<CommandBufferStatus> status{CommandBufferStatus::notEnqueued};
    // The waiter is held on a first buffer, so the frames below are still in flight when every handle is
    // dropped, however fast the GPU is.
    std::promise<void> release;
    // A shared future can be copied, which a handler stored in a std::function needs; a plain
    // future cannot.
    std::shared_future<void> released = release.get_future().share();
    {
        auto holding = queue->makeCommandBuffer();
        // Blocks the thread that runs completed handlers until release is set, which keeps the
        // handlers of the later buffers from running.
        holding->addCompletedHandler([released](const CommandBuffer &) { released.wait(); });
        holding->commit();
    }
    {
        auto frame = target(64, 64);
        std::vector<std::uint8_t> rgba(256 * 256 * 4, 200);
        auto texture = picture(256, 256, rgba);
        auto buffer = device->makeBuffer(sizeof fullQuad, fullQuad);
        for (int i = 0; i < 3; ++i) {
            auto commandBuffer = queue->makeCommandBuffer();
            auto encoder = commandBuffer->makeRenderCommandEncoder(clearing(frame));
            encoder->setRenderPipelineState(*textured);
            encoder->setVertexBuffer(buffer.get(), 0, 0);
            encoder->setFragmentTexture(texture.get(), 0);
            encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4, 1);
            encoder->endEncoding();
            commandBuffer->addCompletedHandler([&](const CommandBuffer &done) {
                // Stored before the counter goes up, so whoever sees a count of 3 also sees the
                // status of the last frame.
                status = done.status();
                ++finished;
            });
            commandBuffer->commit();
        }
        // The device, queue, pipelines, textures, buffer and command buffers all go here.
        solid.reset();
        // The locals go with the end of the block, but the fixture's members would live until the
        // end of the test and keep the objects alive, so they are let go by hand.
        textured.reset();
        library.reset();
        queue.reset();
        device.reset();
    }
    // Shows that the handles really were dropped before any of the three handlers had run.
    EXPECT_EQ(finished, 0);
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return finished == 3; }));
    EXPECT_EQ(status.load(), CommandBufferStatus::completed);
}

TEST_F(CommandBufferTest, ABufferCommittedAfterItsQueueWasDroppedStillCompletes) {
    auto frame = target(2, 2);
    auto commandBuffer = queue->makeCommandBuffer();
    // The command buffer is still empty and uncommitted here, so nothing in flight gives the queue
    // a reason to stay.
    queue.reset();
    // Give a waiter that wrongly stops with its queue the time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Encoding, and not just committing, must also still work without the queue handle.
    commandBuffer->makeRenderCommandEncoder(clearing(frame))->endEncoding();
    std::atomic<bool> handled{false};
    commandBuffer->addCompletedHandler([&](const CommandBuffer &) { handled = true; });
    commandBuffer->commit();
    ASSERT_TRUE(waitFor([&] { return handled.load(); })) << "the waiter had already stopped";
    EXPECT_EQ(commandBuffer->status(), CommandBufferStatus::completed);
}

// Released by exit after everything the test program's own start-up registered, as any static that holds a
// GPU object is: by then the driver's globals may be gone.
std::shared_ptr<Texture> keptUntilExit;

// A global made as the driver's compiler makes some of its own: at first use, after the driver loaded and
// before its first work finished. Exit destroys it before anything registered earlier.
struct MadeAtFirstCompile {
    // Atomic because one thread runs the destructor at exit while a completed handler reads the
    // value on another.
    std::atomic<bool> alive{true};
    ~MadeAtFirstCompile() { alive = false; }
};

MadeAtFirstCompile &madeAtFirstCompile() {
    // A static inside a function is made on the first call, and its destructor is registered at
    // that moment. Exit runs destructors in reverse order of registration, so the place of the
    // first call decides how early it is destroyed.
    static MadeAtFirstCompile made;
    return made;
}

TEST_F(CommandBufferTest, ExitWaitsForWorkInFlight) {
    // Makes the child start the test program afresh instead of going on from a bare fork. A fork
    // copies only the calling thread, and the threads of the driver and the queue would be missing
    // in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exits while a buffer is still in flight whose completed handler says whether the global was still there.
    const auto exitInFlight = [this] {
        auto commandBuffer = queue->makeCommandBuffer();
        commandBuffer->makeRenderCommandEncoder(clearing(keptUntilExit))->endEncoding();
        commandBuffer->addCompletedHandler([](const CommandBuffer &) {
            // Holds the handler long enough for exit to begin first. An exit that did not wait
            // would destroy the global during this sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The death test matches standard error against the expected text, so this line is how
            // the child reports its result to the parent.
            std::fprintf(stderr, madeAtFirstCompile().alive ? "finished before the exit\n"
                                                             : "finished after exit destroyed a global\n");
        });
        commandBuffer->commit();
        return commandBuffer;
    };
    // The global made before earlier work finished; the exit seen as soon as that work is (its waiter is
    // still busy with it).
    EXPECT_EXIT(
        {
            (void)madeAtFirstCompile();
            keptUntilExit = target(64, 64);
            auto first = queue->makeCommandBuffer();
            first->makeRenderCommandEncoder(clearing(keptUntilExit))->endEncoding();
            std::promise<void> seen;
            first->addCompletedHandler([&seen](const CommandBuffer &) {
                // Wakes the main thread first and then keeps this handler busy for another 200 ms,
                // so the next buffer is committed and exit begins while the waiter has not yet
                // returned from the first.
                seen.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            });
            first->commit();
            seen.get_future().wait();
            exitInFlight();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "finished before the exit");
    // The global made while the first work ever is in flight, as the compiler makes its own during its first
    // compile; the exit before that work finishes.
    EXPECT_EXIT(
        {
            keptUntilExit = target(64, 64);
            exitInFlight();
            (void)madeAtFirstCompile();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "finished before the exit");
}

// Letting go of the spare recording state, between frames, while a frame is in flight and from a completed
// handler, must leave every frame drawing its own inline bytes.
TEST_F(CommandBufferTest, FramesDrawTheirOwnBytesAcrossReleasesOfSpareFrames) {
    auto buffer = device->makeBuffer(sizeof fullQuad, fullQuad);
    // Encodes a frame without committing it and returns it with its target, so the caller chooses
    // the order of commits and releases. Only red varies; blue is always 1, which tells a drawn
    // pixel from the black of the clear.
    const auto drawn = [&](float red) {
        auto frame = target(2, 2);
        const float colour[4] = {red, 0, 1, 1};
        auto commandBuffer = queue->makeCommandBuffer();
        auto encoder = commandBuffer->makeRenderCommandEncoder(clearing(frame));
        encoder->setRenderPipelineState(*solid);
        encoder->setVertexBuffer(buffer.get(), 0, 0);
        encoder->setFragmentBytes(colour, sizeof colour, 0);
        encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4, 1, 0);
        encoder->endEncoding();
        return std::pair(commandBuffer, frame);
    };
    // The later rounds encode after a release, so they also cover recording state that had to be
    // made again.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Both frames are encoded before either is committed, so their inline bytes exist side by
        // side. If they shared memory, the second colour would overwrite the first.
        auto [first, firstFrame] = drawn(0);
        auto [second, secondFrame] = drawn(1);
        // Runs on the thread that handles completion, so releasing must also work away from the
        // thread that encodes.
        second->addCompletedHandler([this](const CommandBuffer &) { queue->releaseSpareFrames(); });
        first->commit();
        queue->releaseSpareFrames(); // the first in flight
        // Red 1 and blue 1 read back as 255, 0, 255, 255. The first frame below has red 0 and must
        // read 255, 0, 0, 255; a red of 255 there would mean it drew the bytes of the second.
        EXPECT_EQ(pixelAt(commitAndRead(*second, *secondFrame), 2, 1, 1), (Pixel{255, 0, 255, 255}));
        first->waitUntilCompleted();
        EXPECT_EQ(first->status(), CommandBufferStatus::completed);
        EXPECT_EQ(pixelAt(veltrane::testing::readPixels(*firstFrame), 2, 1, 1), (Pixel{255, 0, 0, 255}));
        queue->releaseSpareFrames();
    }
}

TEST_F(CommandBufferTest, CompletedHandlersRunInOrderOffTheCommittingThread) {
    auto frame = target(8, 8);
    auto commandBuffer = queue->makeCommandBuffer();
    commandBuffer->makeRenderCommandEncoder(clearing(frame))->endEncoding();
    // Neither this nor the thread id is guarded by a lock. The test thread reads them only after
    // commitAndWait(), and so counts on that call returning after the handlers have run.
    std::vector<int> order;
    std::thread::id handlerThread;
    commandBuffer->addCompletedHandler([&](const CommandBuffer &) {
        handlerThread = std::this_thread::get_id();
        order.push_back(1);
    });
    commandBuffer->addCompletedHandler([&](const CommandBuffer &) { order.push_back(2); });
    commitAndWait(*commandBuffer);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(handlerThread, std::this_thread::get_id());
}

TEST_F(CommandBufferTest, MisuseAfterCommitLeavesTheCommittedBufferAlone) {
    // The waiter is held on an earlier buffer while the committed one is misused: what it then finds is
    // what was committed, not what the committing thread did afterwards.
    auto frame = target(2, 2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto holding = queue->makeCommandBuffer();
    holding->makeRenderCommandEncoder(clearing(frame))->endEncoding();
    holding->addCompletedHandler([released](const CommandBuffer &) { released.wait(); });
    holding->commit();

    auto committed = queue->makeCommandBuffer();
    committed->makeRenderCommandEncoder(clearing(frame))->endEncoding();
    committed->commit();
    // A committed buffer gives out no more encoders. Null is the only sign of the misuse, as the
    // status and error text checked below must stay untouched.
    EXPECT_EQ(committed->makeRenderCommandEncoder(clearing(frame)), nullptr);
    EXPECT_EQ(committed->makeBlitCommandEncoder(), nullptr);
    // Comes after the misuse, so the waiter reaches the committed buffer only when the wrong calls
    // have already been made.
    release.set_value();
    committed->waitUntilCompleted();
    EXPECT_EQ(committed->status(), CommandBufferStatus::completed);
    EXPECT_EQ(committed->errorText(), "");
}

TEST_F(CommandBufferTest, MisuseFailsTheBufferWithoutReachingVulkan) {
    auto frame = target(4, 4);
    TextureDescriptor sampledOnly;
    // The usage stays at its default, which does not include rendering, and that is all that sets
    // this texture apart from `frame`.
    sampledOnly.width = sampledOnly.height = 4;
    auto notATarget = device->makeTexture(sampledOnly);
    // A 4 by 4 frame takes 4 * 4 * 4 = 64 bytes. The first buffer holds exactly that, and the
    // second is one texel short.
    auto buffer = device->makeBuffer(64), shortOfAFrame = device->makeBuffer(60);
    const std::vector<std::uint8_t> tooMany(4097, 0);
    using Encode = std::function<void(CommandBuffer &, RenderCommandEncoder *)>;
    const struct {
        const char *name; // what the caller did wrong
        bool openPass;
        // Gets the open encoder when `openPass` is set and null otherwise. The rows without a pass
        // make their own encoder from the command buffer.
        Encode encode;
    } rows[] = {
        {"4097 inline bytes", true,
         [&](CommandBuffer &, RenderCommandEncoder *e) { e->setFragmentBytes(tooMany.data(), tooMany.size(), 0); }},
        {"buffer slot 4", true, [&](CommandBuffer &, RenderCommandEncoder *e) { e->setVertexBuffer(buffer.get(), 0, 4); }},
        {"unaligned buffer offset", true,
         [&](CommandBuffer &, RenderCommandEncoder *e) { e->setVertexBuffer(buffer.get(), 4, 0); }},
        {"draw without a pipeline", true,
         [&](CommandBuffer &, RenderCommandEncoder *e) { e->drawPrimitives(PrimitiveType::triangle, 0, 3); }},
        {"sampling the pass's own target", true,
         [&](CommandBuffer &, RenderCommandEncoder *e) { e->setFragmentTexture(frame.get(), 0); }},
        {"commit with the encoder open", true, [&](CommandBuffer &c, RenderCommandEncoder *e) {
             // Pipeline, quad and draw are all in order here, so the open encoder is the only
             // thing wrong at the commit.
             e->setRenderPipelineState(*solid);
             e->setVertexBytes(fullQuad, sizeof fullQuad, 0);
             e->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
             c.commit();
         }},
        {"copying a region beyond the texture", false,
         [&](CommandBuffer &c, RenderCommandEncoder *) { c.makeBlitCommandEncoder()->copyToBuffer(*frame, {2, 2, 3, 1}, *buffer); }},
        {"copying into a buffer too short", false,
         [&](CommandBuffer &c, RenderCommandEncoder *) { c.makeBlitCommandEncoder()->copyToBuffer(*frame, {0, 0, 4, 4}, *buffer, 4); }},
        {"copying regions in place into a buffer shorter than the texture", false,
         [&](CommandBuffer &c, RenderCommandEncoder *) {
             // The single texel asked for would fit, but copying in place needs room for the whole
             // level, 64 bytes against the 60 there are.
             c.makeBlitCommandEncoder()->copyRegionsInPlace(*frame, {{0, 0, 1, 1}}, *shortOfAFrame);
         }},
        {"copying in place a region beyond the texture", false,
         [&](CommandBuffer &c, RenderCommandEncoder *) {
             // The first region is fine, while the second ends at column 3 + 2 = 5 of 4. One bad
             // region has to fail the buffer even when others are good.
             c.makeBlitCommandEncoder()->copyRegionsInPlace(*frame, {{0, 0, 1, 1}, {3, 0, 2, 1}}, *buffer);
         }},
        {"copying to an unaligned offset", false,
         [&](CommandBuffer &c, RenderCommandEncoder *) { c.makeBlitCommandEncoder()->copyToBuffer(*frame, {0, 0, 1, 1}, *buffer, 2); }},
        {"rendering into a texture that is no render target", false,
         [&](CommandBuffer &c, RenderCommandEncoder *) {
             RenderPassDescriptor pass = clearing(notATarget);
             // The caller gets null, and the buffer must fail as well, so ignoring the null does
             // not go unnoticed.
             EXPECT_FALSE(c.makeRenderCommandEncoder(pass));
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto commandBuffer = queue->makeCommandBuffer();
        std::shared_ptr<RenderCommandEncoder> encoder;
        if (row.openPass)
            encoder = commandBuffer->makeRenderCommandEncoder(clearing(frame));
        std::atomic<bool> handled{false};
        // Added before the row is encoded, because one of the rows commits the buffer itself.
        commandBuffer->addCompletedHandler([&](const CommandBuffer &) { handled = true; });
        row.encode(*commandBuffer, encoder.get());
        // Closes the pass properly, so that a forgotten endEncoding() is not what fails the other
        // rows. The row that commits with its encoder open is left as it is.
        if (encoder && commandBuffer->status() == CommandBufferStatus::notEnqueued)
            encoder->endEncoding();
        commitAndWait(*commandBuffer);
        EXPECT_EQ(commandBuffer->status(), CommandBufferStatus::error);
        EXPECT_FALSE(commandBuffer->errorText().empty());
        // A buffer that failed must still call its handlers, or a caller waiting for one would
        // wait for ever.
        EXPECT_TRUE(handled);
    }
    // The queue still works afterwards.
    auto commandBuffer = queue->makeCommandBuffer();
    commandBuffer->makeRenderCommandEncoder(clearing(frame))->endEncoding();
    commitAndWait(*commandBuffer);
    EXPECT_EQ(commandBuffer->status(), CommandBufferStatus::completed);
}

} // namespace
