/*
 * Checks the stored preferences, a JSON object in defaults.json under the preferences folder.
 * Reads are strict about the JSON type, writes keep the other keys, and a damaged file counts as
 * empty until the next write replaces it. TemporaryHome has to come first in each test, because
 * the file's location follows from the environment it sets up.
 */
#include "platform/bundle/UserDefaults.hpp"

#include "base/StrictJson.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

TEST(UserDefaults, ValuesKeepTheirJsonType) {
    TemporaryHome home;
    const UserDefaults defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.file(), preferencesFolder() / "defaults.json");

    // A file as another version or a hand edit could leave it.
    fs::create_directories(preferencesFolder());
    writeFile(defaults.file(), R"({"off": false, "on": true, "text": "false", "zero": 0, "null": null})");
    // What both readers must return for one key. No row expects a value from both, since a stored
    // value has one JSON type.
    struct Row {
        const char *key;
        std::optional<bool> boolean;
        std::optional<std::string> string;
    } rows[] = {
        {"off", false, std::nullopt},       // a stored false is a Boolean, not an absent value
        {"on", true, std::nullopt},
        {"text", std::nullopt, "false"},    // a string never reads as a Boolean
        {"zero", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        // Compares optionals, so a stored false and a missing value are different results.
        EXPECT_EQ(defaults.boolean(row.key), row.boolean);
        EXPECT_EQ(defaults.string(row.key), row.string);
    }
}

TEST(UserDefaults, WritesKeepOtherValuesAndReachEveryReader) {
    TemporaryHome home;
    const UserDefaults writer = UserDefaults::standard();
    writer.setBoolean("Veltrane.SendCrashReports", false);  // creates the folder
    writer.setString("name", "Veltrane");
    writer.setBoolean("other", true);
    writer.remove("other");
    // Removing an absent key must neither throw nor leave a trace; the comparison of the whole
    // file below would show one.
    writer.remove("never stored");

    // A second object, made after the writes, so the values must have reached it by way of what
    // the writer stored.
    const UserDefaults reader = UserDefaults::standard();
    EXPECT_EQ(reader.boolean("Veltrane.SendCrashReports"), false);
    EXPECT_EQ(reader.string("name"), "Veltrane");
    EXPECT_EQ(reader.boolean("other"), std::nullopt);
    // Compares parsed values, so spacing does not matter, while a leftover "other" would still
    // fail.
    EXPECT_EQ(json::parse(readFile(reader.file())),
              json::parse(R"({"Veltrane.SendCrashReports": false, "name": "Veltrane"})"));
}

TEST(UserDefaults, DamagedFileReadsEmptyAndIsReplacedByTheNextWrite) {
    TemporaryHome home;
    const UserDefaults defaults = UserDefaults::standard();
    fs::create_directories(preferencesFolder());
    // Includes an object cut off before its end and valid JSON whose top is an array. Each pass
    // overwrites the file first, so the true stored by the pass before cannot satisfy the checks.
    for (const char *damaged : {"{\"on\": true", "[true]", ""}) {
        SCOPED_TRACE(damaged);
        writeFile(defaults.file(), damaged);
        EXPECT_EQ(defaults.boolean("on"), std::nullopt);
        defaults.setBoolean("on", true);
        EXPECT_EQ(defaults.boolean("on"), true);
    }
}
