#pragma once
// The still of the beach scene that the desktop set-up window shows beside its text: always 1080 pixels
// wide, shaped around the five sample icons that the window draws over it. Main thread.

#include <QImage>
#include <QPointF>
#include <QSizeF>

#include <QCoro/QCoroTask>

#include <array>
#include <optional>

namespace veltrane {

class ScenePlugins;
class SceneGPU;
class SceneLoader;

// One sample icon of the set-up window: its centre as fractions of the preview pane (origin top-left).
struct OnboardingSampleIcon {
    double x = 0, y = 0;
    bool folder = true; // else a plain-text document
};

// The five sample icons, in drawing order.
const std::array<OnboardingSampleIcon, 5> &onboardingSampleIcons();

// A rendered still and the size in points it stands for (1080 by the unrounded height).
struct OnboardingPreview {
    QImage image;
    QSizeF points;
};

// Renders the still for a pane of `width` by `height` points. Nothing, without a log line, for a pane
// without area or when no beach scene is installed in `plugins`; nothing with one line "Veltrane onboarding
// preview: <error>" when the frame is higher than the device allows, or the scene, the texture, the frame
// or its read-back fails. `gpu` and `loader` default to the shared ones.
QCoro::Task<std::optional<OnboardingPreview>> makeOnboardingPreview(double width, double height, ScenePlugins &plugins,
                                                                     SceneGPU *gpu = nullptr,
                                                                     SceneLoader *loader = nullptr);

} // namespace veltrane
