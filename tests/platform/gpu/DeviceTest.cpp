// The device's limits and refusals, and the shader library file format.

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "tests/platform/gpu/GpuTesting.hpp"

#include <array>

using namespace veltrane;
using namespace veltrane::gpu;

namespace {

using DeviceTest = veltrane::testing::GpuDeviceTest;

// Fields not set here keep the descriptor's defaults, so a test changes just the property it is
// about, as the mipmap and private storage tests do on the returned copy.
TextureDescriptor sized(std::uint32_t width, std::uint32_t height, unsigned usage = shaderRead) {
    TextureDescriptor descriptor;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.usage = usage;
    return descriptor;
}

TEST_F(DeviceTest, RefusesTexturesOutsideItsLimits) {
    const std::uint32_t maximum = device->limits().maxTextureDimension;
    // The rows and messages are built from the device's own maximum, so they hold on devices with
    // different limits as long as 4096 is reached.
    ASSERT_GE(maximum, 4096u);
    const std::string limit = " pixels is outside the limit of 1 to " + std::to_string(maximum) + " pixels a side.";
    const struct {
        const char *name;
        TextureDescriptor descriptor;
        std::string error; // empty: made
    } rows[] = {
        {"zero width", sized(0, 16), "A texture of 0×16" + limit},
        {"zero height", sized(16, 0), "A texture of 16×0" + limit},
        {"width one past the maximum", sized(maximum + 1, 1), "A texture of " + std::to_string(maximum + 1) + "×1" + limit},
        {"height one past the maximum", sized(1, maximum + 1), "A texture of 1×" + std::to_string(maximum + 1) + limit},
        {"no declared use", sized(16, 16, 0), "A texture needs a declared use: shader read or render target."},
        {"one pixel", sized(1, 1), ""},
        {"width at the maximum", sized(maximum, 1), ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        // A texture must come back exactly when the row expects no message. The string is new for
        // each row, so the next check also proves that a successful call leaves it empty.
        EXPECT_EQ(device->makeTexture(row.descriptor, &error) != nullptr, row.error.empty());
        EXPECT_EQ(error, row.error);
    }
}

TEST_F(DeviceTest, RefusesEmptyAndOversizeBuffers) {
    const std::size_t maximum = device->limits().maxBufferLength;
    const std::string limit = " bytes is outside the limit of 1 to " + std::to_string(maximum) + " bytes.";
    // One string serves both refusals, so the second call has to replace the first message;
    // appending to it would fail the second comparison.
    std::string error;
    EXPECT_FALSE(device->makeBuffer(0, nullptr, &error));
    EXPECT_EQ(error, "A buffer of 0" + limit);
    EXPECT_FALSE(device->makeBuffer(maximum + 1, nullptr, &error));
    EXPECT_EQ(error, "A buffer of " + std::to_string(maximum + 1) + limit);
    const std::uint32_t word = 0xdeadbeef;
    // The four bytes of the word are given as initial contents and read back through the buffer's
    // own pointer, so this default kind of buffer must be readable by the processor.
    auto buffer = device->makeBuffer(sizeof word, &word);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(*static_cast<const std::uint32_t *>(buffer->contents()), word);
}

TEST_F(DeviceTest, ReplaceRegionRefusesRegionsOutsideTheTexture) {
    TextureDescriptor descriptor = sized(8, 4);
    descriptor.mipmapped = true; // levels 8×4, 4×2, 2×1, 1×1
    auto texture = device->makeTexture(descriptor);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->mipmapLevelCount(), 4u);
    // At four bytes a pixel this holds level 0 exactly: 8 × 4 × 4 = 128 bytes. The nine pixel wide
    // row would need 4 × 36 = 144, so it has to be refused before any bytes are read.
    const std::vector<std::uint8_t> bytes(8 * 4 * 4, 7);
    const struct {
        const char *name;
        Region region;
        std::uint32_t level;
        // A row must hold at least the region's width times four bytes: 8 pixels need 32, so 31 is
        // refused.
        std::size_t bytesPerRow;
        bool accepted;
    } rows[] = {
        {"whole level 0", {0, 0, 8, 4}, 0, 32, true},
        {"one column too wide", {0, 0, 9, 4}, 0, 36, false},
        {"starts past the right edge", {8, 0, 1, 1}, 0, 4, false},
        {"whole level 3", {0, 0, 1, 1}, 3, 4, true},
        {"level 4 does not exist", {0, 0, 1, 1}, 4, 4, false},
        {"level 2 is 2 by 1", {0, 0, 2, 2}, 2, 8, false},
        {"rows shorter than the region", {0, 0, 8, 4}, 0, 31, false},
        {"empty region", {0, 0, 0, 4}, 0, 32, false},
    };
    // Bounds are those of the chosen level, not of level 0. Level 2 measures 8 >> 2 = 2 by 4 >> 2
    // = 1, so a region two rows high does not fit although it would at level 0.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(texture->replaceRegion(row.region, row.level, bytes.data(), row.bytesPerRow), row.accepted);
    }
}

TEST_F(DeviceTest, ReadsBackWhatWasWrittenWholeAndInParts) {
    // A target only (read where it lies on a device that draws on the processor) and one also sampled (read
    // through a buffer); 37 pixels wide, so that rows are padded in memory.
    const std::uint32_t width = 37, height = 5;
    // 37 × 5 × 4 = 740 bytes, with rows packed at 148 bytes. The i * 7 term alone repeats every
    // 256 bytes; adding i / 251 shifts the later repeats, so byte 0 is 0 but byte 256 is 1. Data
    // read from a wrong offset is then likelier to show.
    std::vector<std::uint8_t> written(width * height * 4);
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = std::uint8_t(i * 7 + i / 251);
    // The casts give both elements the same type, which the braced list needs.
    for (const unsigned usage : {unsigned(renderTarget), unsigned(renderTarget | shaderRead)}) {
        SCOPED_TRACE(usage);
        auto texture = device->makeTexture(sized(width, height, usage));
        ASSERT_TRUE(texture);
        // The caller's rows are packed in both directions, so padding in the texture's memory must
        // not appear in the bytes returned.
        ASSERT_TRUE(texture->replaceRegion({0, 0, width, height}, 0, written.data(), width * 4));
        std::vector<std::uint8_t> whole(written.size());
        ASSERT_TRUE(texture->getBytes(whole.data(), width * 4, {0, 0, width, height}));
        EXPECT_EQ(whole, written);
        // Two regions one after the other, each row packed.
        std::vector<std::uint8_t> parts(3 * 2 * 4 + 2 * 1 * 4);
        // The first region touches the right and bottom edges (34 + 3 = 37, 3 + 2 = 5), and the
        // second lies inside. They fill 24 and then 8 bytes of the 32, with no row stride passed.
        ASSERT_TRUE(texture->getRegions(parts.data(), {{34, 3, 3, 2}, {1, 1, 2, 1}}));
        std::vector<std::uint8_t> expected;
        // Builds the same packing from the source bytes. For the first region, row 3 starts at (3
        // × 37 + 34) × 4 = 580 and gives 12 bytes; row 4 ends at 740, the end of the data.
        for (const auto &[x, y, w, h] : {std::array<std::uint32_t, 4>{34, 3, 3, 2}, {1, 1, 2, 1}})
            for (std::uint32_t row = y; row < y + h; ++row)
                expected.insert(expected.end(), written.begin() + (row * width + x) * 4,
                                written.begin() + (row * width + x + w) * 4);
        EXPECT_EQ(parts, expected);
    }
}

TEST_F(DeviceTest, PrivateTexturesCannotBeReadBack) {
    TextureDescriptor descriptor = sized(2, 2, renderTarget);
    descriptor.storage = StorageMode::privateStorage;
    auto texture = device->makeTexture(descriptor);
    ASSERT_TRUE(texture);
    std::uint8_t bytes[16];
    // The region and the row length of 8 bytes fit the texture and the 16 byte array, which leaves
    // private storage as the reason for the refusal.
    EXPECT_FALSE(texture->getBytes(bytes, 8, {0, 0, 2, 2}));
}

TEST_F(DeviceTest, PipelineErrorsNameTheFunction) {
    std::string error;
    auto library = device->makeLibrary(VELTRANE_TEST_SHADER_LIBRARY, &error);
    ASSERT_TRUE(library) << error;
    // Each row has one thing wrong. The first needs quadVertex to exist as a vertex function, and
    // the second uses a name that is found but belongs to the other stage, so renaming these
    // shaders breaks the expected messages.
    const struct {
        const char *name;
        std::string vertex, fragment, expected;
    } rows[] = {
        {"missing fragment function", "quadVertex", "edgeAntialiasFragment",
         "Function “edgeAntialiasFragment” was not found in the shader library."},
        {"fragment function as vertex", "solidFragment", "solidFragment",
         "Function “solidFragment” is not a vertex function."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        RenderPipelineDescriptor descriptor;
        descriptor.library = library;
        descriptor.vertexFunction = row.vertex;
        descriptor.fragmentFunction = row.fragment;
        // The string outlives the row, so it is cleared to keep an earlier message from standing
        // in for one that was not set.
        error.clear();
        EXPECT_FALSE(device->makeRenderPipelineState(descriptor, &error));
        EXPECT_EQ(error, row.expected);
    }
    std::string missing;
    EXPECT_FALSE(device->makeLibrary("/nonexistent/default.shaderlib", &missing));
    EXPECT_NE(missing.find("cannot be read"), std::string::npos);
}

TEST(ShaderLibraryFile, ReadsBackWhatItWrites) {
    // The functions differ in length, three words and one, so the second is found only if the
    // first was measured correctly. No device is needed here.
    const std::vector<ShaderFunction> functions = {{"first", ShaderStage::vertex, {0x07230203, 1, 2}},
                                                   {"second", ShaderStage::fragment, {0x07230203}}};
    auto parsed = parseShaderLibrary(serializeShaderLibrary(functions));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[1].name, "second");
    EXPECT_EQ((*parsed)[1].stage, ShaderStage::fragment);
    EXPECT_EQ((*parsed)[0].spirv, functions[0].spirv);
}

TEST(ShaderLibraryFile, RefusesMalformedFiles) {
    // The rows below patch this file by byte offset, so its name and count matter: the version is
    // at 4, the function count at 8, the name length at 12 and the name at 16. The four letters of
    // "main" put the stage at 12 + 4 + 4 = 20.
    const auto good = serializeShaderLibrary({{"main", ShaderStage::vertex, {1, 2}}});
    // Changes a copy and leaves the good file as it was, so the damage in one row does not carry
    // into the next.
    auto with = [&](auto change) {
        auto bytes = good;
        change(bytes);
        return bytes;
    };
    // Cutting 4 bytes removes one whole 32-bit word. The last two rows patch nothing: they rely on
    // the serializer writing duplicate names and empty code as given, leaving the refusal to the
    // parser.
    const struct {
        const char *name; // why the file is bad
        std::vector<std::uint8_t> bytes;
    } rows[] = {
        {"empty", {}},
        {"wrong magic", with([](auto &b) { b[0] = 'X'; })},
        {"unknown version", with([](auto &b) { b[4] = 2; })},
        {"last word cut off", with([](auto &b) { b.resize(b.size() - 4); })},
        {"trailing byte", with([](auto &b) { b.push_back(0); })},
        {"stage 2", with([](auto &b) { b[12 + 4 + 4] = 2; })},
        {"name longer than the file", with([](auto &b) { b[12] = 200; })},
        {"more functions than written", with([](auto &b) { b[8] = 2; })},
        {"duplicate names", serializeShaderLibrary({{"a", ShaderStage::vertex, {1}}, {"a", ShaderStage::fragment, {1}}})},
        {"no SPIR-V words", serializeShaderLibrary({{"a", ShaderStage::vertex, {}}})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(parseShaderLibrary(row.bytes, &error));
        // Only the presence of a message is required, so its wording can change without touching
        // this test.
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
