// Frames of the signed Beach bundle rendered on the default device through the host path the application
// uses (verified bundle, code loaded from verified bytes, the shared sprite pipeline, the antialias pass).
// Each frame is saved under test-artifacts/ for a person to look at, and checked where the answer is plain:
// sand at the icons, water away from them.

#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/PluginSceneContent.hpp"
#include "platform/gpu/Device.hpp"
#include "tests/support/TestSupport.hpp"
#include "tools/veltrane-render-scene/SceneRender.hpp"

#include <QImage>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

constexpr Size desktop{1440, 900};

bool sandy(QRgb pixel) { return qRed(pixel) > qBlue(pixel) + 40; }
bool watery(QRgb pixel) { return qBlue(pixel) > qRed(pixel) + 20; }

class BeachRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { frames = new render::SceneFrames(VELTRANE_TEST_APPLICATION); }
    // Kept for the process: it holds the shared GPU objects and the loaded scene code.

    static render::SceneRequest request(std::vector<IconPlacement> icons) {
        render::SceneRequest request;
        request.bundle = VELTRANE_TEST_BEACH_BUNDLE;
        request.size = desktop;
        request.icons = std::move(icons);
        request.motion = MotionPolicy::animate;
        return request;
    }

    // Renders the request at `time` into test-artifacts/<name> and reads it back.
    static QImage rendered(const render::SceneRequest &request, double time, const std::string &name) {
        const auto file = veltrane::testing::testArtifactPath(name);
        frames->render(request, time, file);
        return QImage(QString::fromStdString(file.string()));
    }

    // The validation run (label gpu) turns any Vulkan validation message into a failure.
    void SetUp() override { gpu::clearValidationMessages(); }
    void TearDown() override {
        for (const auto &message : gpu::validationMessages())
            ADD_FAILURE() << "Vulkan validation: " << message;
    }

    static render::SceneFrames *frames;
};

render::SceneFrames *BeachRenderTest::frames = nullptr;

// The mean green of the square of side 2 × `half` around `centre`: deep water is dark, the shallows and
// the sand bright.
double brightnessAround(const QImage &image, Point centre, int half) {
    double sum = 0;
    int count = 0;
    for (int y = int(centre.y) - half; y < int(centre.y) + half; ++y)
        for (int x = int(centre.x) - half; x < int(centre.x) + half; ++x)
            if (image.rect().contains(x, y)) {
                sum += qGreen(image.pixel(x, y));
                ++count;
            }
    return count ? sum / count : 0;
}

} // namespace

TEST_F(BeachRenderTest, SampleIconsStandOnIslandsInTheSea) {
    const auto icons = IconPlacement::samples(desktop, false);
    const QImage image = rendered(request(icons), 3, "beach-sample-icons.png");
    ASSERT_EQ(image.size(), QSize(1440, 900));
    for (const IconPlacement &icon : icons)
        EXPECT_TRUE(sandy(image.pixel(int(icon.center.x), int(icon.center.y))))
            << "land at the icon at " << icon.center.x << ", " << icon.center.y;
    for (const QPoint point : {QPoint(60, 450), QPoint(700, 860), QPoint(20, 20), QPoint(900, 880)})
        EXPECT_TRUE(watery(image.pixel(point))) << "water at " << point.x() << ", " << point.y();
}

TEST_F(BeachRenderTest, NoIconsIsOpenSea) {
    const QImage image = rendered(request({}), 3, "beach-no-icons.png");
    int sand = 0, sea = 0;
    for (int y = 15; y < 900; y += 30)
        for (int x = 15; x < 1440; x += 30) {
            sand += sandy(image.pixel(x, y));
            sea += watery(image.pixel(x, y));
        }
    EXPECT_EQ(sand, 0);
    EXPECT_GT(sea, 48 * 30 * 9 / 10) << "water nearly everywhere (sprites cover the rest)";
}

TEST_F(BeachRenderTest, AFullDesktopOfIcons) {
    const auto icons = render::gridIcons(130, desktop);
    const QImage image = rendered(request(icons), 3, "beach-130-icons.png");
    int checked = 0;
    for (const IconPlacement &icon : icons) {
        if (icon.center.x < 0)
            continue; // columns beyond the left edge of the display
        ++checked;
        EXPECT_TRUE(sandy(image.pixel(int(icon.center.x), int(icon.center.y))))
            << "land at the icon at " << icon.center.x << ", " << icon.center.y;
    }
    EXPECT_GT(checked, 100);
}

TEST_F(BeachRenderTest, MidMorphShowsTheCoastHalfWay) {
    render::SceneRequest before = request(IconPlacement::samples(desktop, false));
    const SceneState first = frames->state(before);
    const auto scene = frames->scene(first, before.bundle);
    const Point moved = IconPlacement::samples(desktop, true)[4].center;
    const auto frame = [&](double time, const std::string &name) {
        const auto file = veltrane::testing::testArtifactPath(name);
        frames->writePNG(*scene, 1440, 900, time, file);
        return QImage(QString::fromStdString(file.string()));
    };
    const QImage atStart = frame(1, "beach-morph-start.png");
    SceneState next = first;
    next.icons = IconPlacement::samples(desktop, true);
    scene->content().apply(next, 1);
    const QImage halfWay = frame(1.225, "beach-mid-morph.png");
    const QImage atEnd = frame(2, "beach-morph-end.png");
    EXPECT_TRUE(watery(atStart.pixel(int(moved.x), int(moved.y)))) << "open water where the icon lands";
    EXPECT_TRUE(sandy(atEnd.pixel(int(moved.x), int(moved.y)))) << "an island once the morph is over";
    // Half-way the sea floor is rising: brighter than the deep water, not yet the island.
    const double start = brightnessAround(atStart, moved, 60), middle = brightnessAround(halfWay, moved, 60),
                 end = brightnessAround(atEnd, moved, 60);
    EXPECT_GT(middle, start + 20);
    EXPECT_GT(end, middle + 5);
}
