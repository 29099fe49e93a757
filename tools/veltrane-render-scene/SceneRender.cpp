/*
 * Turns a scene request into a PNG file. The request's bundle is opened once to build a state from
 * its manifest and again to host that state in a MetalScene, whose asynchronous PNG writer is then
 * waited for in a local event loop. The icon helpers produce the placements a request carries,
 * from a named layout or from JSON. The GPU objects are shared by the whole process, while the
 * store and loader belong to a SceneFrames; hosted scenes are given a plain pointer to that
 * loader, so keep the SceneFrames alive as long as its scenes.
 */
#include "tools/veltrane-render-scene/SceneRender.hpp"

#include "base/BeachFailure.hpp"
#include "base/StrictJson.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "Veltrane/store/ScenePlugin.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "Veltrane/model/SceneControl.hpp"

#include <QEventLoop>

#include <cmath>
#include <stdexcept>

namespace veltrane::render {
namespace {

// The same anchor and application folder serve both for opening a request's bundle and for the
// plugin files behind the store, so both are held to one trust.
SigningTrust trustOf(const std::filesystem::path &application) {
    SigningTrust trust;
    trust.anchor = builtInAnchor();
    trust.application = application;
    return trust;
}

// The shared GPU objects of this process, made once from the application's shader library and never
// released (as the application's own are).
SceneGPU &sharedGPU(const std::filesystem::path &application) {
    // Only the first call's path counts; a later SceneFrames for another application gets these
    // same objects.
    static SceneGPU *gpu = new SceneGPU(application / "Contents" / "Resources" / "default.shaderlib");
    return *gpu;
}

} // namespace

// Fills each column downwards, then moves left. On 1440 × 900 there are 8 rows: icon 0 has its
// origin at (1330, 30) and its center at (1370, 62), and icon 8 starts the second column at x =
// 1230. Columns are not limited to the canvas width, so a large count runs past the left edge.
std::vector<IconPlacement> gridIcons(std::size_t count, Size canvas) {
    std::vector<IconPlacement> icons;
    const double cellWidth = 100, cellHeight = 110;
    // A canvas less than 130 points high has room for no full row; the minimum of 1 keeps the
    // division and remainder by `rows` below from dividing by zero.
    const auto rows = std::max<std::size_t>(1, std::size_t((canvas.height - 20) / cellHeight));
    for (std::size_t i = 0; i < count; ++i) {
        const double column = double(i / rows), row = double(i % rows);
        const Point origin{canvas.width - 20 - cellWidth * (column + 1) + 10, 20 + cellHeight * row + 10};
        IconPlacement icon;
        icon.bounds = {origin, {80, 90}};
        icon.center = {origin.x + 40, origin.y + 32};
        icon.size = 64;
        icons.push_back(icon);
    }
    return icons;
}

std::vector<IconPlacement> namedIcons(const std::string &layout, Size canvas) {
    if (layout == "samples" || layout == "samples-moved")
        return IconPlacement::samples(canvas, layout == "samples-moved");
    if (layout == "none")
        return {};
    if (layout.rfind("grid:", 0) == 0) {
        const std::string count = layout.substr(5);
        // Digits only, and at most four, so stoul can neither fail nor overflow and the count
        // stops at 9999. "grid:" and "grid:-1" fall through to the exception.
        if (!count.empty() && count.size() <= 4 && count.find_first_not_of("0123456789") == std::string::npos)
            return gridIcons(std::stoul(count), canvas);
    }
    throw std::invalid_argument("unknown icon layout " + layout);
}

// Puts the icons into an encoded placeholder state and decodes the whole, so they are read by the
// same decoder as the icons of a full state. The placeholder's theme, size and insets are dropped
// with it.
std::vector<IconPlacement> iconsFromJson(const std::string &text) {
    SceneState holder;
    holder.theme = Theme{"icons"};
    holder.size = {1, 1};
    holder.insets = {0, 0, 0, 0};
    json::Json state = json::parse(encodeSceneState(holder));
    state["icons"] = json::parse(text);
    return decodeSceneState(json::dump(state)).icons;
}

SceneFrames::SceneFrames(const std::filesystem::path &application)
    : application_(application), gpu_(&sharedGPU(application)),
      // No folder of downloaded scenes: a name that is never created.
      store_(std::make_unique<ScenePlugins>(application / "Contents" / "NoProScenes", std::nullopt, false,
                                            std::make_shared<ScenePluginFiles>(trustOf(application)))),
      loader_(std::make_unique<SceneLoader>(*store_)) {}

// Defined here because the header only declares ScenePlugins and SceneLoader, and unique_ptr needs
// the complete types to delete them. The loader is declared after the store it refers to, so it is
// destroyed first.
SceneFrames::~SceneFrames() = default;

SceneState SceneFrames::state(const SceneRequest &request) const {
    const ScenePlugin plugin = ScenePlugin::open(request.bundle, trustOf(application_));
    const SceneManifest &manifest = plugin.manifest();
    SceneState state;
    state.theme = Theme{manifest.id};
    state.seed = request.seed.value_or(manifest.defaultSeed);
    state.parameters = controlValues(manifest.controls, request.controls);
    state.size = request.size;
    state.scale = request.scale;
    state.insets = {0, 0, 0, 0};
    state.source = GeometrySource::ambient;
    state.icons = request.icons;
    state.marks = request.marks;
    state.motion = request.motion;
    state.daylight = request.daylight;
    return state;
}

// Opens the bundle afresh, so `state` should come from the same bundle: its theme is that
// manifest's id.
std::unique_ptr<MetalScene> SceneFrames::scene(const SceneState &state, const std::filesystem::path &bundle) {
    const ScenePlugin plugin = ScenePlugin::open(bundle, trustOf(application_));
    return std::make_unique<MetalScene>(state, plugin, loader_.get(), gpu_);
}

// Makes the asynchronous writer look synchronous: returns once the task has ended, and throws what
// the task threw. Other events of this thread are handled while it waits.
void SceneFrames::writePNG(MetalScene &scene, std::uint32_t width, std::uint32_t height, double time,
                           const std::filesystem::path &output) {
    QEventLoop loop;
    bool finished = false;
    std::exception_ptr failure;
    auto task = scene.writePNG(width, height, output, time, {});
    // The runner lives on this frame until the loop below has seen it finish.
    auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            // Kept for the caller, so that the code after the catch still ends the wait; it is
            // rethrown once the loop is done.
            failure = std::current_exception();
        }
        finished = true;
        loop.quit();
    };
    auto running = runner();
    // The runner starts at once and may finish before this line. Its quit() then had no running
    // loop to stop, and exec() would wait forever, so the flag decides.
    if (!finished)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

void SceneFrames::render(const SceneRequest &request, double time, const std::filesystem::path &output) {
    const SceneState state = this->state(request);
    const auto hosted = scene(state, request.bundle);
    const double width = std::round(state.size.width * state.scale), height = std::round(state.size.height * state.scale);
    // 1440 × 900 at scale 1.5 gives 2160 × 1350 pixels. Written as a negated test so that NaN,
    // which fails every comparison, is refused too; the limits also keep the casts to 32 bits in
    // range.
    if (!(width >= 1 && height >= 1 && width <= 16384 && height <= 16384))
        throw BeachFailure("The picture size is not usable.");
    writePNG(*hosted, std::uint32_t(width), std::uint32_t(height), time, output);
}

} // namespace veltrane::render
