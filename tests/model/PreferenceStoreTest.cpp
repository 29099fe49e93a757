/*
 * Exercises PreferenceStore on real files in a temporary folder, with settings that are missing,
 * valid, undecodable or blocked. A save over bytes that cannot be decoded leaves both the new
 * settings and a recovery copy of the old bytes, while a load falls back to the defaults and
 * writes nothing. The tests look at the names in the folder as well as at the file's content, so
 * leftovers show up too.
 */
#include "Veltrane/model/PreferenceStore.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>
#include <set>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// The names in `folder`, sorted.
std::set<std::string> namesIn(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<fs::path> recoveryCopies(const fs::path &folder) {
    // Compiled once, as building a std::regex is slow. regex_match needs the whole name to fit, so
    // settings.json and names with lowercase hex digits do not count as copies.
    static const std::regex name("settings-recovered-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json");
    std::vector<fs::path> copies;
    for (const auto &entry : fs::directory_iterator(folder))
        if (std::regex_match(entry.path().filename().string(), name))
            copies.push_back(entry.path());
    return copies;
}

// Must differ from the defaults, because load falls back to them: otherwise a failed read would
// look like a correct round trip.
Preferences sample() {
    Preferences preferences;
    preferences.theme = Theme::forest();
    preferences.adaptation = true;
    preferences.language = AppLanguage::chinese;
    preferences.scenes = {{"forest", {480372, {{"canopy", 0.5}}}}, {"ocean", {7, {}}}};
    return preferences;
}

} // namespace

TEST(PreferenceStore, SaveKeepsUndecodableBytesOnceAndReplacesTheFile) {
    struct Row {
        const char *name;
        // An optional keeps a missing file apart from an empty one: the first leaves no copy, the
        // second does.
        std::optional<std::string> existing;  // the file before the save; nothing: no file
        bool recovered;                       // expect one byte-identical recovery copy
    } rows[] = {
        {"no file", std::nullopt, false},
        {"valid file", R"({"version": 1, "theme": "beach"})", false},
        {"valid file in the older layout", R"({"beach": {"seed": 1, "values": {}}})", false},
        {"invalid JSON", "{\"version\": 1,", true},
        {"a newer version", R"({"version": 2, "theme": "forest"})", true},
        {"not an object", "[1, 2]", true},
        {"empty file", "", true},
        {"bytes that are not UTF-8", std::string("\xff\xfe{}", 4), true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder root;
        const fs::path folder = root.path() / "support" / "app.veltrane.Veltrane";  // created by the save
        const PreferenceStore store{folder / "settings.json"};
        if (row.existing) {
            fs::create_directories(folder);
            writeFile(store.file, *row.existing);
        }

        store.save(sample());
        EXPECT_EQ(store.load(), sample());
        const auto copies = recoveryCopies(folder);
        // ASSERT ends the test here on a wrong count, since front() below is undefined on an empty
        // vector.
        ASSERT_EQ(copies.size(), row.recovered ? 1u : 0u);
        if (row.recovered) {
            EXPECT_EQ(readFile(copies.front()), *row.existing);
        }
        // One name for settings.json plus one for each copy: 2 after an undecodable file, else 1.
        EXPECT_EQ(namesIn(folder).size(), 1u + copies.size()) << "no temporary file is left behind";

        store.save(Preferences{});  // the file now decodes: no further copy
        EXPECT_EQ(recoveryCopies(folder).size(), copies.size());
        EXPECT_EQ(store.load(), Preferences{});
    }
}

TEST(PreferenceStore, FailedSaveLeavesEverythingAsItWas) {
    TemporaryFolder root;
    const PreferenceStore store{root.path() / "settings.json"};

    // A folder where the file should be cannot be read (tests may run as root, so no permission trick).
    fs::create_directory(store.file);
    EXPECT_THROW(store.save(sample()), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(store.file));
    EXPECT_TRUE(fs::is_empty(store.file));
    EXPECT_EQ(namesIn(root.path()), std::set<std::string>{"settings.json"});
    EXPECT_EQ(store.load(), Preferences{}) << "unreadable reads as the defaults";
    // Frees the name for the regular file written next; fs::remove deletes a folder only when it
    // is empty, as checked above.
    fs::remove(store.file);

    // A value that cannot be encoded never reaches the file.
    const std::string valid = R"({"version":1,"theme":"forest"})";
    writeFile(store.file, valid);
    Preferences broken = sample();
    // JSON has no NaN, so encoding throws, and the old file must stay byte for byte.
    broken.scenes["forest"].values["canopy"] = std::nan("");
    EXPECT_THROW(store.save(broken), json::JsonError);
    EXPECT_EQ(readFile(store.file), valid);
    EXPECT_EQ(namesIn(root.path()), std::set<std::string>{"settings.json"});

    // The folder cannot be created because a file stands in its way.
    writeFile(root.path() / "blocked", "x");
    const PreferenceStore blocked{root.path() / "blocked" / "settings.json"};
    EXPECT_THROW(blocked.save(sample()), fs::filesystem_error);
    EXPECT_EQ(readFile(root.path() / "blocked"), "x");
}

TEST(PreferenceStore, SaveWritesTheCurrentLayoutWithoutLegacyKeys) {
    TemporaryFolder root;
    const PreferenceStore store{root.path() / "settings.json"};
    // No version, two scenes at the top level and one unknown key. The save must move forest and
    // zenGarden under scenes and drop volume.
    writeFile(store.file, R"({"theme": "forest", "paused": true, "forest": {"seed": 3, "values": {"canopy": 2}},
                              "zenGarden": {"seed": 4, "values": {}}, "volume": 11})");
    const Preferences loaded = store.load();
    EXPECT_EQ(readFile(store.file).find("volume") != std::string::npos, true) << "reading never writes";

    store.save(loaded);
    const json::Json written = json::parse(readFile(store.file));
    std::set<std::string> keys;
    for (const auto &[key, _] : written.items())
        keys.insert(key);
    // An exact set, so an extra key fails as well. An empty iconProgramWallpaper is not written.
    EXPECT_EQ(keys, (std::set<std::string>{"version", "theme", "scenes", "adaptation", "desktopIconSetupComplete",
                                           "paused", "language"}));
    EXPECT_EQ(written["version"], 1);
    EXPECT_EQ(store.load(), loaded);
    EXPECT_EQ(loaded.scenes.size(), 2u);
    // The file holds canopy as the integer 2, which must be accepted as a scene value just like
    // 0.5.
    EXPECT_EQ(loaded.scenes.at("forest"), (ScenePreference{3, {{"canopy", 2}}}));
}
