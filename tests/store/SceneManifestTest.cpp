/*
 * Checks which manifests SceneManifest accepts and at which of its two stages the others fail:
 * decode, which throws a JsonError, or validate, which throws a BeachFailure. The table test edits
 * a valid base manifest as a JSON tree, turns it back into text and lets outcomeOf reduce the
 * result to one Outcome. The second test reads the decoded fields directly.
 */
#include "Veltrane/store/SceneManifest.hpp"

#include "base/BeachFailure.hpp"
#include "base/StrictJson.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace veltrane;
using Json = json::Json;

namespace {

// otherApi and invalid both come from validate and are told apart by their sentence; undecodable
// comes from decode.
enum class Outcome { valid, otherApi, invalid, undecodable };

// The control runs from 0 to 10 with default 5 and step 1, which leaves room on both sides for a
// row to move one value up to a limit or past it.
Json baseManifest() {
    return Json::parse(R"({
        "id": "meadow", "apiVersion": 1, "version": "1.0", "title": "Meadow", "defaultSeed": 9,
        "controls": [
            {"id": "wind", "title": "Wind", "min": 0, "max": 10, "defaultValue": 5, "step": 1,
             "unit": "m/s", "symbol": "wind"}
        ]})");
}

// Returns a reference into the tree, so assignments through it change the manifest itself. The
// manifest must still have its first control.
Json &control(Json &manifest) { return manifest["controls"][0]; }

// Decoding and validating sit in separate try blocks, so a JsonError counts as undecodable only
// when decode threw it; one thrown by validate would escape and fail the test.
Outcome outcomeOf(const std::string &text) {
    SceneManifest manifest;
    try {
        manifest = SceneManifest::decode(text);
    } catch (const json::JsonError &) {
        return Outcome::undecodable;
    }
    try {
        manifest.validate();
        return Outcome::valid;
    } catch (const BeachFailure &failure) {
        if (failure.description() == "This scene requires a different version of the Veltrane scene API.")
            return Outcome::otherApi;
        // A failure with some other sentence still returns invalid, but this expectation marks the
        // test as failed, so a reworded or new message cannot pass unnoticed.
        EXPECT_EQ(failure.description(), "The scene manifest is invalid.");
        return Outcome::invalid;
    }
}

struct Row {
    const char *name;
    // A std::function rather than a plain function pointer, because the rows on id length capture
    // id80.
    std::function<void(Json &)> change;
    Outcome expected;
};

} // namespace

TEST(SceneManifest, RulesApplyInOrderAtTheirBoundaries) {
    // One letter and 79 more make 80 characters, the longest id accepted; the row that appends "c"
    // has 81.
    const std::string id80 = "a" + std::string(79, 'b');
    // Limits are tested from both sides. With max - min = 10, a step of 10 passes and 10.5 fails;
    // defaults 0 and 10 pass while -0.5 and 10.5 fail. The seed limit belongs to decoding:
    // 4294967295 passes, and 4294967296 is undecodable rather than invalid.
    const Row rows[] = {
        {"the base manifest", [](Json &) {}, Outcome::valid},
        {"no controls", [](Json &m) { m["controls"] = Json::array(); }, Outcome::valid},
        {"unknown keys are ignored", [](Json &m) { m["extra"] = {1, 2}; }, Outcome::valid},
        {"apiVersion written as 1.0", [](Json &m) { m["apiVersion"] = 1.0; }, Outcome::valid},
        {"id with digits, dots and hyphens", [](Json &m) { m["id"] = "a.b-c9"; }, Outcome::valid},
        {"id of 80 characters", [&](Json &m) { m["id"] = id80; }, Outcome::valid},
        {"id of 81 characters", [&](Json &m) { m["id"] = id80 + "c"; }, Outcome::invalid},
        {"id starting with a digit", [](Json &m) { m["id"] = "9meadow"; }, Outcome::invalid},
        {"id with an underscore", [](Json &m) { m["id"] = "mea_dow"; }, Outcome::invalid},
        {"id with a space", [](Json &m) { m["id"] = "mea dow"; }, Outcome::invalid},
        {"id with a slash", [](Json &m) { m["id"] = "mea/dow"; }, Outcome::invalid},
        {"id with a trailing line break", [](Json &m) { m["id"] = "meadow\n"; }, Outcome::invalid},
        {"id with a non-ASCII letter", [](Json &m) { m["id"] = "m\u00e9adow"; }, Outcome::invalid},
        {"empty id", [](Json &m) { m["id"] = ""; }, Outcome::invalid},
        // The API version is checked first: it wins over any other broken rule.
        {"apiVersion 2 with an empty title", [](Json &m) { m["apiVersion"] = 2; m["title"] = ""; }, Outcome::otherApi},
        {"apiVersion 0", [](Json &m) { m["apiVersion"] = 0; }, Outcome::otherApi},
        {"empty version", [](Json &m) { m["version"] = ""; }, Outcome::invalid},
        {"empty title", [](Json &m) { m["title"] = ""; }, Outcome::invalid},
        {"step equal to max - min", [](Json &m) { control(m)["step"] = 10; }, Outcome::valid},
        {"step above max - min", [](Json &m) { control(m)["step"] = 10.5; }, Outcome::invalid},
        {"step 0", [](Json &m) { control(m)["step"] = 0; }, Outcome::invalid},
        {"negative step", [](Json &m) { control(m)["step"] = -1; }, Outcome::invalid},
        {"min equal to max", [](Json &m) { control(m)["min"] = 10; control(m)["defaultValue"] = 10; }, Outcome::invalid},
        {"min above max", [](Json &m) { control(m)["min"] = 11; }, Outcome::invalid},
        {"default equal to min", [](Json &m) { control(m)["defaultValue"] = 0; }, Outcome::valid},
        {"default equal to max", [](Json &m) { control(m)["defaultValue"] = 10; }, Outcome::valid},
        {"default below min", [](Json &m) { control(m)["defaultValue"] = -0.5; }, Outcome::invalid},
        {"default above max", [](Json &m) { control(m)["defaultValue"] = 10.5; }, Outcome::invalid},
        // max - min = 2e308 overflows to infinity.
        {"range that overflows", [](Json &m) { control(m)["min"] = -1e308; control(m)["max"] = 1e308;
                                               // The default lies inside the range and the step is
                                               // positive and finite, so neither of them accounts
                                               // for the refusal.
                                               control(m)["defaultValue"] = 0; control(m)["step"] = 1e300; },
         Outcome::invalid},
        {"empty control id", [](Json &m) { control(m)["id"] = ""; }, Outcome::invalid},
        {"empty control title", [](Json &m) { control(m)["title"] = ""; }, Outcome::invalid},
        {"empty unit and symbol", [](Json &m) { control(m)["unit"] = ""; control(m)["symbol"] = ""; }, Outcome::valid},
        {"two controls with one id", [](Json &m) { m["controls"].push_back(control(m)); }, Outcome::invalid},
        {"two controls with ids differing in case",
         [](Json &m) { m["controls"].push_back(control(m)); m["controls"][1]["id"] = "Wind"; }, Outcome::valid},
        {"defaultSeed -1", [](Json &m) { m["defaultSeed"] = -1; }, Outcome::undecodable},
        {"defaultSeed 2^32", [](Json &m) { m["defaultSeed"] = 4294967296LL; }, Outcome::undecodable},
        {"defaultSeed 2^32 - 1", [](Json &m) { m["defaultSeed"] = 4294967295LL; }, Outcome::valid},
        {"apiVersion as a string", [](Json &m) { m["apiVersion"] = "1"; }, Outcome::undecodable},
        {"controls missing", [](Json &m) { m.erase("controls"); }, Outcome::undecodable},
        {"title null", [](Json &m) { m["title"] = nullptr; }, Outcome::undecodable},
        {"control without unit", [](Json &m) { control(m).erase("unit"); }, Outcome::undecodable},
        {"step as a string", [](Json &m) { control(m)["step"] = "1"; }, Outcome::undecodable},
        {"supportsDayNight as a string", [](Json &m) { m["supportsDayNight"] = "yes"; }, Outcome::undecodable},
        {"supportsDayNight null", [](Json &m) { m["supportsDayNight"] = nullptr; }, Outcome::valid},
        {"not an object", [](Json &m) { m = Json::array({1}); }, Outcome::undecodable},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh manifest for each row, so one row's change cannot reach the next.
        Json manifest = baseManifest();
        row.change(manifest);
        // Going through dump() makes decode parse text, as it would a manifest file, instead of
        // receiving the edited tree.
        EXPECT_EQ(outcomeOf(manifest.dump()), row.expected);
    }
    // Truncated text cannot come from dump(), so this case stands outside the table.
    EXPECT_EQ(outcomeOf("{\"id\": "), Outcome::undecodable) << "not JSON";
}

TEST(SceneManifest, DecodesEveryFieldAndKeepsDayNightAbsentUnlessGiven) {
    Json text = baseManifest();
    SceneManifest manifest = SceneManifest::decode(text.dump());
    EXPECT_FALSE(manifest.supportsDayNight.has_value());
    EXPECT_EQ(manifest.defaultSeed, 9u);
    // An ASSERT, because the next line takes element 0 and must not run on an empty list.
    ASSERT_EQ(manifest.controls.size(), 1u);
    const auto &wind = manifest.controls[0];
    EXPECT_EQ(wind.id, "wind");
    EXPECT_EQ(wind.unit, "m/s");
    EXPECT_EQ(wind.symbol, "wind");
    EXPECT_EQ(wind.range.upper, 10.0);
    EXPECT_EQ(wind.initial, 5.0);

    text["supportsDayNight"] = false;
    // Compared with an optional holding false: an explicit false has to stay distinct from the
    // absent value checked above.
    EXPECT_EQ(SceneManifest::decode(text.dump()).supportsDayNight, std::optional<bool>(false));
}
