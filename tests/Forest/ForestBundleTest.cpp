// The signed Forest bundle as the application runs it: verified against the build's signed application
// folder, its code loaded from the verified bytes, its manifest read, and frames drawn by the scene host.
// The renders (day and night, 1440 × 900, the seven sample icons) go to build/test-artifacts/.

#include "tools/veltrane-render-scene/SceneRender.hpp"
#include "tests/support/TestSupport.hpp"

#include <QImage>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

double meanLight(const QImage &image) {
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const QRgb pixel = image.pixel(x, y);
            sum += qRed(pixel) + qGreen(pixel) + qBlue(pixel);
        }
    return sum / ((image.height() / 4) * (image.width() / 4) * 3);
}

} // namespace

TEST(ForestBundle, ManifestGivesTheSceneItsControlsAndDaylight) {
    TemporaryHome home;
    render::SceneFrames frames(VELTRANE_TEST_APPLICATION);
    render::SceneRequest request;
    request.bundle = VELTRANE_TEST_FOREST_BUNDLE;
    request.daylight = SceneDaylight::night;
    request.controls = {{"animals", 7}, {"canopy", 101}};
    const SceneState state = frames.state(request);
    EXPECT_EQ(state.theme, Theme::forest());
    EXPECT_EQ(state.seed, 480372u);
    // Defaults, and stored values snapped to the controls' ranges and steps.
    const std::map<std::string, double> expected{
        {"animals", 3}, {"birds", 2}, {"canopy", 100}, {"distance", 72}, {"undergrowth", 100}};
    EXPECT_EQ(state.parameters, expected);
}

TEST(ForestBundle, RendersThroughTheHostByDayAndNight) {
    TemporaryHome home;
    render::SceneFrames frames(VELTRANE_TEST_APPLICATION);
    std::map<SceneDaylight, QImage> images;
    for (const SceneDaylight daylight : {SceneDaylight::day, SceneDaylight::night}) {
        SCOPED_TRACE(daylight == SceneDaylight::day ? "day" : "night");
        render::SceneRequest request;
        request.bundle = VELTRANE_TEST_FOREST_BUNDLE;
        request.size = {1440, 900};
        request.daylight = daylight;
        request.icons = render::namedIcons("samples", request.size);
        request.motion = MotionPolicy::animate;
        const fs::path file =
            testArtifactPath(daylight == SceneDaylight::day ? "forest-host-day.png" : "forest-host-night.png");
        ASSERT_EQ(failureText([&] { frames.render(request, 12, file); }), "no failure");
        images[daylight] = QImage(QString::fromStdString(file.string()));
        ASSERT_EQ(images[daylight].size(), QSize(1440, 900));
    }
    // Every sample icon stands in a sunlit clearing by day.
    for (const IconPlacement &icon : IconPlacement::samples({1440, 900}, false)) {
        const QColor colour = images[SceneDaylight::day].pixelColor(int(icon.bounds.origin.x + icon.bounds.size.width / 2),
                                                                    int(icon.bounds.origin.y + icon.bounds.size.height / 2));
        EXPECT_GT(colour.green(), colour.red());
        EXPECT_GT(colour.green(), colour.blue());
    }
    EXPECT_LT(meanLight(images[SceneDaylight::night]), 0.6 * meanLight(images[SceneDaylight::day]));
}
