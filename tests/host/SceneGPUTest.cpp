// The shared GPU resources on the default device (lavapipe in CI), headless: frames, the sample icon
// through the sprite pipeline, the antialias pass, the caustics pattern and the once-only set-up.

#include "Veltrane/host/SceneGPU.hpp"

#include "base/BeachFailure.hpp"
#include "SceneSDK/SceneMetal.hpp"
#include "Veltrane/host/WaterCaustics.hpp"
#include "platform/log/Log.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/PipelineCache.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "tests/platform/gpu/GpuTesting.hpp"
#include "tests/support/TestSupport.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

using namespace veltrane;
using veltrane::testing::clearingPass;
using veltrane::testing::commitAndRead;
using veltrane::testing::Pixel;
using veltrane::testing::pixelAt;

namespace {

// Holds one SceneGPU for the whole suite, so the tests share its device, queue and pipelines. Each
// test makes its own frames and command buffers and must leave the shared object as it found it.
class SceneGPUTest : public veltrane::testing::GpuTest {
protected:
    static void SetUpTestSuite() { gpu = new SceneGPU(VELTRANE_TEST_SHADER_LIBRARY); }
    static void TearDownTestSuite() {
        delete gpu;
        gpu = nullptr;
    }

    static SceneGPU *gpu;
};

SceneGPU *SceneGPUTest::gpu = nullptr;

// Compares byte by byte in storage order, so for a frame "byte 0" in a failure means blue and
// "byte 3" alpha.
void expectNear(const Pixel &actual, const Pixel &expected, int tolerance) {
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance) << "byte " << c;
}

TEST_F(SceneGPUTest, ClearsAOnePixelFrameAndReadsItBackWithoutAlpha) {
    auto frame = gpu->makeFrameTexture(1, 1);
    auto commandBuffer = gpu->queue()->makeCommandBuffer();
    // The pass draws nothing: its clear alone fills the frame, and only once the buffer is
    // committed below.
    commandBuffer->makeRenderCommandEncoder(clearingPass(frame, {0.2, 0.4, 0.6, 0.5}))->endEncoding();
    // The clear colour is given as R, G, B, A but stored as B, G, R, A: 0.6 × 255 = 153, 0.4 × 255
    // = 102, 0.2 × 255 = 51, and 0.5 × 255 = 127.5, rounded up to 128.
    EXPECT_EQ(pixelAt(commitAndRead(*commandBuffer, *frame), 1, 0, 0), (Pixel{153, 102, 51, 128})); // by hand
    const QImage image = makeFrameImage(*frame);
    ASSERT_EQ(image.size(), QSize(1, 1));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    // Red stays 51. Had the image been divided by its alpha, red would be about 102.
    EXPECT_EQ(image.pixel(0, 0), qRgb(51, 102, 153)); // the half alpha is ignored
}

TEST_F(SceneGPUTest, DrawsTheSampleIconThroughTheSpritePipeline) {
    // One icon mark covering a 256 by 256 frame, so target pixels sample the icon's texel centres.
    auto frame = gpu->makeFrameTexture(256, 256);
    BeachSprite sprite;
    // Centre, then size: 128 ± 256 / 2 spans 0 to 256 both ways, the whole frame.
    sprite.bounds = {128, 128, 256, 256};
    sprite.texCoords = {0, 0, 1, 1};
    sprite.pose = {1, 0, 1, 0};
    const float viewport[2] = {256, 256};
    SpriteUniforms uniforms;
    uniforms.viewport = {256, 256};
    uniforms.blend = 1;
    auto commandBuffer = gpu->queue()->makeCommandBuffer();
    auto encoder = commandBuffer->makeRenderCommandEncoder(clearingPass(frame, {}));
    encoder->setRenderPipelineState(*gpu->sprites());
    // The vertex stage takes the viewport in slot 1 and the sprite record in slot 0; the fragment
    // stage numbers its slots separately, so the uniforms can use slot 0 there too.
    encoder->setVertexBytes(viewport, sizeof viewport, 1);
    encoder->setFragmentBytes(&uniforms, sizeof uniforms, 0);
    // The same icon goes in all three slots, so the picture does not depend on which of them the
    // shader samples.
    for (unsigned slot = 0; slot < 3; ++slot)
        encoder->setFragmentTexture(gpu->sampleIcon().get(), slot);
    encoder->setVertexBytes(&sprite, sizeof sprite, 0);
    // Four vertices of a strip make the quad's two triangles, drawn as one instance.
    encoder->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, 1);
    encoder->endEncoding();
    const auto pixels = commitAndRead(*commandBuffer, *frame);

    // Positions: the drawing's origin is the centre and its y points up, so image row = 128 - y.
    // Colours: sRGB components × 255 by hand, premultiplied, stored B, G, R, A.
    const struct {
        const char *name;
        std::uint32_t x, y;
        Pixel bgra;
        // 0 for the transparent pixels, where the cleared zeros must come through exactly; 2 for
        // the drawn ones, which leaves room for rounding in sampling and blending. The shadow's
        // alpha, for example, is 0.28 × 255 = 71.4, stored as 71.
        int tolerance;
    } rows[] = {
        {"transparent corner", 2, 2, {0, 0, 0, 0}, 0},
        {"body at the centre", 128, 128, {247, 209, 125, 255}, 2},
        {"back tab above the body (y = 30)", 108, 98, {212, 148, 54, 255}, 2},
        {"label bar at the bottom (y = -52)", 128, 180, {230, 247, 255, 255}, 2},
        {"label bar's rounded end, inside a radius of half its height", 90, 177, {230, 247, 255, 255}, 2},
        {"label bar's corner cut by a radius of half its height", 89, 175, {0, 0, 0, 0}, 0},
        {"shadow right of the body, 0.28 alpha", 178, 150, {17, 17, 9, 71}, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        expectNear(pixelAt(pixels, 256, row.x, row.y), row.bgra, row.tolerance);
    }
}

TEST_F(SceneGPUTest, SpriteRecordMirrorsFlipsAndShadesByMaterial) {
    // The sample icon over a 256 by 256 frame, as above, drawn with other texture rectangles, heights and
    // materials. A mirrored rectangle names its right edge as origin (u 1, width -1); a negative height
    // flips the quad. Shadows (materials 2 and 4) keep only the picture's coverage, as a shade.
    struct Row {
        const char *name;
        // Origin u, v, then width and height. With {1, 0, -1, 1}, u runs from 1 down to 0 across
        // the quad, so what the plain icon has at x 108 appears at 256 - 108 = 148.
        std::array<float, 4> texCoords;
        // The quad is placed by its centre, so -256 still covers the whole frame, only upside
        // down: the label bar at row 180 comes to row 256 - 180 = 76.
        float height;
        float material;
        std::uint32_t x, y;
        // In B, G, R, A order the land shade {18, 38, 56} is strongest in red and the water shade
        // {46, 33, 5} in blue. The plain icon has {247, 209, 125} at the same pixel, so a shadow
        // that let the picture's own colour through would fail.
        Pixel bgra;
    };
    const Row rows[] = {
        {"plain: back tab at x 108", {0, 0, 1, 1}, 256, 0, 108, 98, {212, 148, 54, 255}},
        {"mirrored: the back tab moves to x 148", {1, 0, -1, 1}, 256, 0, 148, 98, {212, 148, 54, 255}},
        {"mirrored: nothing at x 108 above the body", {1, 0, -1, 1}, 256, 0, 100, 90, {0, 0, 0, 0}},
        {"flipped: the label bar comes to the top", {0, 0, 1, 1}, -256, 0, 128, 256 - 180, {230, 247, 255, 255}},
        {"land shadow: warm shade where the icon is opaque", {0, 0, 1, 1}, 256, 2, 128, 128, {18, 38, 56, 255}},
        {"water shadow: cool shade", {0, 0, 1, 1}, 256, 4, 128, 128, {46, 33, 5, 255}},
        {"a shadow has nothing where the icon is transparent", {0, 0, 1, 1}, 256, 2, 2, 2, {0, 0, 0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new cleared frame for each row, so nothing from the previous draw can show through.
        auto frame = gpu->makeFrameTexture(256, 256);
        BeachSprite sprite;
        sprite.bounds = {128, 128, 256, row.height};
        sprite.texCoords = row.texCoords;
        // The material travels as the last value of the pose; 0 draws the picture itself.
        sprite.pose = {1, 0, 1, row.material};
        const float viewport[2] = {256, 256};
        SpriteUniforms uniforms;
        uniforms.viewport = {256, 256};
        uniforms.blend = 1;
        auto commandBuffer = gpu->queue()->makeCommandBuffer();
        auto encoder = commandBuffer->makeRenderCommandEncoder(clearingPass(frame, {}));
        encoder->setRenderPipelineState(*gpu->sprites());
        encoder->setVertexBytes(viewport, sizeof viewport, 1);
        encoder->setFragmentBytes(&uniforms, sizeof uniforms, 0);
        for (unsigned slot = 0; slot < 3; ++slot)
            encoder->setFragmentTexture(gpu->sampleIcon().get(), slot);
        encoder->setVertexBytes(&sprite, sizeof sprite, 0);
        encoder->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, 1);
        encoder->endEncoding();
        expectNear(pixelAt(commitAndRead(*commandBuffer, *frame), 256, row.x, row.y), row.bgra, 2);
    }
}

TEST_F(SceneGPUTest, AntialiasPassSmoothsEdgesAndCopiesFlatAreas) {
    // 8 by 8 scene: the top-right quadrant white, the rest black, all opaque.
    const std::uint32_t side = 8;
    // Starts as opaque white. The loop then zeroes three bytes of each pixel outside the quadrant
    // and leaves the fourth, so black is opaque as well.
    std::vector<std::uint8_t> bgra(side * side * 4, 255);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            if (!(x >= 4 && y < 4))
                std::fill_n(bgra.begin() + (y * side + x) * 4, 3, 0);
    gpu::TextureDescriptor descriptor;
    descriptor.width = descriptor.height = side;
    descriptor.storage = gpu::StorageMode::privateStorage;
    descriptor.usage = gpu::shaderRead | gpu::renderTarget;
    auto scene = gpu->device()->makeTexture(descriptor);
    ASSERT_TRUE(scene && scene->replaceRegion({0, 0, side, side}, 0, bgra.data(), side * 4));
    auto frame = gpu->makeFrameTexture(side, side);
    auto commandBuffer = gpu->queue()->makeCommandBuffer();
    auto pass = clearingPass(frame, {});
    // No clear is needed, because the single triangle drawn below covers the whole frame. A pixel
    // it missed would have no defined value.
    pass.loadAction = gpu::LoadAction::dontCare;
    auto encoder = commandBuffer->makeRenderCommandEncoder(pass);
    encoder->setRenderPipelineState(*gpu->antialias());
    encoder->setFragmentTexture(scene.get(), 0);
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    encoder->endEncoding();
    const auto pixels = commitAndRead(*commandBuffer, *frame);
    // By hand: across an edge, half the pixel plus an eighth of each of its four neighbours.
    const struct {
        const char *name;
        std::uint32_t x, y;
        // With weights of 1/2 for the pixel and 1/8 for each neighbour: one white neighbour of a
        // black pixel gives 255 / 8 = 31.875, so 32; a white pixel with one black neighbour gives
        // 223.125, so 223; with two, 191.25, so 191. In a flat area the weights add up to 1 and
        // the colour is unchanged.
        int grey;
    } rows[] = {
        {"flat white inside the quadrant", 6, 1, 255},
        {"flat black below it", 6, 6, 0},
        {"flat black left of it", 1, 1, 0},
        {"black with a white east neighbour: 1/8", 3, 1, 32},
        {"white with a black west neighbour: 7/8", 4, 1, 223},
        {"white with a black south neighbour: 7/8", 6, 3, 223},
        {"black with a white north neighbour: 1/8", 6, 4, 32},
        {"white corner with two black neighbours: 6/8", 4, 3, 191},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Compared without a tolerance: none of the expected values lies close to a half, where
        // rounding could go either way.
        EXPECT_EQ(pixelAt(pixels, side, row.x, row.y), (Pixel{row.grey, row.grey, row.grey, 255}));
    }
}

TEST_F(SceneGPUTest, FrameTexturesOutsideTheDeviceLimitsAreRefused) {
    // Read from the device, since the limit differs between devices; the last refused row asks for
    // just one more.
    const std::uint32_t maximum = gpu->device()->limits().maxTextureDimension;
    const struct {
        const char *name;
        std::uint32_t width, height;
    } refused[] = {{"zero width", 0, 1}, {"zero height", 1, 0}, {"one past the maximum", maximum + 1, 1}};
    for (const auto &row : refused) {
        SCOPED_TRACE(row.name);
        try {
            (void)gpu->makeFrameTexture(row.width, row.height);
            // Reached only when the call returned. An exception of another type is not caught here
            // and fails the test by itself.
            ADD_FAILURE() << "no error";
        } catch (const BeachFailure &failure) {
            EXPECT_EQ(failure.description(), "Could not allocate a frame on the graphics device.");
        }
    }
    // The refusals must leave the shared object usable: an ordinary frame can still be made from
    // it.
    EXPECT_EQ(makeFrameImage(*gpu->makeFrameTexture(1, 1)).size(), QSize(1, 1));
}

TEST(SceneGPUPipelineCache, KeepsCompiledPipelinesAndIgnoresAFileItCannotUse) {
    veltrane::testing::TemporaryFolder folder;
    // The test does not make the "Caches" folder itself, so saving has to work without it being
    // there beforehand.
    const auto file = folder.path() / "Caches" / "PipelineCache";
    {
        // The block destroys this SceneGPU before the file is read, so the next one can take its
        // pipelines only from disk.
        SceneGPU first(VELTRANE_TEST_SHADER_LIBRARY, file);
        EXPECT_TRUE(first.savePipelineCache());
    }
    // Kept in memory as the good copy, because the rows below overwrite the file.
    const std::string written = veltrane::testing::readFile(file);
    {
        SceneGPU second(VELTRANE_TEST_SHADER_LIBRARY, file);
        const gpu::PipelineCacheIdentity identity = second.device()->pipelineCacheIdentity();
        // Decoding takes the device's identity as well as the bytes, so this shows that the saved
        // file suits a second SceneGPU on the same device, not just that something was written.
        EXPECT_TRUE(gpu::decodePipelineCacheFile(reinterpret_cast<const std::uint8_t *>(written.data()),
                                                 written.size(), identity));
    }
    const struct {
        const char *name;
        std::string bytes;
        // The end of the log message, after the file's path: a file with a good start but a wrong
        // length is told apart from one that is no cache at all.
        std::string logged;
    } rows[] = {
        {"cut short", written.substr(0, written.size() - 1), "truncated or extended"},
        {"not a cache", "#!/bin/sh\n", "not a pipeline cache"},
        {"empty", "", "not a pipeline cache"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        veltrane::testing::writeFile(file, row.bytes);
        // Capturing has to begin before the SceneGPU exists, or a message logged during its
        // construction would be missed.
        LogCapture log;
        SceneGPU gpu(VELTRANE_TEST_SHADER_LIBRARY, file);
        // An unusable cache costs only the stored work: the pipelines are still built.
        EXPECT_TRUE(gpu.sprites() && gpu.antialias());
        EXPECT_TRUE(log.contains("Veltrane gpu: pipeline cache " + file.string() + " ignored: " + row.logged));
        // The damaged file is replaced by a whole one.
        EXPECT_TRUE(gpu.savePipelineCache());
        const std::string replaced = veltrane::testing::readFile(file);
        EXPECT_TRUE(gpu::decodePipelineCacheFile(reinterpret_cast<const std::uint8_t *>(replaced.data()),
                                                 replaced.size(), gpu.device()->pipelineCacheIdentity()));
    }
}

TEST(WaterCaustics, JitterTableStartsWithTheKnownPoint) {
    const CausticsJitter jitter = causticsJitter();
    // The expected values carry eleven decimals, hence the tolerance.
    EXPECT_NEAR(jitter.x[0], 0.35480241710, 1e-11);
    EXPECT_NEAR(jitter.y[0], 0.42552677068, 1e-11);
    for (int k = 0; k < 100; ++k) {
        SCOPED_TRACE(k);
        // The range is 0.56 wide and centred on 0.5, with the lower end included and the upper end
        // not.
        EXPECT_GE(jitter.x[k], 0.22);
        EXPECT_LT(jitter.x[k], 0.78);
        EXPECT_GE(jitter.y[k], 0.22);
        EXPECT_LT(jitter.y[k], 0.78);
    }
}

TEST(WaterCaustics, MatchesAnIndependentComputationBitForBit) {
    // Worked out with a separate Python program over IEEE doubles and the C library's sin, exp and sqrt.
    const auto bytes = causticsBytes();
    // These bytes are in R, G, B, A order, unlike the frames above; pixelAt returns the four bytes
    // as they are stored.
    const struct {
        int x, y;
        std::array<int, 4> rgba;
    } rows[] = {
        {0, 0, {21, 47, 21, 255}},     {511, 511, {23, 38, 23, 255}}, {137, 42, {116, 0, 106, 255}},
        {300, 450, {27, 17, 19, 255}}, {255, 256, {20, 60, 14, 255}}, {64, 400, {69, 0, 46, 255}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.x << ", " << row.y);
        EXPECT_EQ(pixelAt(bytes, 512, row.x, row.y), row.rgba);
    }
    // The rows check six pixels; the sums take in all 512 × 512 = 262,144, so a change elsewhere
    // shows too. They amount to averages of about 93.9 red, 25.6 green and 84.1 blue.
    std::array<long, 3> sums{};
    for (std::size_t at = 0; at < bytes.size(); at += 4)
        for (int c = 0; c < 3; ++c)
            sums[c] += bytes[at + c];
    EXPECT_EQ(sums, (std::array<long, 3>{24623227, 6723692, 22049455}));
}

TEST(WaterCaustics, TheProgramCarriesTheTextureComputedNow) {
    // The build computes the texture once and embeds it: a stale or misplaced embedding differs here.
    const auto computed = causticsBytes();
    const auto embedded = causticsTexture();
    // Must stop the test on a mismatch: std::equal below is given no end for the second range and
    // would run past it if the embedded texture were longer.
    ASSERT_EQ(embedded.size(), computed.size());
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), computed.begin()));
}

TEST(WaterCaustics, WrapsWithoutASeam) {
    // The pixel one past the last column (row) is the continuation of column 511 (row 511); it must be
    // column 0 (row 0) again, up to the last bit of the sines (one unit of the truncated bytes).
    const CausticsJitter jitter = causticsJitter();
    const auto bytes = causticsBytes();
    for (int i = 0; i < causticsSize; ++i) {
        const auto pastRight = causticsPixel(jitter, causticsSize, i);
        const auto pastBottom = causticsPixel(jitter, i, causticsSize);
        for (int c = 0; c < 3; ++c) {
            // A row is 512 pixels of 4 bytes, 2048 in all, so i × 2048 is column 0 of row i, and i
            // × 4 on the other line is column i of row 0.
            EXPECT_NEAR(pastRight[c], bytes[std::size_t(i) * 2048 + c], 1) << "row " << i;
            EXPECT_NEAR(pastBottom[c], bytes[std::size_t(i) * 4 + c], 1) << "column " << i;
        }
    }
}

TEST(SceneGPUOnce, RemembersAFailureWithoutTryingAgain) {
    const struct {
        const char *name;
        // Builds the object or throws; it runs inside once.get(), not while the table of rows is
        // being filled.
        std::function<std::unique_ptr<SceneGPU>()> make;
        std::string expected;
    } rows[] = {
        {"no shader library", [] { return std::make_unique<SceneGPU>("/nonexistent/default.shaderlib"); },
         "The graphics device or the shared shaders are unavailable."},
        {"a library without the antialias fragment",
         [] {
             std::ifstream file(VELTRANE_TEST_SHADER_LIBRARY, std::ios::binary);
             auto functions = *gpu::parseShaderLibrary(
                 {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
             // Removes a single function from the real library, so the file still parses and only
             // the lookup of that name can fail.
             std::erase_if(functions, [](const auto &f) { return f.name == "edgeAntialiasFragment"; });
             // Local to the lambda, yet it outlives the construction in the return statement, so
             // the library file is still there when SceneGPU reads it.
             veltrane::testing::TemporaryFolder folder;
             const auto path = folder.path() / "default.shaderlib";
             const auto bytes = gpu::serializeShaderLibrary(functions);
             veltrane::testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
             return std::make_unique<SceneGPU>(path);
         },
         "Function “edgeAntialiasFragment” was not found in the shader library."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        int attempts = 0;
        SceneGPUOnce once([&] {
            ++attempts;
            return row.make();
        });
        EXPECT_EQ(veltrane::testing::failureText([&] { once.get(); }), row.expected);
        // The second read must fail with the same text, and the count below tells a remembered
        // failure from a repeated one, which would read the same.
        EXPECT_EQ(veltrane::testing::failureText([&] { once.get(); }), row.expected);
        EXPECT_EQ(attempts, 1);
    }
}

TEST(SceneGPUOnce, ConcurrentFirstReadsConstructOnce) {
    // Atomic because a faulty SceneGPUOnce could run the factory on several threads at once, and
    // the count must still be right then.
    std::atomic<int> attempts{0};
    SceneGPUOnce once([&] {
        ++attempts;
        return std::make_unique<SceneGPU>(VELTRANE_TEST_SHADER_LIBRARY);
    });
    // Sized before the threads start, so each writes only its own element and needs no lock.
    std::vector<SceneGPU *> seen(4, nullptr);
    std::vector<std::thread> readers;
    // `i` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and lives until the threads are joined.
    for (std::size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&, i] { seen[i] = &once.get(); });
    // Joining comes before the checks: only then are all the writes to `seen` finished and visible
    // here.
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(attempts, 1);
    for (SceneGPU *instance : seen)
        EXPECT_EQ(instance, seen.front());
    // The shared object is complete, too: its textures can be had after the threads are gone.
    EXPECT_TRUE(seen.front()->caustics() && seen.front()->sampleIcon());
}

} // namespace
