// The plug-in half of the scene interface, driven as the host drives it, with contents made in the test.

#include "SceneSDK/ScenePluginEntry.hpp"

#include "Veltrane/host/SceneGPU.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/Texture.hpp"

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// A complete state that decodes, with seed 1. Tests that need another state change the seed, which
// is enough to tell states apart.
const char *validState = R"({"theme":"probe","seed":1,"parameters":{},"size":[10,10],"scale":1,"insets":[0,0,0,0],)"
                         R"("source":"ambient","icons":[],"marks":false,"motion":"still"})";

// Counts what happens to the contents a test plug-in made.
struct Journal {
    // Contents write here even from their destructor, so a journal must outlive its plug-in. The
    // tests declare it first, which makes it the last to be destroyed.
    int made = 0, released = 0, applied = 0, encoded = 0;
};

class ProbeContent final : public SceneContent {
public:
    ProbeContent(const SceneState &state, Journal &journal) : state_(state), journal_(journal) { ++journal_.made; }
    ~ProbeContent() override { ++journal_.released; }
    const SceneState &state() const override { return state_; }
    void apply(const SceneState &state, double) override {
        // The call is counted before the state is judged, so refused calls count too. The throw
        // comes before the assignment, which is how a refused state leaves the old one in place.
        ++journal_.applied;
        // Seed 13 stands for a state that decodes well but that the content rejects. The
        // exception's text is what the plug-in's apply returns.
        if (state.seed == 13)
            throw BeachFailure("Thirteen is unlucky.");
        state_ = state;
    }
    void encode(double, gpu::RenderCommandEncoder &) override { ++journal_.encoded; }
    // Two moving things; nothing moves between equal times.
    std::optional<std::vector<VeltraneSceneRect>> changedRegion(double from, double to, std::size_t) const override {
        if (from == to)
            return std::vector<VeltraneSceneRect>{};
        return std::vector<VeltraneSceneRect>{{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.25f, 0.125f}};
    }

private:
    SceneState state_;
    Journal &journal_;
};

class ProbePlugin final : public ScenePluginEntry {
public:
    ProbePlugin(Journal &journal) : ScenePluginEntry(SceneResources()), journal_(journal) {}
    // Called by prepare once the state has decoded. The GPU objects are ignored because the probe
    // draws nothing.
    std::unique_ptr<SceneContent> makeContent(const SceneState &state, const SceneGPUObjects &) override {
        return std::make_unique<ProbeContent>(state, journal_);
    }

private:
    Journal &journal_;
};

// Overrides nothing.
class BarePlugin final : public ScenePluginEntry {
public:
    using ScenePluginEntry::ScenePluginEntry;
};

class ScenePluginEntryTest : public ::testing::Test {
protected:
    // One GPU serves the whole suite, so the device and shader library are set up once and not for
    // each test. It is deleted only after the last test, when no plug-in of these tests is left.
    static void SetUpTestSuite() { gpu = new SceneGPU(VELTRANE_TEST_SHADER_LIBRARY); }
    static void TearDownTestSuite() { delete gpu; }

    SceneGPUObjects objects() const { return {*gpu->device(), *gpu->queue(), *gpu->sprites(), *gpu->caustics()}; }

    // Runs `encode` on an open encoder of a real pass, then ends it.
    void encodeFrame(ScenePluginEntry &entry) {
        // A small cleared target is enough because no pixels are examined. The pass is ended and
        // committed here even if the plug-in drew nothing, and the wait keeps GPU work from
        // running on into the next step of a test.
        auto target = gpu->makeFrameTexture(4, 4);
        auto buffer = gpu->queue()->makeCommandBuffer();
        auto encoder = buffer->makeRenderCommandEncoder({target, gpu::LoadAction::clear, gpu::StoreAction::store, {}});
        entry.encode(0, *encoder);
        encoder->endEncoding();
        buffer->commit();
        buffer->waitUntilCompleted();
    }

    static SceneGPU *gpu;
};

// A static data member declared in the class needs this definition outside it. It stays null until
// the suite's set-up has run.
SceneGPU *ScenePluginEntryTest::gpu = nullptr;

SceneState stateWithSeed(std::uint32_t seed) {
    SceneState state = decodeSceneState(validState);
    state.seed = seed;
    return state;
}

} // namespace

// Without content, apply and encode succeed by doing nothing, and a failed prepare leaves the
// plug-in in that same condition. The broken bytes passed to apply prove it, because decoding them
// would return a message.
TEST_F(ScenePluginEntryTest, DoesNothingBeforeASuccessfulPrepare) {
    Journal journal;
    ProbePlugin plugin(journal);
    EXPECT_EQ(plugin.apply("not JSON at all", 1), std::nullopt) << "the bytes are not even read";
    encodeFrame(plugin);

    // A state without "marks" is refused with the decoder's message; still nothing to apply or draw.
    const auto message = plugin.prepare(R"({"theme":"probe"})", objects());
    // The message is dereferenced on the next line, so the test must stop if the state was
    // accepted.
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("missing key"), std::string::npos) << *message;
    EXPECT_EQ(plugin.apply("not JSON at all", 1), std::nullopt);
    encodeFrame(plugin);
    EXPECT_EQ(journal.made, 0);
    EXPECT_EQ(journal.encoded, 0);
}

// Follows one plug-in through its life: prepare, an accepted state, two kinds of refusal, then a
// second prepare. An empty optional means success throughout, and a string is the message for the
// host.
TEST_F(ScenePluginEntryTest, PreparesAppliesAndReplacesItsContent) {
    Journal journal;
    ProbePlugin plugin(journal);
    ASSERT_EQ(plugin.prepare(validState, objects()), std::nullopt);
    EXPECT_EQ(plugin.content()->state().seed, 1u);

    // The state travels as bytes, as it does from a host, so this also checks that the seed
    // survives encoding and decoding.
    EXPECT_EQ(plugin.apply(encodeSceneState(stateWithSeed(5)), 1), std::nullopt);
    EXPECT_EQ(plugin.content()->state().seed, 5u);
    // A refused state: the content's message, and the content stays and still draws.
    EXPECT_EQ(plugin.apply(encodeSceneState(stateWithSeed(13)), 1), "Thirteen is unlucky.");
    EXPECT_EQ(plugin.content()->state().seed, 5u);
    encodeFrame(plugin);
    EXPECT_EQ(journal.encoded, 1);
    // Bytes that do not decode give the decoder's message and change nothing.
    EXPECT_TRUE(plugin.apply("{", 1));
    EXPECT_EQ(plugin.content()->state().seed, 5u);

    // A second prepare replaces the content; the first is released.
    ASSERT_EQ(plugin.prepare(encodeSceneState(stateWithSeed(8)), objects()), std::nullopt);
    // Two made and one released means the old content went away at once, without waiting for the
    // plug-in to be destroyed.
    EXPECT_EQ(journal.made, 2);
    EXPECT_EQ(journal.released, 1);
    EXPECT_EQ(plugin.content()->state().seed, 8u);
}

TEST_F(ScenePluginEntryTest, APlugInWithoutContentSaysSo) {
    BarePlugin plugin{SceneResources()};
    // The state is valid and the GPU is given, so the absence of a makeContent of its own is the
    // one reason left to refuse.
    EXPECT_EQ(plugin.prepare(validState, objects()), "The plug-in has no renderer.");
}

TEST_F(ScenePluginEntryTest, TheExportedTableReturnsMessagesAndFreesThem) {
    // Through the C table, as the host calls it.
    const VeltraneSceneV1 *table = detail::sceneTable<BarePlugin>();
    EXPECT_EQ(table->abiVersion, VELTRANE_SCENE_ABI_VERSION);
    EXPECT_EQ(table->size, sizeof(VeltraneSceneV1));
    // A null resources pointer is allowed and still yields a scene.
    VeltraneScene *scene = table->makeRenderer(nullptr);
    ASSERT_NE(scene, nullptr);
    const std::string bytes = validState;
    VeltraneSceneGPU objects{};
    // The size tells the plug-in which fields it may read. Left at 0, all of them would count as
    // absent and prepare would report that it was given no GPU.
    objects.size = sizeof objects;
    // The C struct carries opaque pointers, so the C++ objects are passed by address. The suite's
    // GPU goes on owning them.
    objects.device = reinterpret_cast<VeltraneGpuDevice *>(gpu->device().get());
    objects.queue = reinterpret_cast<VeltraneGpuCommandQueue *>(gpu->queue().get());
    objects.spritePipeline = reinterpret_cast<VeltraneGpuRenderPipelineState *>(gpu->sprites().get());
    objects.caustics = reinterpret_cast<VeltraneGpuTexture *>(gpu->caustics().get());
    char *message = table->prepare(scene, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &objects);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "The plug-in has no renderer.");
    // The caller owns the returned message and hands it back through the table, so that it is
    // freed by the side that allocated it.
    table->freeString(message);
    // Prepare failed, so there is still no content and apply returns null, meaning no error,
    // without touching the null bytes.
    EXPECT_EQ(table->apply(scene, nullptr, 0, 0), nullptr);
    table->destroy(scene);
}

TEST_F(ScenePluginEntryTest, TheChangedRegionCrossesTheTableOrSaysEverything) {
    Journal journal;
    // The table makes the plug-in from its resources alone, so the journal cannot be a constructor
    // argument and starts as a null pointer to be filled in later.
    struct Plugin final : ScenePluginEntry {
        Journal *journal = nullptr;
        Plugin(SceneResources resources) : ScenePluginEntry(resources) {}
        std::unique_ptr<SceneContent> makeContent(const SceneState &state, const SceneGPUObjects &) override {
            return std::make_unique<ProbeContent>(state, *journal);
        }
    };
    const VeltraneSceneV1 *table = detail::sceneTable<Plugin>();
    VeltraneScene *scene = table->makeRenderer(nullptr);
    ASSERT_NE(scene, nullptr);
    // The handle is the plug-in's own address, which lets the test reach the object behind it. The
    // journal must be set before prepare, because makeContent dereferences it.
    reinterpret_cast<Plugin *>(scene)->journal = &journal;
    VeltraneSceneRect rects[2]{};
    // Nothing is known of a scene that was never prepared.
    EXPECT_EQ(table->changedRegion(scene, 0, 1, rects, 2), VELTRANE_SCENE_REGION_EVERYTHING);

    const std::string bytes = validState;
    VeltraneSceneGPU gpuObjects{sizeof gpuObjects, reinterpret_cast<VeltraneGpuDevice *>(gpu->device().get()),
                                reinterpret_cast<VeltraneGpuCommandQueue *>(gpu->queue().get()),
                                reinterpret_cast<VeltraneGpuRenderPipelineState *>(gpu->sprites().get()),
                                reinterpret_cast<VeltraneGpuTexture *>(gpu->caustics().get())};
    // Here null is success. From now on there is content, so changedRegion can answer with its
    // rectangles.
    ASSERT_EQ(table->prepare(scene, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &gpuObjects),
              nullptr);
    struct Row {
        const char *name;
        double from, to;
        // The result is a count of rectangles or the special value for everything. With two
        // rectangles and room for one the answer is everything, since a cut-off list would leave a
        // changed part undrawn.
        uint32_t capacity, expected;
    } rows[] = {
        {"two rectangles fit", 0, 1, 2, 2},
        {"equal times change nothing", 1, 1, 2, 0},
        {"more rectangles than room", 0, 1, 1, VELTRANE_SCENE_REGION_EVERYTHING},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(table->changedRegion(scene, row.from, row.to, rects, row.capacity), row.expected);
    }
    // The second rectangle can only come from the first row: the second row reports none, and the
    // third has no room for it. Its values show that the order and the fields survive the
    // crossing.
    EXPECT_FLOAT_EQ(rects[1].x, 0.5f);
    EXPECT_FLOAT_EQ(rects[1].height, 0.125f);
    table->destroy(scene);
}

TEST_F(ScenePluginEntryTest, HostStructsAreReadOnlyAsFarAsTheirSize) {
    // What a host of another build hands over: a field beyond the host's size is absent, never read.
    static const std::string shader = "spirv";
    VeltraneSceneResources resources{};
    resources.context = nullptr;
    resources.bytes = [](void *, const char *, size_t *length) -> const uint8_t * {
        *length = shader.size();
        return reinterpret_cast<const uint8_t *>(shader.data());
    };
    resources.cacheFolder = "/caches/Scenes/bare";
    VeltraneSceneGPU objects{};
    // All pointers are filled in and stay valid in every row. A field read in spite of too small a
    // size would thus give a working value and break the expectation, where a null could have
    // hidden the mistake.
    objects.device = reinterpret_cast<VeltraneGpuDevice *>(gpu->device().get());
    objects.queue = reinterpret_cast<VeltraneGpuCommandQueue *>(gpu->queue().get());
    objects.spritePipeline = reinterpret_cast<VeltraneGpuRenderPipelineState *>(gpu->sprites().get());
    objects.caustics = reinterpret_cast<VeltraneGpuTexture *>(gpu->caustics().get());
    const VeltraneSceneV1 *table = detail::sceneTable<BarePlugin>();
    VeltraneScene *scene = table->makeRenderer(nullptr);
    ASSERT_NE(scene, nullptr);
    // A size equal to a field's offset ends just before that field. With the offset of cacheFolder
    // the bytes callback is still present and the folder is not; with the offset of caustics the
    // device and queue are covered, but the set is incomplete and counts as no GPU.
    struct Row {
        const char *name;
        std::uint32_t resourcesSize, gpuSize;
        bool hasResource, hasCacheFolder;
        const char *prepared;
    } rows[] = {
        {"this build's sizes", sizeof resources, sizeof objects, true, true, "The plug-in has no renderer."},
        {"a host from before the cache folder", offsetof(VeltraneSceneResources, cacheFolder), sizeof objects, true,
         false, "The plug-in has no renderer."},
        {"sizes without the resources' bytes and the GPU's caustics", offsetof(VeltraneSceneResources, bytes),
         offsetof(VeltraneSceneGPU, caustics), false, false, "The scene was given no GPU."},
        {"size 0", 0, 0, false, false, "The scene was given no GPU."},
    };
    const std::string state = validState;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        resources.size = row.resourcesSize;
        objects.size = row.gpuSize;
        // The resources are wrapped afresh in each row, after the size was set. An absent callback
        // gives an empty result and is not called.
        EXPECT_EQ(SceneResources(&resources).bytes("Shaders.shaderlib").has_value(), row.hasResource);
        EXPECT_EQ(SceneResources(&resources).cacheFolder(),
                  row.hasCacheFolder ? std::optional<std::filesystem::path>("/caches/Scenes/bare") : std::nullopt);
        // The same scene is prepared again in each row. Each attempt fails, so no content carries
        // over from one row to the next.
        char *message = table->prepare(scene, reinterpret_cast<const uint8_t *>(state.data()), state.size(), &objects);
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, row.prepared);
        // Each row receives a message of its own and has to release it before the next call.
        table->freeString(message);
    }
    table->destroy(scene);
}
