// Export jobs drawn by the scene host on the default device (lavapipe in CI) with the colour scene
// (tests/fixtures/colour-scene), whose colour tells the seed and the scene time a frame was drawn at:
// red 40 and green 90 from the seed, blue = scene time × 100 (mod 256).

#include "Veltrane/export/ExportSession.hpp"

#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "platform/log/Log.hpp"
#include "platform/media/MoviePlayer.hpp"
#include "platform/async/SharedCompletion.hpp"
#include "Veltrane/export/ExportSheetModel.hpp"
#include "Veltrane/host/SceneView.hpp"
#include "tests/export/ExportFakes.hpp"
#include "tests/export/SheetFakes.hpp"
#include "tests/platform/media/MediaTesting.hpp"
#include "tests/store/SceneBundleFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Motion is set to animate so that a test can tell when the session has replaced it with still.
SceneState colourState() {
    SceneState state;
    state.theme = Theme{"colour"};
    // 40 + 256 × 90 = 23080: the low byte gives the red the tests expect, the next byte the green.
    state.seed = 40 + 256 * 90;
    state.size = {64, 48};
    state.scale = 1;
    state.source = GeometrySource::ambient;
    state.motion = MotionPolicy::animate;
    return state;
}

// Blue of the colour scene at scene time t, worked out by hand: round(t × 100) mod 256.
int blueAt(double time) { return int(std::lround(time * 100)) % 256; }

// The tolerance is 0 where pixels come straight from a PNG or from the renderer, and 3 where they
// went through the movie's lossy coding.
void expectColour(std::array<int, 3> seen, std::array<int, 3> expected, int tolerance) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(seen[c], expected[c], tolerance) << "channel " << c;
}

std::array<int, 3> rgbAt(const QImage &image, int x, int y) {
    const QRgb pixel = image.pixel(x, y);
    return {qRed(pixel), qGreen(pixel), qBlue(pixel)};
}

// Kept for a look by eye under build/test-artifacts/export.
void keep(const fs::path &file, const std::string &name) {
    // The folder is made on first use. A plain copy_file fails when the target exists, so a second
    // run needs overwrite_existing to replace the earlier artifact.
    const fs::path folder = fs::path(VELTRANE_TEST_ARTIFACTS) / "export";
    fs::create_directories(folder);
    fs::copy_file(file, folder / name, fs::copy_options::overwrite_existing);
}

class ExportRenderingTest : public ::testing::Test {
protected:
    // The device, the store and the loader are made once and shared by the tests of this suite;
    // each test gets its own home and session.
    static void SetUpTestSuite() {
        gpu = new SceneGPU(VELTRANE_TEST_SHADER_LIBRARY);
        folder = new TemporaryFolder;
        const fs::path signing = VELTRANE_TEST_SIGNING_DIR;
        const SigningTeam development{TeamCertificate::decode(readFile(signing / "development.cert")),
                                      PrivateKey::readFile(signing / "team.key")};
        SigningAuthority unused;
        SigningTrust trust = makeApplication(folder->path() / "Veltrane.app", unused, &development);
        // The built-in anchor replaces the one makeApplication left in the trust. This has to
        // happen before the trust is passed to ScenePluginFiles below.
        trust.anchor = builtInAnchor();
        store = new ScenePlugins(folder->path() / "ProScenes", fs::path(VELTRANE_TEST_COLOUR_SCENES), false,
                                 std::make_shared<ScenePluginFiles>(trust));
        loader = new SceneLoader(*store);
    }
    // The loader was built over the store, and the store's paths lie in the folder, so the loader
    // goes first and the folder last.
    static void TearDownTestSuite() {
        delete loader;
        delete store;
        delete gpu;
        delete folder;
    }

    ExportRenderingTest() {
        session = std::make_unique<ExportSession>(services());
    }

    // Each call returns a fresh set, so a test can replace single services, such as the job's body
    // or the save panel, and build a session of its own without touching the fixture's.
    static ExportSession::Services services() {
        ExportSession::Services services;
        services.canvas = SceneCanvas::factory(loader, gpu);
        // The preview is a real scene renderer over the same loader and device.
        services.preview = [] {
            SceneRenderer::Environment environment;
            environment.makeScene = [](const SceneState &state, const std::optional<ScenePlugin> &plugin) {
                return std::make_unique<MetalScene>(state, plugin, loader, gpu);
            };
            return new SceneRenderer(std::nullopt, environment);
        };
        return services;
    }

    // This ends on failure as well as success, since both clear the job. Callers therefore check
    // file() next and print failed() when it is missing.
    bool finish() { return runEventsUntil([&] { return !session->job(); }, std::chrono::seconds(120)); }

    // Declared before the session, so it is destroyed after it: the session's staged files live
    // under this home and its destructor may still remove some.
    TemporaryHome home;
    std::unique_ptr<ExportSession> session;
    static SceneGPU *gpu;
    static TemporaryFolder *folder;
    static ScenePlugins *store;
    static SceneLoader *loader;
};

SceneGPU *ExportRenderingTest::gpu = nullptr;
TemporaryFolder *ExportRenderingTest::folder = nullptr;
ScenePlugins *ExportRenderingTest::store = nullptr;
SceneLoader *ExportRenderingTest::loader = nullptr;

} // namespace

TEST_F(ExportRenderingTest, TheStillShowsTheSceneAtItsFirstMoment) {
    // 64 × 48 points at scale 2: far inside the still's budget, so the display's scale decides.
    session->start(colourState(), ExportFormat::png, 2);
    ASSERT_TRUE(finish());
    ASSERT_TRUE(session->file()) << "failed: " << session->failed();
    EXPECT_EQ(session->file()->extension(), ".png");
    EXPECT_FALSE(session->player());
    const QImage image(QString::fromStdString(session->file()->string()));
    ASSERT_EQ(image.size(), QSize(128, 96));
    // The centre of the 128 × 96 image. blueAt(0.7) is round(70) = 70, and PNG loses nothing, so
    // the match must be exact.
    expectColour(rgbAt(image, 64, 48), {40, 90, blueAt(0.7)}, 0);
    keep(*session->file(), "still.png");
}

// The latch and the job are parameters and so live in the coroutine's frame. Were the lambda that
// calls this a coroutine itself, its captures would belong to the lambda object and could be gone
// when the wait resumes.
QCoro::Task<> waitForRelease(async::SharedCompletion<> *release, ExportJob job) {
    auto waiting = release->wait(job.token);
    co_await waiting;
}

TEST_F(ExportRenderingTest, ThePreviewStandsAtTheFirstMomentWhileTheJobRuns) {
    // Nothing completes this latch, so the job runs until the reset below. It is declared before
    // the session that waits on it and so outlives it.
    async::SharedCompletion<> release;
    ExportSession::Services held = services();
    held.body = [&release](ExportJob job) { return waitForRelease(&release, std::move(job)); };
    ExportSession waiting(held);
    SceneState state = colourState();
    state.motion = MotionPolicy::animate;
    waiting.start(state, ExportFormat::mp4, 1);
    // A QPointer turns null when the renderer is deleted, which lets the predicate and the last
    // check below look at it without touching a dead object.
    QPointer<SceneRenderer> preview = qobject_cast<SceneRenderer *>(waiting.renderer());
    ASSERT_TRUE(preview);
    ASSERT_TRUE(preview->latest());
    EXPECT_EQ(preview->latest()->motion, MotionPolicy::still);
    ASSERT_TRUE(runEventsUntil([&] { return preview && preview->hasFrame(); }, std::chrono::seconds(30)));
    expectColour(rgbAt(preview->picture(), 10, 10), {40, 90, blueAt(0.7)}, 0);
    waiting.reset();
    // Either outcome is fine: the renderer may be deleted already, or closed and waiting for its
    // deletion.
    EXPECT_TRUE(preview.isNull() || preview->isClosed());
}

TEST_F(ExportRenderingTest, TheMovieRunsTwelveSecondsFromTheFirstMoment) {
    // Records the order of the two signals: whoever reacts to the file must find the player
    // already set.
    std::vector<std::string> order;
    QObject::connect(session.get(), &ExportSession::playerChanged, [&] { order.push_back("player"); });
    QObject::connect(session.get(), &ExportSession::fileChanged, [&] { order.push_back("file"); });
    session->start(colourState(), ExportFormat::mp4, 1);
    ASSERT_TRUE(finish());
    ASSERT_TRUE(session->file()) << "failed: " << session->failed();
    EXPECT_EQ(order, (std::vector<std::string>{"player", "file"}));
    keep(*session->file(), "movie.mp4");

    const MovieFacts facts = readMovie(*session->file());
    // 12 seconds at 24 frames a second make 288 frames.
    EXPECT_EQ(facts.frames, 288);
    EXPECT_EQ(facts.width, 64);
    EXPECT_EQ(facts.height, 48);
    EXPECT_DOUBLE_EQ(facts.seconds, 12.0);
    ASSERT_EQ(facts.centres.size(), 288u);
    {
        SCOPED_TRACE("frame 0 at 0.7 s");
        expectColour(facts.centres[0], {40, 90, blueAt(0.7)}, 3);
    }
    // Every frame in its place: drawn at its own time and read from its own slot, not a neighbour's.
    for (int n = 1; n < 288; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n) + " at n/24 + 0.7 s");
        // Blue moves 100 ÷ 24, about 4.17, per frame, so neighbours differ by 4 or 5 after
        // rounding and a neighbour's exact colour falls outside the tolerance of 3. Frame 100, for
        // example, is drawn at 4.867 s: 487 mod 256 = 231.
        expectColour(facts.centres[std::size_t(n)], {40, 90, blueAt(n / 24.0 + 0.7)}, 3);
    }
    // The player opens on the first frame, turned back into RGB the same way.
    ASSERT_TRUE(session->player());
    EXPECT_FALSE(session->player()->playing());
    const QImage first = session->player()->frame();
    ASSERT_EQ(first.size(), QSize(64, 48));
    expectColour(rgbAt(first, 32, 24), {40, 90, blueAt(0.7)}, 3);
    // QImage::save makes no folders; keep() above has already created this one.
    first.save(QString::fromStdString((fs::path(VELTRANE_TEST_ARTIFACTS) / "export" / "movie-first-frame.png").string()));
}

TEST_F(ExportRenderingTest, AnUninstalledSceneFailsTheJobAtOnce) {
    LogCapture log;
    SceneState missing = colourState();
    missing.theme = Theme{"missing"};
    session->start(missing, ExportFormat::mp4, 1);
    // No events have run since start, so the failure must have come from within the call itself.
    EXPECT_FALSE(session->job()) << "failed within start";
    EXPECT_TRUE(session->failed());
    runEventsFor(std::chrono::milliseconds(100)); // the closed preview reports nothing later
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Veltrane export: This scene is not installed."});
    // is_empty throws when the folder does not exist, so this also shows that the staging folder
    // was prepared and the job's own folder removed from it.
    EXPECT_TRUE(fs::is_empty(ExportSession::stagingDirectory()));
    EXPECT_FALSE(session->file());
}

TEST_F(ExportRenderingTest, TheSheetSavesTheStillItRendered) {
    // Qt Quick Controls takes its style when its QML is first loaded, so the style is set, and the
    // types are registered, before the component is created.
    QQuickStyle::setStyle("Fusion");
    SceneView::registerQmlType();
    ExportSheetModel::registerQmlTypes();
    auto panels = std::make_shared<PanelLog>();
    ExportSession::Services withPanel = services();
    withPanel.savePanel = [panels] { return new FakeSavePanel(panels); };
    withPanel.activeScreen = [] { return nullptr; };
    ExportSession saving(withPanel);
    FakeSheetSource source(saving);
    source.state = colourState();
    ExportSheetModel model(&source, ExportFormat::png);
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl("qrc:/Veltrane/Export/ExportSheet.qml"));
    std::unique_ptr<QObject> sheet(component.createWithInitialProperties({{"sheet", QVariant::fromValue(&model)}}));
    ASSERT_TRUE(sheet) << component.errorString().toStdString();
    // A failed ASSERT leaves only this lambda, not the test, but it does keep invokeMethod from
    // being reached with a null item. The click is the button's signal, emitted without a pointer
    // event.
    const auto press = [&](const char *button) {
        auto *item = sheet->findChild<QQuickItem *>(button);
        ASSERT_TRUE(item && item->isVisible()) << button;
        QMetaObject::invokeMethod(item, "clicked");
    };

    press("primaryButton"); // Create Preview
    ASSERT_TRUE(runEventsUntil([&] { return !saving.job(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(saving.file()) << "failed: " << saving.failed();
    press("saveButton");
    // An ASSERT, because front() below is undefined on an empty list.
    ASSERT_EQ(panels->open.size(), 1u);
    const fs::path target = home.path() / "Saved.png";
    panels->open.front()->answer(target);
    // The answer only starts the copy; the target is complete once pendingSave clears.
    ASSERT_TRUE(runEventsUntil([&] { return !saving.pendingSave(); }));
    EXPECT_EQ(readFile(target), readFile(*saving.file()));
    EXPECT_FALSE(saving.actionFailed());
    // The QML goes before the session is reset, so no binding reacts to the reset.
    sheet.reset();
    saving.reset();
}
