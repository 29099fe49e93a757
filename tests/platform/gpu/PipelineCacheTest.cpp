// The pipeline cache file: damaged files and files of another driver are refused, and a device takes back
// the file another device of the same driver wrote.

#include "platform/gpu/Library.hpp"
#include "platform/gpu/PipelineCache.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "tests/platform/gpu/GpuTesting.hpp"

#include <cstring>
#include <functional>

using namespace veltrane;
using namespace veltrane::gpu;

namespace {

const PipelineCacheIdentity identity{0x10005, 0x0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Writes `value` at `at`, lowest byte first whatever the machine's own order: 0x10005 becomes 05
// 00 01 00. `bytes` must already reach to at + 4, as nothing is grown here.
void putLittle(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(value >> (8 * i));
}

// Driver data as Vulkan lays out its header: length 32, version 1, vendor, device, UUID, then `body` bytes.
std::vector<std::uint8_t> driverData(const PipelineCacheIdentity &made, std::size_t body = 40) {
    // With the default body this is 72 bytes, which makes 73 the smallest header length past the
    // data in the rows below.
    std::vector<std::uint8_t> data(32 + body, 0);
    putLittle(data, 0, 32);
    putLittle(data, 4, 1);
    putLittle(data, 8, made.vendorID);
    putLittle(data, 12, made.deviceID);
    std::memcpy(data.data() + 16, made.uuid.data(), 16);
    // Steps of 7 give the 40 default bytes different values, so a payload returned shifted or cut
    // would not compare equal.
    for (std::size_t i = 32; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 7);
    return data;
}

// The file of `data` after `damage`: the payload is rewritten before encoding, the file after.
std::vector<std::uint8_t> file(std::vector<std::uint8_t> data,
                               const std::function<void(std::vector<std::uint8_t> &)> &damagePayload = {},
                               const std::function<void(std::vector<std::uint8_t> &)> &damageFile = {}) {
    // Damage done here is covered by the length and hash that encoding adds, so the file passes
    // those checks and fails only at the Vulkan header inside. Damage done after encoding leaves
    // them stale and is caught earlier.
    if (damagePayload)
        damagePayload(data);
    auto bytes = encodePipelineCacheFile(data);
    if (damageFile)
        damageFile(bytes);
    return bytes;
}

TEST(PipelineCacheFile, RefusesDamagedFilesAndOtherDrivers) {
    PipelineCacheIdentity otherUuid = identity;
    // The last byte goes from 16 to 17, so a comparison that stops short of all 16 bytes would
    // wrongly accept it.
    otherUuid.uuid[15] ^= 1;
    const auto good = driverData(identity);
    // Each refused row names the check that must catch it, running inwards from magic and length
    // to hash, Vulkan header and identity. 31 and 73 are the nearest header lengths outside 32 to
    // 72. A length field of 0xffffffff would wrap round if the header size were added in 32 bits.
    const struct {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::string reason; // empty: accepted
    } rows[] = {
        {"whole, same driver", file(good), ""},
        {"empty", {}, "not a pipeline cache"},
        {"header cut short", file(good, {}, [](auto &b) { b.resize(pipelineCacheFileHeader - 1); }), "not a pipeline cache"},
        {"another magic", file(good, {}, [](auto &b) { b[7] = '2'; }), "not a pipeline cache"},
        {"payload cut short", file(good, {}, [](auto &b) { b.pop_back(); }), "truncated or extended"},
        {"bytes appended", file(good, {}, [](auto &b) { b.push_back(0); }), "truncated or extended"},
        {"length field past the end", file(good, {}, [](auto &b) { putLittle(b, 8, 0xffffffffu); }),
         "truncated or extended"},
        {"one payload bit flipped", file(good, {}, [](auto &b) { b[40] ^= 0x10; }), "damaged"},
        {"hash field changed", file(good, {}, [](auto &b) { b[12] ^= 1; }), "damaged"},
        {"payload shorter than Vulkan's header", file(std::vector<std::uint8_t>(31, 0)), "no Vulkan header"},
        {"empty payload", file({}), "no Vulkan header"},
        {"header length below 32", file(good, [](auto &d) { putLittle(d, 0, 31); }), "unknown Vulkan header"},
        {"header length past the data", file(good, [](auto &d) { putLittle(d, 0, 73); }), "unknown Vulkan header"},
        {"header version 2", file(good, [](auto &d) { putLittle(d, 4, 2); }), "unknown Vulkan header"},
        {"another vendor", file(driverData({0x1002, 0, identity.uuid})), "made by another driver or device"},
        {"another device", file(driverData({identity.vendorID, 7, identity.uuid})), "made by another driver or device"},
        {"another pipelineCacheUUID", file(driverData(otherUuid)), "made by another driver or device"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // New for each row, so text left by an earlier refusal cannot pass for this one's; the
        // accepted row must leave it empty.
        std::string reason;
        const auto data = decodePipelineCacheFile(row.bytes.data(), row.bytes.size(), identity, &reason);
        EXPECT_EQ(reason, row.reason);
        if (row.reason.empty()) {
            ASSERT_TRUE(data);
            EXPECT_EQ(*data, good);
        } else {
            EXPECT_FALSE(data);
        }
    }
}

TEST(PipelineCacheFile, RefusesAFileOverTheLimitUnread) {
    // Only the size is looked at: the bytes behind the pointer are never read.
    std::string reason;
    // Holds a header only, while the size passed below is one over the limit; following that size
    // would run off this array.
    const std::uint8_t header[pipelineCacheFileHeader] = {};
    EXPECT_FALSE(decodePipelineCacheFile(header, pipelineCacheFileLimit + 1, identity, &reason));
    EXPECT_EQ(reason, "too large");
}

using PipelineCacheDevice = veltrane::testing::GpuTest;

TEST_F(PipelineCacheDevice, ANewDeviceTakesTheFileOfAnEarlierOne) {
    const auto first = defaultDevice();
    ASSERT_TRUE(first);
    std::string error;
    RenderPipelineDescriptor descriptor;
    descriptor.library = first->makeLibrary(VELTRANE_TEST_SHADER_LIBRARY, &error);
    ASSERT_TRUE(descriptor.library) << error;
    descriptor.vertexFunction = "quadVertex";
    descriptor.fragmentFunction = "solidFragment";
    ASSERT_TRUE(first->makeRenderPipelineState(descriptor, &error)) << error;
    // Asked for only after a pipeline was made, so the cache has something of the driver's in it.
    const auto written = first->pipelineCacheFile();
    ASSERT_FALSE(written.empty());

    const auto second = defaultDevice();
    ASSERT_TRUE(second);
    std::string reason;
    EXPECT_TRUE(second->loadPipelineCache(written, &reason)) << reason;
    EXPECT_TRUE(second->makeRenderPipelineState(descriptor, &error)) << error;

    auto damaged = written;
    // Flipping the last byte keeps the length right, so the refusal comes from the hash and not
    // from the size check.
    damaged.back() ^= 0xff;
    EXPECT_FALSE(second->loadPipelineCache(damaged, &reason));
    EXPECT_EQ(reason, "damaged");
    // What the device writes back after a refused file is still whole and its own.
    const auto again = second->pipelineCacheFile();
    // Decoding checks length, hash and identity together, which a look at the size alone would
    // not.
    EXPECT_TRUE(decodePipelineCacheFile(again.data(), again.size(), second->pipelineCacheIdentity()));
}

} // namespace
