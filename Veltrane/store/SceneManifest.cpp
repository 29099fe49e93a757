/*
 * Reads a scene's JSON manifest in two separate stages. decode() turns the bytes into fields
 * without judging their values, and validate() then checks the API version, the id, the required
 * texts and the controls. decode() does not call validate(), so a caller has to do so before
 * relying on the result.
 */
#include "Veltrane/store/SceneManifest.hpp"

#include "base/BeachFailure.hpp"
#include "base/StrictJson.hpp"

#include <cmath>
#include <set>

namespace veltrane {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

SceneControl decodeControl(const json::Json &value) {
    // Called for its check alone; the result is not used.
    json::asObject(value, "control");
    SceneControl control;
    control.id = json::asString(json::required(value, "id"), "id");
    control.title = json::asString(json::required(value, "title"), "title");
    control.range.lower = json::asNumber(json::required(value, "min"), "min");
    control.range.upper = json::asNumber(json::required(value, "max"), "max");
    control.initial = json::asNumber(json::required(value, "defaultValue"), "defaultValue");
    control.step = json::asNumber(json::required(value, "step"), "step");
    control.unit = json::asString(json::required(value, "unit"), "unit");
    control.symbol = json::asString(json::required(value, "symbol"), "symbol");
    return control;
}

// Unit and symbol may be empty. A step need not divide the range evenly: 0 to 1 by 0.3 passes, and
// so does a step equal to the whole range, while equal limits are refused.
bool isValidControl(const SceneControl &control) {
    const double lower = control.range.lower, upper = control.range.upper;
    const double range = upper - lower;
    // Finite limits can still lie too far apart: -1e308 to 1e308 gives an infinite range, which
    // any finite step fits into, and only the last test refuses it. That test also stops a step so
    // small that the division overflows.
    return !control.id.empty() && !control.title.empty() && std::isfinite(lower) && std::isfinite(upper) &&
           std::isfinite(control.initial) && std::isfinite(control.step) && lower < upper &&
           lower <= control.initial && control.initial <= upper && control.step > 0 && control.step <= range &&
           std::isfinite(range / control.step);
}

} // namespace

SceneManifest SceneManifest::decode(std::string_view bytes) {
    const json::Json root = json::parse(bytes);
    json::asObject(root, "manifest");
    SceneManifest manifest;
    manifest.id = json::asString(json::required(root, "id"), "id");
    manifest.apiVersion = json::asInteger<std::int64_t>(json::required(root, "apiVersion"), "apiVersion");
    manifest.version = json::asString(json::required(root, "version"), "version");
    manifest.title = json::asString(json::required(root, "title"), "title");
    manifest.defaultSeed = json::asInteger<std::uint32_t>(json::required(root, "defaultSeed"), "defaultSeed");
    for (const auto &control : json::asArray(json::required(root, "controls"), "controls"))
        manifest.controls.push_back(decodeControl(control));
    // When the key is absent, the member keeps its initial value.
    if (const auto *value = json::optional(root, "supportsDayNight"))
        manifest.supportsDayNight = json::asBool(*value, "supportsDayNight");
    return manifest;
}

// Accepts 1 to 80 ASCII characters starting with a letter: "beach-2.day" passes, "2beach" and
// "beach_2" do not.
bool SceneManifest::isSceneId(std::string_view id) {
    if (id.empty() || id.size() > 80 || !isAsciiLetter(id.front()))
        return false;
    for (const char c : id)
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-')
            return false;
    return true;
}

void SceneManifest::validate() const {
    // Tested first, so a manifest for another API version gets this message even when its other
    // fields would fail too.
    if (apiVersion != 1)
        throw BeachFailure("This scene requires a different version of the Veltrane scene API.");
    const BeachFailure invalid("The scene manifest is invalid.");
    if (!isSceneId(id) || version.empty() || title.empty())
        throw invalid;
    for (const auto &control : controls)
        if (!isValidControl(control))
            throw invalid;
    // The views point into the ids held by `controls`, which stays unchanged while the set lives.
    // Ids are compared exactly, so "Speed" and "speed" count as two.
    std::set<std::string_view> ids;
    for (const auto &control : controls)
        if (!ids.insert(control.id).second)
            throw invalid;
}

} // namespace veltrane
