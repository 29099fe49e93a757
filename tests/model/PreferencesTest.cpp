/*
 * Tests Preferences::decode and encode on JSON text alone, with no file involved. Decoding is
 * lenient key by key: a bad value costs that key and a bad scene entry costs the whole scenes
 * object, but a wrong version or text that is not a JSON object throws JsonError. Scenes from the
 * older top-level layout are merged into the result. Encoding writes the current layout and throws
 * on numbers JSON cannot hold.
 */
#include "Veltrane/model/Preferences.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace veltrane;

namespace veltrane {
// Failures print the record as the file would hold it.
void PrintTo(const Preferences &preferences, std::ostream *out) { *out << preferences.encode(); }
} // namespace veltrane

namespace {

// Applies `change` to a record of defaults, so whatever a row leaves out is expected to keep its
// default.
Preferences with(const std::function<void(Preferences &)> &change) {
    Preferences preferences;
    change(preferences);
    return preferences;
}

Preferences withScenes(std::map<std::string, ScenePreference> scenes) {
    return with([&](Preferences &p) { p.scenes = std::move(scenes); });
}

} // namespace

TEST(Preferences, DecodesKeyByKeyWithDefaults) {
    struct Row {
        const char *name;
        const char *json;
        // Where a row expects `{}`, its bad or unknown keys must decode without an exception and
        // leave the defaults.
        Preferences expected;
    } rows[] = {
        {"only the version", R"({"version": 1})", {}},
        {"empty object is version 1", "{}", {}},
        {"null version counts as absent", R"({"version": null, "theme": "forest"})",
         with([](Preferences &p) { p.theme = Theme::forest(); })},
        {"version written as 1.0 is the integer 1", R"({"version": 1.0})", {}},
        {"every key set",
         R"({"version": 1, "theme": "kingdom", "adaptation": true, "desktopIconSetupComplete": true,
             "paused": true, "language": "chinese",
             "scenes": {"forest": {"seed": 4294967295, "values": {"canopy": 0.25, "birds": -3}}}})",
         with([](Preferences &p) {
             p.theme = Theme{"kingdom"};
             p.adaptation = p.desktopIconSetupComplete = p.paused = true;
             p.language = AppLanguage::chinese;
             // 4294967295 is 2^32 - 1, the largest seed that fits; 4294967296 is among the bad
             // entries of the next test. Birds at -3 shows that values, unlike seeds, may be
             // negative.
             p.scenes = {{"forest", {4294967295u, {{"canopy", 0.25}, {"birds", -3}}}}};
         })},
        {"wrong types fall back to the defaults",
         R"({"theme": 7, "paused": "true", "adaptation": 1, "desktopIconSetupComplete": null,
             "language": "klingon", "scenes": []})",
         {}},
        {"a future language falls back to system", R"({"language": "french", "theme": "forest"})",
         with([](Preferences &p) { p.theme = Theme::forest(); })},
        {"language is case-sensitive", R"({"language": "English"})", {}},
        {"english", R"({"language": "english"})", with([](Preferences &p) { p.language = AppLanguage::english; })},
        {"unknown keys are ignored", R"({"volume": 11, "ocean": {"seed": 1, "values": {}}})", {}},
        {"the icon program's own wallpaper, kept while ours shows",
         R"({"iconProgramWallpaper": {"program": "caja", "picture-filename": "'/home/u/sea.jpg'", "picture-options": ""}})",
         with([](Preferences &p) {
             // The quotes inside picture-filename are part of the stored text, and the empty
             // picture-options stays as an entry: each string must come back unchanged.
             p.iconProgramWallpaper = {{"program", "caja"}, {"picture-filename", "'/home/u/sea.jpg'"}, {"picture-options", ""}};
         })},
        // A part of the user's setting could not be put back: none of it is kept.
        {"a wallpaper setting with a value that is not text is dropped whole",
         R"({"iconProgramWallpaper": {"program": "xfdesktop", "/backdrop/screen0/monitor0/workspace0/image-style": 5}})", {}},
        {"scene object ignores extra keys", R"({"scenes": {"beach": {"seed": 5, "values": {}, "x": 1}}})",
         withScenes({{"beach", {5, {}}}})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Preferences::decode(row.json), row.expected);
    }
}

TEST(Preferences, OneBadSceneEntryEmptiesScenes) {
    // Each document holds a good "beach" entry beside one bad "forest" entry.
    struct Row {
        const char *name;
        // Spliced into the document as raw JSON, so it can be of any kind, such as the bare 3 of
        // the last row. A null seed is bad here, though a null version counts as absent.
        const char *forest;
    } rows[] = {
        {"values missing", R"({"seed": 2})"},
        {"seed missing", R"({"values": {}})"},
        {"seed null", R"({"seed": null, "values": {}})"},
        {"seed negative", R"({"seed": -1, "values": {}})"},
        {"seed above 32 bits", R"({"seed": 4294967296, "values": {}})"},
        {"seed not integral", R"({"seed": 1.5, "values": {}})"},
        {"seed a string", R"({"seed": "2", "values": {}})"},
        {"values an array", R"({"seed": 2, "values": [1]})"},
        {"a value that is a string", R"({"seed": 2, "values": {"a": "1"}})"},
        {"a value that is a Boolean", R"({"seed": 2, "values": {"a": true}})"},
        {"entry not an object", "3"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The row's text lands after "forest":, and the two closing braces end scenes and then the
        // document, so the last row yields a scenes object with a good beach and forest set to 3.
        const std::string json =
            std::string(R"({"theme": "forest", "scenes": {"beach": {"seed": 1, "values": {}}, "forest": )") +
            row.forest + "}}";
        // Beach is valid yet goes too, while the theme, read from its own key, stays.
        EXPECT_EQ(Preferences::decode(json), with([](Preferences &p) { p.theme = Theme::forest(); }));
    }
}

TEST(Preferences, MigratesLegacyTopLevelScenes) {
    struct Row {
        const char *name;
        const char *json;
        // Entries are taken whole, not merged: when beach appears in both places, the result is
        // seed 1 with no values, and `a` from the legacy entry is lost. When beach under scenes is
        // bad, scenes counts as empty and the legacy forest still joins it.
        std::map<std::string, ScenePreference> expected;
    } rows[] = {
        {"an entry under scenes wins",
         R"({"scenes": {"beach": {"seed": 1, "values": {}}}, "beach": {"seed": 2, "values": {"a": 1}}})",
         {{"beach", {1, {}}}}},
        {"legacy entry joins an empty scenes", R"({"scenes": {}, "zenGarden": {"seed": 9, "values": {"a": 0.5}}})",
         {{"zenGarden", {9, {{"a", 0.5}}}}}},
        {"legacy entry is still migrated after a bad scenes entry",
         R"({"scenes": {"beach": {"seed": 1}}, "forest": {"seed": 3, "values": {}}})", {{"forest", {3, {}}}}},
        {"scenes not an object", R"({"scenes": "none", "kingdom": {"seed": 4, "values": {}}})",
         {{"kingdom", {4, {}}}}},
        {"all four legacy keys, no scenes",
         R"({"beach": {"seed": 1, "values": {}}, "forest": {"seed": 2, "values": {}},
             "kingdom": {"seed": 3, "values": {}}, "zenGarden": {"seed": 4, "values": {}}})",
         {{"beach", {1, {}}}, {"forest", {2, {}}}, {"kingdom", {3, {}}}, {"zenGarden", {4, {}}}}},
        {"invalid legacy entry adds nothing", R"({"beach": {"seed": -1, "values": {}}})", {}},
        {"a key that is not a legacy scene is ignored", R"({"ocean": {"seed": 1, "values": {}}})", {}},
        {"legacy keys are case-sensitive", R"({"Beach": {"seed": 1, "values": {}}})", {}},
        {"other scenes keep their entries beside migrated ones",
         R"({"scenes": {"ocean": {"seed": 7, "values": {}}}, "forest": {"seed": 2, "values": {}}})",
         {{"ocean", {7, {}}}, {"forest", {2, {}}}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Preferences::decode(row.json).scenes, row.expected);
    }
}

TEST(Preferences, OnlyTheVersionFailsTheWholeFile) {
    struct Row {
        const char *name;
        const char *json;
        const char *message;  // expected description, or nullptr when any will do
    } rows[] = {
        {"a newer version", R"({"version": 2, "theme": "forest"})", "Unsupported settings version"},
        {"version 0", R"({"version": 0})", "Unsupported settings version"},
        {"version as a string", R"({"version": "1"})", nullptr},
        {"version not integral", R"({"version": 1.5})", nullptr},
        {"version a Boolean", R"({"version": true})", nullptr},
        {"not JSON", "{\"version\": 1", nullptr},
        {"an array", "[]", nullptr},
        {"a bare string", "\"settings\"", nullptr},
        {"empty bytes", "", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A try block instead of EXPECT_THROW, because the message is checked too. An exception of
        // another type is not caught here and fails the test.
        try {
            (void)Preferences::decode(row.json);
            // Reached only when decode returned, which means a bad file was accepted.
            ADD_FAILURE() << "decoded";
        } catch (const json::JsonError &error) {
            if (row.message) {
                // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
                EXPECT_STREQ(error.what(), row.message);
            }
        }
    }
}

TEST(Preferences, EncodesTheCurrentLayoutAndRefusesNonFiniteValues) {
    const Preferences preferences = with([](Preferences &p) {
        p.theme = Theme{"a/b"};
        p.scenes = {{"beach", {139712, {{"width", 260}}}}};
        p.language = AppLanguage::english;
        p.paused = true;
    });
    // Parsed again before comparing, so spacing and the way the slash in the theme is escaped do
    // not matter.
    const json::Json written = json::parse(preferences.encode());
    Preferences holding = preferences;
    // The empty wallpaper value is an entry of its own and must come back as one, not be dropped
    // as missing.
    holding.iconProgramWallpaper = {{"program", "pcmanfm"}, {"wallpaper", ""}};
    EXPECT_EQ(Preferences::decode(holding.encode()), holding) << "the kept wallpaper setting must survive a save";
    // The whole document is compared: an empty iconProgramWallpaper must leave no key behind,
    // while flags at their default of false are still written.
    EXPECT_EQ(written, json::parse(R"({"version": 1, "theme": "a/b", "adaptation": false,
        "desktopIconSetupComplete": false, "paused": true, "language": "english",
        "scenes": {"beach": {"seed": 139712, "values": {"width": 260}}}})"));

    // NaN and both infinities have no form in JSON, so encode must throw rather than write a
    // substitute such as null.
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        // One bad number in an otherwise valid record is enough to refuse all of it.
        const Preferences broken = withScenes({{"beach", {1, {{"width", bad}}}}});
        EXPECT_THROW((void)broken.encode(), json::JsonError);
    }
}
