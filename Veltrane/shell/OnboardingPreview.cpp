/*
 * Renders one still of the beach scene off screen. The pane's proportions give the canvas height
 * at a fixed width, the sample icons are scaled onto that canvas, and a scene made from them draws
 * a single frame that is read back as an image. The first two checks return quietly, while an
 * exception from the later steps is logged and also ends in no preview.
 */
#include "Veltrane/shell/OnboardingPreview.hpp"

#include "Veltrane/app/Veltrane.hpp"
#include "base/BeachFailure.hpp"
#include "Veltrane/desktop/FinderGeometry.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "platform/log/Log.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/gpu/Device.hpp"

#include <cmath>
#include <exception>

namespace veltrane {

const std::array<OnboardingSampleIcon, 5> &onboardingSampleIcons() {
    static const std::array<OnboardingSampleIcon, 5> icons{{
        {0.24, 0.64, true},
        {0.49, 0.29, true},
        {0.63, 0.29, false},
        {0.77, 0.29, true},
        {0.64, 0.44, false},
    }};
    return icons;
}

namespace {

constexpr double previewWidth = 1080;

void logFailure(std::string_view description) { log("onboarding preview", description); }

} // namespace

QCoro::Task<std::optional<OnboardingPreview>> makeOnboardingPreview(double width, double height, ScenePlugins &plugins,
                                                                     SceneGPU *gpu, SceneLoader *loader) {
    // Written as negations so that NaN is refused along with zero and negative sizes.
    if (!(width > 0) || !(height > 0))
        co_return std::nullopt;
    const auto found = plugins.installed().find(Theme{"beach"});
    if (found == plugins.installed().end())
        co_return std::nullopt;
    // A copy held in the coroutine frame, so it does not depend on the map's entry during the
    // await below.
    const ScenePlugin plugin = found->second;

    // A pane of 540 by 360 gives a canvas 720 high.
    const double canvasHeight = height * previewWidth / width;
    try {
        SceneGPU &shared = gpu ? *gpu : SceneGPU::shared();
        // A narrow pane asks for a very tall still: refuse it before any scene is made.
        if (!std::isfinite(canvasHeight) || canvasHeight >= double(shared.device()->limits().maxTextureDimension) + 1)
            throw BeachFailure("Could not allocate a frame on the graphics device.");

        std::vector<Point> positions;
        // On a canvas 720 high, the first icon at (0.24, 0.64) lands at (259.2, 460.8).
        for (const OnboardingSampleIcon &icon : onboardingSampleIcons())
            positions.push_back({previewWidth * icon.x, canvasHeight * icon.y});
        const Rect canvas{{0, 0}, {previewWidth, canvasHeight}};

        SceneState state;
        state.theme = Theme{"beach"};
        state.seed = plugin.manifest().defaultSeed;
        state.parameters = controlValues(plugin.manifest().controls, {});
        state.size = {previewWidth, canvasHeight};
        state.scale = 1;
        state.insets = {0, 0, 0, 0};
        state.source = GeometrySource::sample;
        state.icons = FinderGeometry::placements(positions, canvas, IconMetrics{84, 12, false});
        state.marks = false;
        state.motion = MotionPolicy::still;

        QImage image;
        {
            // The block ends the scene's and texture's lifetimes before the result is returned, so
            // the image has to be read back inside it.
            MetalScene scene(state, plugin, loader, &shared);
            // The fraction is cut off, 720.8 giving 720 rows, which is why the check above accepts
            // heights up to just under the limit plus one. A very flat pane still gets one row.
            const auto pixelHeight = std::max<std::uint32_t>(1, std::uint32_t(canvasHeight));
            auto texture = shared.makeFrameTexture(std::uint32_t(previewWidth), pixelHeight);
            co_await scene.frame(0.7, texture, async::CancellationToken());
            image = makeFrameImage(*texture);
        }
        co_return OnboardingPreview{std::move(image), QSizeF(previewWidth, canvasHeight)};
    } catch (const std::exception &error) {
        logFailure(error.what());
    }
    co_return std::nullopt;
}

} // namespace veltrane
