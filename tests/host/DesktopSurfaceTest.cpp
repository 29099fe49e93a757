// The desktop window and the Qt Quick view on a real X server (Xvfb) with the colour scene on the default
// GPU device: the window's marks are read back through X11, and what reaches the screen is read back from
// the root window. Screenshots go to build/test-artifacts/.

#include "Veltrane/host/DesktopSurface.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "Veltrane/host/SceneView.hpp"
#include "platform/x11/DesktopLayer.hpp"
#include "platform/x11/DesktopWindow.hpp"
#include "tests/host/ColourSceneFixture.hpp"
#include "tests/host/RegionSceneFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Before the test application starts: the real X11 platform, and Qt Quick drawn in software.
const bool platformChosen = [] {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    return true;
}();

xcb_connection_t *qtConnection() {
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

QImage screenImage() {
    const x11::ScreenImage screen = x11::captureScreen(qtConnection());
    return QImage(screen.bgrx.data(), int(screen.width), int(screen.height), int(screen.width) * 4,
                  QImage::Format_RGB32)
        .copy();
}

void saveArtifact(const QImage &image, const std::string &name) {
    const fs::path folder = VELTRANE_TEST_ARTIFACTS;
    fs::create_directories(folder);
    image.save(QString::fromStdString((folder / name).string()));
}

// How long a busy machine may take to show something; a passing test waits far less.
constexpr auto patience = std::chrono::seconds(30);

// The still clock's 0.7 s.
constexpr std::uint32_t seed = 40 + 256 * 90;
const QRgb sceneColour = colourOf(seed, 0.7);

class DesktopSurfaceTest : public ColourSceneTest {
protected:
    void SetUp() override {
        ColourSceneTest::SetUp();
        ASSERT_NE(qtConnection(), nullptr) << "these tests need an X server";
    }

    static std::unique_ptr<SceneRenderer> makeRenderer() {
        SceneRenderer::Environment environment;
        environment.makeScene = [](const SceneState &state, const std::optional<ScenePlugin> &plugin) {
            return std::make_unique<MetalScene>(state, plugin, loader, gpu);
        };
        return std::make_unique<SceneRenderer>(std::nullopt, environment);
    }

    static SceneState colourState(QSize size) {
        SceneState state = veltrane::testing::colourState(seed);
        state.size = {double(size.width()), double(size.height())};
        return state;
    }

    static bool drawn(const SceneRenderer &renderer) {
        return renderer.hasFrame() && !renderer.needsFrame() && renderer.framesInFlight() == 0;
    }

};

} // namespace

TEST_F(DesktopSurfaceTest, IsMarkedAsTheDesktopWindowOverTheFirstScreen) {
    const QRect frame = QGuiApplication::primaryScreen()->geometry();
    DesktopSurface surface(frame);
    EXPECT_TRUE(surface.isMarked());
    surface.show();
    ASSERT_TRUE(runEventsUntil([&] { return surface.isExposed(); }, patience));
    EXPECT_EQ(surface.geometry(), frame);

    // Read back as a window manager reads them, after the window was mapped.
    const x11::DesktopWindowMarks marks = x11::readDesktopWindowMarks(qtConnection(), std::uint32_t(surface.winId()));
    EXPECT_EQ(marks.types, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DESKTOP"});
    for (const char *state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(std::find(marks.states.begin(), marks.states.end(), state), marks.states.end()) << state;
    }
    EXPECT_EQ(marks.desktop, 0xFFFFFFFFu) << "on every desktop";
    EXPECT_EQ(marks.acceptsFocus, false);
    EXPECT_EQ(marks.inputRectangles, 0u) << "clicks pass through";
}

TEST_F(DesktopSurfaceTest, ShowsTheScenesPictureOnTheScreenAndBlackWithoutOne) {
    const QRect frame = QGuiApplication::primaryScreen()->geometry();
    DesktopSurface surface(frame);
    auto renderer = makeRenderer();
    surface.addRenderer(renderer.get());
    surface.show();
    renderer->update(colourState(frame.size()));
    ASSERT_TRUE(runEventsUntil([&] { return drawn(*renderer); }, patience));

    QImage screen;
    const bool shown = runEventsUntil(
        [&] {
            screen = screenImage();
            return !screen.isNull() && screen.pixel(0, 0) == sceneColour &&
                   screen.pixel(frame.width() - 1, frame.height() - 1) == sceneColour;
        },
        patience);
    saveArtifact(screen, "desktop-surface-colour-scene.png");
    ASSERT_TRUE(shown) << "see build/test-artifacts/desktop-surface-colour-scene.png";
    EXPECT_EQ(screen.pixel(frame.center()), sceneColour);

    // A closed renderer leaves the window, which is black again.
    renderer->close();
    EXPECT_TRUE(surface.renderers().empty());
    EXPECT_TRUE(runEventsUntil(
        [&] {
            screen = screenImage();
            return !screen.isNull() && screen.pixel(frame.center()) == qRgb(0, 0, 0);
        },
        patience));
}

TEST_F(DesktopSurfaceTest, SendsTheScreenOnlyThePixelsThatChanged) {
    const QRect frame = QGuiApplication::primaryScreen()->geometry();
    // Two close greys in turn, every frame; the scene says only the top-left quarter changes.
    regionScene = {};
    regionScene.gpu = gpu;
    regionScene.inTurn = true;
    const QRgb greys[] = {qRgb(100, 100, 100), qRgb(100, 100, 110)};
    regionScene.addColour(0, greys[0]);
    regionScene.addColour(1, greys[1]);
    regionScene.region = {{0, 0, 0.5f, 0.5f}};
    const VeltraneSceneV1 table = regionTable(true);
    SceneRenderer::Environment environment;
    environment.makeScene = [&table](const SceneState &state, const std::optional<ScenePlugin> &) {
        return makeRegionScene(state, table, loader, gpu);
    };
    SceneRenderer renderer(std::nullopt, environment);
    int pictures = 0;
    QObject::connect(&renderer, &SceneRenderer::pictureChanged, [&pictures] { ++pictures; });
    DesktopSurface surface(frame);
    surface.addRenderer(&renderer);
    surface.show();
    SceneState state = colourState(frame.size());
    state.motion = MotionPolicy::animate;
    renderer.update(state);
    const auto grey = [&](QRgb pixel) { return pixel == greys[0] || pixel == greys[1]; };
    QImage screen;
    ASSERT_TRUE(runEventsUntil(
        [&] {
            screen = screenImage();
            return !screen.isNull() && grey(screen.pixel(frame.center()));
        },
        patience));

    // Whole repaints the window still owes (its first exposure) are done before what is measured.
    const int shownAt = pictures;
    ASSERT_TRUE(runEventsUntil([&] { return pictures >= shownAt + 3; }, patience));
    runEventsFor(std::chrono::milliseconds(300));

    // Another client paints the whole window red, unknown to Qt: only the changed quarter is drawn over it.
    // A whole repaint the window may still owe (a pacing change, a late exposure, a frame read whole after
    // one a loaded machine dropped) can cover the red, so the paint is tried again, a few times on a busy
    // machine; a window that sends everything every frame never keeps the red.
    xcb_connection_t *connection = qtConnection();
    const std::uint32_t window = std::uint32_t(surface.winId()), red = 0xff0000;
    const QPoint outsides[] = {QPoint(frame.width() / 2 + 2, 10), QPoint(10, frame.height() / 2 + 2),
                               QPoint(frame.width() * 3 / 4, frame.height() * 3 / 4)};
    const auto keptRed = [&] {
        for (const QPoint outside : outsides)
            if (screen.pixel(outside) != qRgb(255, 0, 0))
                return false;
        return true;
    };
    for (int attempt = 0; attempt < 8 && (attempt == 0 || !keptRed()); ++attempt) {
        const xcb_gcontext_t context = xcb_generate_id(connection);
        xcb_create_gc(connection, context, window, XCB_GC_FOREGROUND, &red);
        const xcb_rectangle_t whole{0, 0, std::uint16_t(frame.width()), std::uint16_t(frame.height())};
        xcb_poly_fill_rectangle(connection, window, context, 1, &whole);
        xcb_free_gc(connection, context);
        xcb_flush(connection);
        const int before = pictures;
        ASSERT_TRUE(runEventsUntil([&] { return pictures >= before + 4; }, patience));
        runEventsFor(std::chrono::milliseconds(200));
        screen = screenImage();
    }
    saveArtifact(screen, "desktop-surface-changed-quarter.png");
    EXPECT_TRUE(grey(screen.pixel(frame.width() / 4, frame.height() / 4))) << "the changed quarter is drawn";
    EXPECT_TRUE(grey(screen.pixel(frame.width() / 2, frame.height() / 2))) << "one pixel beyond it, for the antialias";
    for (const QPoint outside : outsides)
        EXPECT_EQ(screen.pixel(outside), qRgb(255, 0, 0)) << outside.x() << "," << outside.y() << " was sent again";
    renderer.close();
}

TEST_F(DesktopSurfaceTest, ARendererSeesTheWindowOnlyWhileItIsNotCovered) {
    const QRect frame = QGuiApplication::primaryScreen()->geometry();
    DesktopSurface surface(frame);
    auto renderer = makeRenderer();
    surface.addRenderer(renderer.get());
    EXPECT_FALSE(renderer->presence().seen()) << "not shown yet";
    surface.show();
    ASSERT_TRUE(runEventsUntil([&] { return renderer->presence().seen(); }, patience));

    // Without a window manager, a window mapped later lies above the desktop window.
    QRasterWindow cover;
    cover.setGeometry(frame);
    cover.show();
    EXPECT_TRUE(runEventsUntil([&] { return !renderer->presence().seen(); }, patience)) << "fully obscured";
    cover.hide();
    EXPECT_TRUE(runEventsUntil([&] { return renderer->presence().seen(); }, patience));

    // A renderer that outlives its window no longer draws for it.
    auto outlived = makeRenderer();
    {
        DesktopSurface gone(frame);
        gone.addRenderer(outlived.get());
        gone.show();
        ASSERT_TRUE(runEventsUntil([&] { return outlived->presence().seen(); }, patience));
    }
    EXPECT_FALSE(outlived->presence().seen());
}

TEST_F(DesktopSurfaceTest, SceneViewShowsItsRenderersPicture) {
    auto renderer = makeRenderer();
    SceneView::registerQmlType();
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("testRenderer", renderer.get());
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Veltrane.Host\nSceneView { width: 128; height: 96; renderer: testRenderer }",
                      QUrl());
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    auto &view = *qobject_cast<SceneView *>(made.get());
    EXPECT_EQ(view.renderer(), renderer.get());

    QQuickWindow window;
    window.resize(128, 96);
    view.setParentItem(window.contentItem());
    EXPECT_FALSE(renderer->presence().seen());
    window.show();
    ASSERT_TRUE(runEventsUntil([&] { return renderer->presence().seen(); }, patience));
    renderer->update(colourState(QSize(64, 48))); // scaled up to the view's bounds
    ASSERT_TRUE(runEventsUntil([&] { return drawn(*renderer); }, patience));

    QImage grabbed;
    const bool shown = runEventsUntil(
        [&] {
            grabbed = window.grabWindow();
            return !grabbed.isNull() && grabbed.pixel(64, 48) == sceneColour;
        },
        patience);
    saveArtifact(grabbed, "scene-view-colour-scene.png");
    EXPECT_TRUE(shown) << "see build/test-artifacts/scene-view-colour-scene.png";

    // Another view takes the renderer; a closed renderer leaves its view.
    SceneView other(window.contentItem());
    other.setRenderer(renderer.get());
    EXPECT_EQ(view.renderer(), nullptr);
    EXPECT_EQ(other.renderer(), renderer.get());
    EXPECT_FALSE(renderer->presence().seen()) << "the other view has no size";
    renderer->close();
    EXPECT_EQ(other.renderer(), nullptr);
}

namespace {

TEST(DesktopSurfaceLayering, StandsBelowOnlyASeeThroughCompositedIconWindow) {
    struct Case {
        const char *name;
        std::optional<std::uint8_t> iconDepth; // absent: no icon program's window
        bool composited;
        DesktopSurface::Layering expected;
    };
    const Case cases[] = {
        {"no icon program", std::nullopt, true, DesktopSurface::Layering::alone},
        {"alpha channel, composited", 32, true, DesktopSurface::Layering::below},
        {"alpha channel, no compositor: drawn opaque", 32, false, DesktopSurface::Layering::above},
        {"opaque, composited", 24, true, DesktopSurface::Layering::above},
        {"opaque, no compositor", 24, false, DesktopSurface::Layering::above},
    };
    for (const Case &c : cases) {
        x11::DesktopLayerFacts facts;
        if (c.iconDepth)
            facts.iconWindow = x11::IconWindow{7, *c.iconDepth, "Files"};
        facts.composited = c.composited;
        EXPECT_EQ(DesktopSurface::layeringFor(facts), c.expected) << c.name;
    }
}

} // namespace
