#pragma once
// Frames of signed scene bundles, rendered through the same host path the application uses: the bundle is
// verified against a signed application folder, its code loaded from the verified bytes, and each frame
// drawn by a MetalScene with the application's shared GPU objects and written as a PNG file. Used by
// veltrane-render-scene, by the scenes' tests for their artifacts, and by anyone who wants to look at a
// scene. Main thread only; needs a running QGuiApplication.

#include "SceneSDK/SceneState.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane {
class MetalScene;
class SceneGPU;
class SceneLoader;
class ScenePlugins;
} // namespace veltrane

namespace veltrane::render {

// N desktop icons of 80 × 90 points in columns of 100 × 110 from the top-right corner, as a full desktop
// looks.
std::vector<IconPlacement> gridIcons(std::size_t count, Size canvas);
// "samples", "samples-moved" (the seven sample icons of previews), "none", or "grid:N". Throws
// std::invalid_argument for anything else.
std::vector<IconPlacement> namedIcons(const std::string &layout, Size canvas);
// A JSON array of icons in the scene state's own form ({"bounds": [[x, y], [w, h]], "center": [x, y],
// "size": s, "rightLabel": false}). Throws json::JsonError.
std::vector<IconPlacement> iconsFromJson(const std::string &text);

struct SceneRequest {
    std::filesystem::path bundle;
    Size size{1440, 900};                   // points
    double scale = 1;                       // pixels per point
    std::optional<SceneDaylight> daylight;
    std::optional<std::uint32_t> seed;      // the manifest's default seed when absent
    std::map<std::string, double> controls; // stored values, snapped to the manifest's controls as the app does
    std::vector<IconPlacement> icons;
    MotionPolicy motion = MotionPolicy::still;
    bool marks = false;
};

class SceneFrames {
public:
    // `application`: the signed application folder (Veltrane.app) whose team scenes must share and whose
    // shader library draws.
    explicit SceneFrames(const std::filesystem::path &application);
    ~SceneFrames();

    // The state a request describes: theme and default seed from the bundle's manifest, its controls'
    // values. Throws BeachFailure when the bundle does not verify.
    SceneState state(const SceneRequest &request) const;
    // A hosted scene of the request's bundle bound to `state`.
    std::unique_ptr<MetalScene> scene(const SceneState &state, const std::filesystem::path &bundle);
    // Renders one frame of `scene` at `time` into a `width` × `height` PNG at `output`.
    void writePNG(MetalScene &scene, std::uint32_t width, std::uint32_t height, double time,
                  const std::filesystem::path &output);
    // state + scene + writePNG, at the state's size times its scale.
    void render(const SceneRequest &request, double time, const std::filesystem::path &output);

private:
    std::filesystem::path application_;
    SceneGPU *gpu_;
    std::unique_ptr<ScenePlugins> store_;
    std::unique_ptr<SceneLoader> loader_;
};

} // namespace veltrane::render
