// veltrane-render-scene: one frame of a signed scene bundle as a PNG file, drawn through the application's
// own host path. Run with --help for the options.

#include "base/BeachFailure.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/gpu/ShaderCacheSeed.hpp"
#include "tools/veltrane-render-scene/SceneRender.hpp"

#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Goes to stdout for --help and to stderr after an argument error.
constexpr const char *usage =
    "usage: veltrane-render-scene --bundle SCENE.ombrelscene --output FILE.png [options]\n"
    "  --width W --height H      picture size in points (default 1440 × 900)\n"
    "  --scale S                 pixels per point (default 1)\n"
    "  --time T                  scene time in seconds (default 0)\n"
    "  --day | --night           daylight (default: none)\n"
    "  --seed N                  scene seed (default: the manifest's)\n"
    "  --set ID=VALUE            a control value (repeatable; snapped to the control)\n"
    "  --icons LAYOUT            samples, samples-moved, none or grid:N (default samples)\n"
    "  --icons-file FILE.json    icons in the scene state's JSON form\n"
    "  --marks                   mark each icon with the sample icon\n"
    "  --application APP         the signed application folder (default: the build's)\n"
    "  --shader-seed FOLDER      draw with Mesa's shader cache seeded from FOLDER as the application does\n"
    "                            (its Contents/Resources/ShaderSeed; the cache in Caches/ShaderCache)\n";

// stod stops at the first character it cannot use, so "12px" would pass as 12; comparing `used`
// with the length refuses it. Text with no number at all, or one out of range, throws from stod
// itself. "nan" and "inf" do get through, so callers that need a range must test for it.
double number(const std::string &text, const char *what) {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size())
        throw std::invalid_argument(std::string("not a number for ") + what + ": " + text);
    return value;
}

// --shader-seed, taken before Qt starts any thread, as the application takes its own seed.
void useShaderSeed(int argc, char **argv) {
    // A separate pass over the arguments, since the full parsing in main happens after Qt has
    // started. The bound leaves a final --shader-seed without a value alone; main's parser then
    // reports it.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--shader-seed") != 0)
            continue;
        std::string note;
        // Each returned pair is a variable to put into this process's environment, replacing any
        // value it had.
        for (const auto &[name, value] : veltrane::gpu::useShaderCacheSeed(
                 argv[i + 1], veltrane::cachesFolder() / "ShaderCache",
                 [](const char *name) { return std::getenv(name); }, &note))
            ::setenv(name.c_str(), value.c_str(), 1);
        // A seed that cannot be used is only reported; the frame is still drawn.
        if (!note.empty())
            std::fprintf(stderr, "veltrane-render-scene: shader seed left out: %s\n", note.c_str());
    }
}

} // namespace

int main(int argc, char **argv) {
    // Must stay ahead of the QGuiApplication: changing the environment is not thread-safe once
    // other threads may read it.
    useShaderSeed(argc, argv);
    // Qt picks its platform plugin while the application object is constructed, so this has to be
    // set first. "offscreen" lets the tool run without a display; a platform the caller chose is
    // kept, and an empty variable counts as not set.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication application(argc, argv);
    using namespace veltrane;
    render::SceneRequest request;
    std::filesystem::path output, app = VELTRANE_BUILD_APPLICATION;
    std::string layout = "samples", iconsFile;
    double time = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            // Moves the loop's own `i` on to the value, so the next round starts after it. Call it
            // exactly once for each option that takes a value: a second call would swallow the
            // following option.
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(option + " needs a value");
                return argv[++i];
            };
            if (option == "--help") {
                std::fputs(usage, stdout);
                return 0;
            } else if (option == "--bundle") {
                request.bundle = value();
            } else if (option == "--output") {
                output = value();
            } else if (option == "--width") {
                request.size.width = number(value(), "--width");
            } else if (option == "--height") {
                request.size.height = number(value(), "--height");
            } else if (option == "--scale") {
                request.scale = number(value(), "--scale");
            } else if (option == "--time") {
                time = number(value(), "--time");
            } else if (option == "--day") {
                request.daylight = SceneDaylight::day;
            } else if (option == "--night") {
                request.daylight = SceneDaylight::night;
            } else if (option == "--seed") {
                const double seed = number(value(), "--seed");
                // The negated range test also refuses NaN, and the floor comparison refuses
                // fractions such as 3.5. A double holds every whole number up to 4294967295
                // exactly, so the cast below loses nothing.
                if (!(seed >= 0 && seed <= 4294967295.0) || seed != std::floor(seed))
                    throw std::invalid_argument("--seed takes a whole number from 0 to 4294967295");
                request.seed = std::uint32_t(seed);
            } else if (option == "--set") {
                const std::string assignment = value();
                // "speed=0.5" stores 0.5 under "speed". An empty ID is refused here and an empty
                // value by number(). Repeating an ID replaces its earlier value.
                const auto equals = assignment.find('=');
                if (equals == std::string::npos || equals == 0)
                    throw std::invalid_argument("--set takes ID=VALUE");
                request.controls[assignment.substr(0, equals)] = number(assignment.substr(equals + 1), "--set");
            } else if (option == "--icons") {
                layout = value();
            } else if (option == "--icons-file") {
                iconsFile = value();
            } else if (option == "--marks") {
                request.marks = true;
            } else if (option == "--application") {
                app = value();
            } else if (option == "--shader-seed") {
                (void)value(); // taken before Qt started
            } else {
                throw std::invalid_argument("unknown option " + option);
            }
        }
        if (request.bundle.empty() || output.empty())
            throw std::invalid_argument("--bundle and --output are required");
        // Done after the loop because a named layout depends on the final picture size, and
        // --width or --height may follow --icons. A file of icons takes the place of any named
        // layout.
        if (iconsFile.empty()) {
            request.icons = render::namedIcons(layout, request.size);
        } else {
            std::ifstream file(iconsFile);
            std::stringstream text;
            text << file.rdbuf();
            // Catches a file that could not be opened; an empty one goes on to the JSON parser as
            // empty text.
            if (!file)
                throw std::invalid_argument("cannot read " + iconsFile);
            request.icons = render::iconsFromJson(text.str());
        }
    } catch (const std::exception &error) {
        // Everything up to here concerns the arguments, the icon file included, so the usage text
        // follows the message and the status is 2.
        std::fprintf(stderr, "veltrane-render-scene: %s\n%s", error.what(), usage);
        return 2;
    }
    // Failures from here on, such as a bundle that does not verify or an unusable picture size,
    // are not about how the command was written: status 1, without the usage text.
    try {
        render::SceneFrames frames(app);
        frames.render(request, time, output);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "veltrane-render-scene: %s\n", error.what());
        return 1;
    }
    return 0;
}
