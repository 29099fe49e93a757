// The image layer: presenting hands the finished frame (or only its changed part) to the host, then runs
// the presented handlers.

#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ImageLayer.hpp"
#include "platform/gpu/RecentNeed.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "tests/platform/gpu/GpuTesting.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

using namespace veltrane;
using namespace veltrane::gpu;

namespace {

class ImageLayerTest : public veltrane::testing::GpuDeviceTest {
protected:
    // Fills `filled` of the next drawable of `layer` with `bytes` (row after row; none: left as it is), marks
    // the `changed` regions (absent: everything), presents it and waits until it is done.
    void presentNext(ImageLayer &layer, Region filled, const std::vector<std::uint8_t> &bytes,
                     const std::optional<std::vector<Region>> &changed = std::nullopt) {
        auto drawable = layer.nextDrawable();
        ASSERT_TRUE(drawable);
        if (!bytes.empty()) {
            ASSERT_TRUE(drawable->texture()->replaceRegion(filled, 0, bytes.data(), filled.width * 4));
        }
        if (changed)
            drawable->setChangedRegions(*changed);
        auto commandBuffer = queue->makeCommandBuffer();
        commandBuffer->presentDrawable(drawable);
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
    }
};

TEST_F(ImageLayerTest, PresentHandsTheFinishedFrameToTheHostBeforeThePresentedHandlers) {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::uint8_t> frame;
    ImageLayer layer(device, [&](PresentedFrame presented) {
        std::lock_guard lock(mutex);
        events.push_back("frame " + std::to_string(presented.width) + "x" + std::to_string(presented.height));
        frame = *presented.bgra;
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

// Each frame's pixels are its number in every byte but the one at (x, y) holds x + 16 * y, so a region read
// from the wrong place shows.
TEST_F(ImageLayerTest, ReadsBackOnlyTheChangedRegionsOnceTheHostHoldsAFrameOfThatSize) {
    std::vector<PresentedFrame> frames;
    ImageLayer layer(device, [&](PresentedFrame frame) { frames.push_back(std::move(frame)); });
    const auto present = [&](std::uint32_t width, std::optional<std::vector<Region>> changed) {
        layer.setDrawableSize(width, 2);
        std::vector<std::uint8_t> bytes(std::size_t(width) * 2 * 4);
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                bytes[(y * width + x) * 4] = std::uint8_t(x + 16 * y + 100 * frames.size());
        presentNext(layer, {0, 0, width, 2}, bytes, changed);
    };
    const auto firstBytes = [](const PresentedFrame &frame) {
        std::vector<int> values;
        for (std::size_t at = 0; at < frame.bgra->size(); at += 4)
            values.push_back((*frame.bgra)[at]);
        return values;
    };
    const struct {
        const char *name;
        std::uint32_t width;
        std::optional<std::vector<Region>> changed;
        bool wholeAsked; // sendWholeFrame before the frame
        bool whole;
        std::vector<int> values;
    } rows[] = {
        {"the first frame is whole", 3, std::vector<Region>{{1, 0, 1, 1}}, false, true, {0, 1, 2, 16, 17, 18}},
        {"two regions", 3, std::vector<Region>{{2, 0, 1, 2}, {0, 1, 2, 1}}, false, false, {102, 118, 116, 117}},
        {"nothing changed", 3, std::vector<Region>{}, false, false, {}},
        {"no change given", 3, std::nullopt, false, true, {300, 301, 302, 316, 317, 318}},
        {"the host asked for a whole frame", 3, std::vector<Region>{{0, 0, 1, 1}}, true, true, {400, 401, 402, 416, 417, 418}},
        {"a new size", 2, std::vector<Region>{{0, 0, 1, 1}}, false, true, {500, 501, 516, 517}},
        {"a region outside", 2, std::vector<Region>{{1, 1, 2, 1}}, false, false, {}},
        {"after a frame that failed to read", 2, std::vector<Region>{{1, 1, 1, 1}}, false, true, {700, 701, 716, 717}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = frames.size();
        if (row.wholeAsked)
            layer.sendWholeFrame();
        present(row.width, row.changed);
        if (row.values.empty() && row.whole == false && row.changed && !row.changed->empty()) {
            EXPECT_EQ(frames.size(), before) << "not handed over";
            frames.push_back({}); // keeps the frame numbers
            continue;
        }
        ASSERT_EQ(frames.size(), before + 1);
        const PresentedFrame &frame = frames.back();
        EXPECT_EQ(frame.width, row.width);
        EXPECT_EQ(frame.whole, row.whole);
        if (row.whole)
            EXPECT_EQ(frame.regions, (std::vector<Region>{{0, 0, row.width, 2}}));
        else
            EXPECT_EQ(frame.regions, *row.changed);
        std::vector<int> expected;
        for (const int value : row.values)
            expected.push_back(value % 256);
        EXPECT_EQ(frame.regions.empty() ? std::vector<int>{} : firstBytes(frame), expected);
    }
}

// A scene that redraws everything every frame: whole frames reuse the buffer the host let go of, and never
// one it still holds.
TEST_F(ImageLayerTest, WholeFramesReuseOnlyTheBuffersTheHostLetGoOf) {
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> held; // what the host still holds
    ImageLayer layer(device, [&](PresentedFrame frame) { held.push_back(std::move(frame.bgra)); });
    layer.setDrawableSize(2, 1);
    const auto present = [&](std::uint8_t value) { presentNext(layer, {0, 0, 2, 1}, std::vector<std::uint8_t>(8, value)); };
    present(1);
    present(2); // the host holds both
    ASSERT_EQ(held.size(), 2u);
    EXPECT_NE(held[0], held[1]);
    const std::weak_ptr<std::vector<std::uint8_t>> first = held[0];
    held.erase(held.begin()); // the host lets go of the first
    present(3);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1], first.lock()) << "the buffer let go of is reused";
    EXPECT_EQ(*held[0], std::vector<std::uint8_t>(8, 2)) << "the held frame is untouched";
    EXPECT_EQ(*held[1], std::vector<std::uint8_t>(8, 3));
}

// Frames drawn far apart (the process was busy) change most of the picture; the buffers that held those
// changes must not stay at that size once the frames are small again, and the small frames still read right.
// The host keeps only the last frame, as the renderer does.
TEST_F(ImageLayerTest, BuffersOfChangedRegionsComeBackDownAfterASpellOfLargeChanges) {
    constexpr std::uint32_t side = 512; // a whole frame of 1 MiB
    std::optional<PresentedFrame> last;
    int handed = 0;
    ImageLayer layer(device, [&](PresentedFrame frame) {
        last = std::move(frame);
        ++handed;
    });
    layer.setDrawableSize(side, side);
    const auto present = [&](std::optional<std::vector<Region>> changed, std::uint8_t value) {
        presentNext(layer, {0, 0, side, side}, std::vector<std::uint8_t>(std::size_t(side) * side * 4, value), changed);
    };
    present(std::nullopt, 1); // whole: the host now holds a frame of this size
    for (int n = 0; n < 4; ++n)
        present(std::vector<Region>{{0, 0, side, side - 1}}, 2);
    ASSERT_EQ(handed, 5);
    EXPECT_GE(last->bgra->capacity(), std::size_t(side) * (side - 1) * 4);
    for (int n = 0; n < 2 * RecentNeed::uses; ++n)
        present(std::vector<Region>{{std::uint32_t(n % 8), 3, 8, 8}}, std::uint8_t(n));
    ASSERT_EQ(handed, 5 + 2 * RecentNeed::uses);
    EXPECT_FALSE(last->whole);
    EXPECT_LT(last->bgra->capacity(), RecentNeed::slack) << "a buffer of the large changes is still used";
    EXPECT_EQ(*last->bgra, std::vector<std::uint8_t>(8 * 8 * 4, std::uint8_t(2 * RecentNeed::uses - 1)));
}

// Changes that grow a little frame after frame (an animal's rectangle) reuse the pooled buffers instead of
// each making a new one.
TEST_F(ImageLayerTest, ChangesThatGrowALittleReuseThePooledBuffers) {
    std::set<const void *> buffers;
    ImageLayer layer(device, [&](PresentedFrame frame) {
        if (!frame.whole)
            buffers.insert(frame.bgra.get());
    });
    layer.setDrawableSize(160, 100);
    for (std::uint32_t width = 100; width <= 140; ++width)
        presentNext(layer, {}, {}, std::vector<Region>{{0, 0, width, 100}});
    EXPECT_LE(buffers.size(), 4u) << "a new buffer for most frames";
}

// Buffers kept only for the next frames go when asked; what the host holds stays, and frames go on as before.
TEST_F(ImageLayerTest, ReleasingSpareBuffersKeepsWhatTheHostHolds) {
    const struct {
        const char *name;
        std::optional<std::vector<Region>> changed; // of the frames after the first
    } rows[] = {
        {"whole frames", std::nullopt},
        {"frames of changed regions", std::vector<Region>{{1, 0, 1, 1}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<std::vector<std::uint8_t>> held; // the host keeps the last frame only
        ImageLayer layer(device, [&](PresentedFrame frame) { held = std::move(frame.bgra); });
        layer.setDrawableSize(2, 1);
        std::vector<std::weak_ptr<std::vector<std::uint8_t>>> handed;
        const auto present = [&](std::optional<std::vector<Region>> changed, std::uint8_t value) {
            presentNext(layer, {0, 0, 2, 1}, std::vector<std::uint8_t>(8, value), changed);
            handed.push_back(held);
        };
        present(std::nullopt, 1);
        for (std::uint8_t value = 2; value <= 4; ++value)
            present(row.changed, value);
        const auto kept = [&] {
            return std::count_if(handed.begin(), handed.end(), [&](const auto &buffer) {
                return !buffer.expired() && buffer.lock() != held;
            });
        };
        EXPECT_GT(kept(), 0) << "the layer keeps spare buffers";
        layer.releaseSpareBuffers();
        EXPECT_EQ(kept(), 0);
        ASSERT_TRUE(held);
        EXPECT_EQ(*held, row.changed ? std::vector<std::uint8_t>(4, 4) : std::vector<std::uint8_t>(8, 4));
        present(row.changed, 5);
        EXPECT_EQ(*held, row.changed ? std::vector<std::uint8_t>(4, 5) : std::vector<std::uint8_t>(8, 5))
            << "frames go on as before";
    }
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
