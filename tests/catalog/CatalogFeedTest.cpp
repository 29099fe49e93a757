/*
 * Feeds decodeFeed with JSON built from small valid pieces and checks which feeds pass, how they
 * are refused and what the decoded records hold. scene, bundle and feedOf nest into a valid feed,
 * and a row usually departs from it in one respect, so that its outcome points to one rule.
 * outcomeOf turns the result into text: a missing or wrongly typed value is a decoding error, a
 * well-typed value that breaks a rule is cannotDecodeContentData, and an oversized feed has a code
 * of its own. The last test covers equality and hashing of the records without decoding anything.
 */
#include "Veltrane/catalog/CatalogFeed.hpp"

#include "base/StrictJson.hpp"
#include "platform/network/UrlError.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace veltrane;
using Json = nlohmann::json;

namespace {

// A well-formed digest by the format's rule, 64 lower-case hexadecimal digits. The parentheses
// matter: with braces, 64 and 'a' would become a string of two characters.
const std::string digest(64, 'a');

// Starts from a scene that decodes and lays extra over it. The marker "<absent>" removes a key,
// which is not the same as passing nullptr: that leaves the key in place with a JSON null. Both
// forms are needed, since a missing and a null value are tested separately.
Json scene(const std::string &id, Json extra = Json::object()) {
    Json value = {{"id", id}, {"title", "Scene " + id}, {"apiVersion", 1}, {"previewRevision", 1}, {"bundleRevision", 1},
                  {"archiveSHA256", digest}};
    for (auto &[key, item] : extra.items()) {
        if (item.is_string() && item == "<absent>")
            value.erase(key);
        else
            value[key] = item;
    }
    return value;
}

Json bundle(const std::string &id, Json scenes, Json extra = Json::object()) {
    // A count of 0 is refused, so an empty scene list still announces 1, and the row for 0 has to
    // set it through extra. Unlike scene, this builder has no marker for removing a key.
    Json value = {{"id", id}, {"title", "Bundle " + id}, {"sceneCount", std::max<std::size_t>(1, scenes.size())},
                  {"scenes", scenes}};
    for (auto &[key, item] : extra.items())
        value[key] = item;
    return value;
}

Json feedOf(Json bundles) { return {{"version", 2}, {"bundles", bundles}}; }

// "decoded", or what decodeFeed threw: a URL error's code name or "decoding error".
std::string outcomeOf(const std::string &bytes, Feed *result = nullptr) {
    // The result is written only after decoding has succeeded, so a refused feed leaves the
    // caller's object untouched. An exception of another type is not caught here and fails the
    // test.
    try {
        Feed feed = decodeFeed(bytes);
        if (result)
            *result = std::move(feed);
        return "decoded";
    } catch (const UrlError &error) {
        return toString(error.code());
    } catch (const json::JsonError &) {
        return "decoding error";
    }
}

// The unit is one character as a reader sees it and may be several bytes long: 100 flags of 8
// bytes each make 800 bytes and 200 code points, yet count as 100 characters.
std::string title(std::size_t characters, const std::string &unit = "a") {
    std::string text;
    for (std::size_t i = 0; i < characters; ++i)
        text += unit;
    return text;
}

// A feed of exactly `size` bytes: one valid scene and a padding key the format does not name.
std::string paddedFeed(std::size_t size) {
    // The size is measured with the padding key present but empty, then filled up. Each p adds
    // exactly one byte because it needs no escaping: with a base of 200 bytes, 130,872 of them
    // reach 131,072. The requested size must not be below the base, or the unsigned subtraction
    // wraps.
    Json value = feedOf(Json::array({bundle("b", Json::array({scene("s")}))}));
    value["padding"] = "";
    const std::size_t base = value.dump().size();
    value["padding"] = std::string(size - base, 'p');
    return value.dump();
}

// Each bundle has one scene and all ids are distinct, so 33 bundles hold only 33 scenes and break
// no limit but the one on bundles.
Json manyBundles(std::size_t count) {
    Json bundles = Json::array();
    for (std::size_t i = 0; i < count; ++i)
        bundles.push_back(bundle("b" + std::to_string(i), Json::array({scene("s" + std::to_string(i))})));
    return bundles;
}

// `count` scenes spread over bundles of at most 32.
Json manyScenes(std::size_t count) {
    // For 129 scenes this gives four bundles of 32 and one of 1, named b0, b32, b64, b96 and b128.
    // Neither the number of bundles nor the size of one is too large, which leaves the total as
    // the reason for refusal.
    Json bundles = Json::array();
    for (std::size_t start = 0; start < count; start += 32) {
        Json scenes = Json::array();
        for (std::size_t i = start; i < std::min(count, start + 32); ++i)
            scenes.push_back(scene("s" + std::to_string(i)));
        bundles.push_back(bundle("b" + std::to_string(start), scenes));
    }
    return bundles;
}

TEST(CatalogFeed, DecodesOrRefusesWholeFeeds) {
    struct Row {
        const char *name;
        std::string bytes;
        std::string outcome;
    };
    // Json::array keeps a list of one element an array; bare braces around a single Json value can
    // be taken as a copy of that value.
    auto one = [](Json sceneValue) { return feedOf(Json::array({bundle("b", Json::array({sceneValue}))})).dump(); };
    auto oneBundle = [](Json bundleValue) { return feedOf(Json::array({bundleValue})).dump(); };
    Json v1 = feedOf(Json::array({bundle("b", Json::array({scene("s")}))}));
    v1["version"] = 1;
    Json v3 = v1;
    v3["version"] = 3;
    Json noVersion = v1;
    noVersion.erase("version");
    // Unknown keys are placed at all three levels, in the scene, the bundle and the feed, and none
    // of them may cause a refusal.
    Json unnamed = feedOf(Json::array({bundle("b", Json::array({scene("s", {{"future", {1, 2}}})}), {{"colour", "red"}})}));
    unnamed["mirror"] = "https://elsewhere.example/";

    // Many rows come in pairs around a limit, the last accepted value and the first refused one.
    // Length is checked before parsing, so 131,073 braces report their size and not their syntax.
    // Ids are unique without regard to case, separately for bundles and for scenes, and scenes are
    // compared across the whole feed. Spaces around a title count towards its 100 characters. A
    // bundle may announce more scenes than it lists but not fewer, and a digest may be missing
    // only at bundleRevision 1.
    const std::vector<Row> rows = {
        {"131,072 bytes", paddedFeed(131'072), "decoded"},
        {"131,073 bytes, refused before parsing", paddedFeed(131'073), "dataLengthExceedsMaximum"},
        {"131,073 bytes that are not JSON", std::string(131'073, '{'), "dataLengthExceedsMaximum"},
        {"empty", "", "decoding error"},
        {"not an object", "[]", "decoding error"},
        {"version 1", v1.dump(), "cannotDecodeContentData"},
        {"version 3", v3.dump(), "cannotDecodeContentData"},
        {"version missing", noVersion.dump(), "decoding error"},
        {"version as a string", R"({"version":"2","bundles":[]})", "decoding error"},
        {"version beyond 64 bits", R"({"version":9223372036854775808,"bundles":[]})", "decoding error"},
        {"no bundles at all", R"({"version":2,"bundles":[]})", "decoded"},
        {"32 bundles", feedOf(manyBundles(32)).dump(), "decoded"},
        {"33 bundles", feedOf(manyBundles(33)).dump(), "cannotDecodeContentData"},
        {"128 scenes", feedOf(manyScenes(128)).dump(), "decoded"},
        {"129 scenes over several bundles", feedOf(manyScenes(129)).dump(), "cannotDecodeContentData"},
        {"bundle ids differing only in case", feedOf(Json::array({bundle("Sea", Json::array({scene("a")})), bundle("sea", Json::array({scene("b")}))})).dump(),
         "cannotDecodeContentData"},
        {"scene id equal to a bundle id", feedOf(Json::array({bundle("same", Json::array({scene("same")}))})).dump(), "decoded"},
        {"scene ids differing only in case, in two bundles",
         feedOf(Json::array({bundle("a", Json::array({scene("Dune")})), bundle("b", Json::array({scene("dune")}))})).dump(), "cannotDecodeContentData"},
        {"built-in scene beach", one(scene("beach")), "cannotDecodeContentData"},
        {"built-in scene FoReSt", one(scene("FoReSt")), "cannotDecodeContentData"},
        {"id beginning with a built-in name", one(scene("beaches")), "decoded"},
        {"single letter id", one(scene("x")), "decoded"},
        {"80-character id", one(scene("a" + std::string(79, '9'))), "decoded"},
        {"81-character id", one(scene("a" + std::string(80, '9'))), "cannotDecodeContentData"},
        {"id beginning with a digit", one(scene("1sea")), "cannotDecodeContentData"},
        {"id beginning with a hyphen", one(scene("-sea")), "cannotDecodeContentData"},
        {"id with an underscore", one(scene("sea_side")), "cannotDecodeContentData"},
        {"id with a space", one(scene("sea side")), "cannotDecodeContentData"},
        {"id ending with a line break", one(scene("sea\n")), "cannotDecodeContentData"},
        {"id with a non-ASCII letter", one(scene("s\xc3\xa9")), "cannotDecodeContentData"},
        {"bundle id ending with a line break", oneBundle(bundle("b\n", Json::array({scene("s")}))), "cannotDecodeContentData"},
        {"title of spaces", one(scene("s", {{"title", "   "}})), "cannotDecodeContentData"},
        {"title of line breaks and a no-break space", one(scene("s", {{"title", "\n\xc2\xa0\n"}})), "cannotDecodeContentData"},
        {"title of 100 characters", one(scene("s", {{"title", title(100)}})), "decoded"},
        {"title of 101 characters", one(scene("s", {{"title", title(101)}})), "cannotDecodeContentData"},
        // A flag is two regional-indicator code points (U+1F1EB U+1F1F7), one user-perceived character.
        {"title of 100 flags", one(scene("s", {{"title", title(100, "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7")}})), "decoded"},
        {"title of 101 flags", one(scene("s", {{"title", title(101, "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7")}})),
         "cannotDecodeContentData"},
        {"title of 100 characters within spaces", one(scene("s", {{"title", " " + title(100) + " "}})),
         "cannotDecodeContentData"},
        {"title with a tab (Cc)", one(scene("s", {{"title", "Sea\tside"}})), "cannotDecodeContentData"},
        {"title with a zero-width joiner (Cf)", one(scene("s", {{"title", "Sea\xe2\x80\x8dside"}})), "cannotDecodeContentData"},
        {"title beginning with U+FEFF (Cf)", one(scene("s", {{"title", "\xef\xbb\xbfSeaside"}})), "cannotDecodeContentData"},
        {"U+FEFF and 100 characters", one(scene("s", {{"title", "\xef\xbb\xbf" + title(100)}})), "cannotDecodeContentData"},
        {"title ending with a line break (Cc)", one(scene("s", {{"title", "Sea\n"}})), "cannotDecodeContentData"},
        {"bundle title with a format character", oneBundle(bundle("b", Json::array({scene("s")}), {{"title", "\xe2\x80\xaeLeft"}})),
         "cannotDecodeContentData"},
        {"sceneCount 0", oneBundle(bundle("b", Json::array(), {{"sceneCount", 0}})), "cannotDecodeContentData"},
        {"sceneCount 33", oneBundle(bundle("b", Json::array({scene("s")}), {{"sceneCount", 33}})), "cannotDecodeContentData"},
        {"sceneCount 3 with 4 scenes", oneBundle(bundle("b", Json::array({scene("a"), scene("b"), scene("c"), scene("d")}), {{"sceneCount", 3}})),
         "cannotDecodeContentData"},
        {"sceneCount 5 with 3 scenes", oneBundle(bundle("b", Json::array({scene("a"), scene("b"), scene("c")}), {{"sceneCount", 5}})), "decoded"},
        {"sceneCount as a fraction", oneBundle(bundle("b", Json::array({scene("s")}), {{"sceneCount", 1.5}})), "decoding error"},
        {"no digest, revision 2", one(scene("s", {{"archiveSHA256", "<absent>"}, {"bundleRevision", 2}})), "cannotDecodeContentData"},
        {"null digest, revision 2", one(scene("s", {{"archiveSHA256", nullptr}, {"bundleRevision", 2}})), "cannotDecodeContentData"},
        {"no digest, revision 1", one(scene("s", {{"archiveSHA256", "<absent>"}})), "decoded"},
        {"upper-case digest", one(scene("s", {{"archiveSHA256", std::string(64, 'A')}})), "cannotDecodeContentData"},
        {"63-digit digest", one(scene("s", {{"archiveSHA256", std::string(63, 'a')}})), "cannotDecodeContentData"},
        {"digest with a line break", one(scene("s", {{"archiveSHA256", std::string(64, 'a') + "\n"}})), "cannotDecodeContentData"},
        {"digest as a number", one(scene("s", {{"archiveSHA256", 7}})), "decoding error"},
        {"previewRevision 0", one(scene("s", {{"previewRevision", 0}})), "cannotDecodeContentData"},
        {"previewRevision 10,000,000", one(scene("s", {{"previewRevision", 10'000'000}})), "cannotDecodeContentData"},
        {"previewRevision 9,999,999", one(scene("s", {{"previewRevision", 9'999'999}})), "decoded"},
        {"bundleRevision 10,000,000", one(scene("s", {{"bundleRevision", 10'000'000}})), "cannotDecodeContentData"},
        {"apiVersion 0", one(scene("s", {{"apiVersion", 0}})), "cannotDecodeContentData"},
        {"apiVersion 2 that breaks a rule", one(scene("s", {{"apiVersion", 2}, {"previewRevision", 0}})), "cannotDecodeContentData"},
        {"previewRevision missing", one(scene("s", {{"previewRevision", "<absent>"}})), "decoding error"},
        {"scene title missing", one(scene("s", {{"title", "<absent>"}})), "decoding error"},
        {"keys the format does not name", unnamed.dump(), "decoded"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcomeOf(row.bytes), row.outcome);
    }
}

TEST(CatalogFeed, FillsDefaultsAndDropsScenesForOtherInterfaces) {
    // Both scenes lack a revision and a digest, one by leaving the keys out and the other through
    // null. Each must read as revision 1, which is also the revision at which a digest may be
    // missing.
    Json noRevision = scene("plain", {{"bundleRevision", "<absent>"}, {"archiveSHA256", "<absent>"}});
    Json nullRevision = scene("nulled", {{"bundleRevision", nullptr}, {"archiveSHA256", nullptr}});
    Json future = scene("future", {{"apiVersion", 2}});
    Feed feed;
    // The scene for interface 2 stands in both bundles under the same id. Both copies would be
    // dropped, yet the feed is refused, so uniqueness has to be checked before scenes are filtered
    // out.
    ASSERT_EQ(outcomeOf(feedOf(Json::array({bundle("b", Json::array({noRevision, future, nullRevision})), bundle("only", Json::array({future}))})).dump()),
              "cannotDecodeContentData")
        << "a dropped scene still counts for uniqueness";
    // The copy is made after this change and then renamed, so the two scenes are now "later" and
    // "other" and the repeated id is gone. The feed passes, and what is left of it can be
    // inspected.
    future["id"] = "later";
    Json other = future;
    other["id"] = "other";
    ASSERT_EQ(outcomeOf(feedOf(Json::array({bundle("b", Json::array({noRevision, future, nullRevision})), bundle("only", Json::array({other}))})).dump(), &feed), "decoded");
    // The size checks are assertions because the indexing below them would be out of bounds if
    // they failed.
    ASSERT_EQ(feed.bundles.size(), 2u);
    const SceneBundle &first = feed.bundles[0];
    // Three scenes went in and the middle one was dropped; the other two keep their order.
    ASSERT_EQ(first.scenes.size(), 2u);
    EXPECT_EQ(first.scenes[0].id, "plain");
    EXPECT_EQ(first.scenes[0].bundleRevision, 1);
    EXPECT_FALSE(first.scenes[0].archiveSHA256);
    EXPECT_EQ(first.scenes[1].id, "nulled");
    EXPECT_EQ(first.scenes[1].bundleRevision, 1);
    EXPECT_EQ(first.sceneCount, 3) << "sceneCount keeps the announced number";
    EXPECT_TRUE(feed.bundles[1].scenes.empty()) << "a bundle whose only scene was dropped stays";
    EXPECT_EQ(feed.bundles[1].sceneCount, 1);
}

TEST(CatalogFeed, RecordsCompareEveryFieldAndTitlesByCanonicalEquivalence) {
    // This title uses the single code point for é, while the decomposed one uses e and a combining
    // accent. Their bytes differ, so comparing the strings directly would call them unequal.
    const ProScene base{"sea", "Caf\xc3\xa9", 1, 3, 4, digest};
    ProScene decomposed = base;
    decomposed.title = "Cafe\xcc\x81"; // e + combining acute: canonically equal to "é"
    struct Row {
        const char *name;
        // Each change is applied to a fresh copy of base, so rows do not build on one another.
        // Apart from the canonically equal title, altering any single field must make the records
        // differ, and so must a change of case in the title or id.
        std::function<void(ProScene &)> change;
        bool equal;
    };
    const std::vector<Row> rows = {
        {"the same", [](ProScene &) {}, true},
        {"title in decomposed form", [](ProScene &s) { s.title = "Cafe\xcc\x81"; }, true},
        {"title in another case", [](ProScene &s) { s.title = "CAF\xc3\x89"; }, false},
        {"id in another case", [](ProScene &s) { s.id = "Sea"; }, false},
        {"previewRevision", [](ProScene &s) { s.previewRevision = 2; }, false},
        {"bundleRevision", [](ProScene &s) { s.bundleRevision = 5; }, false},
        {"apiVersion", [](ProScene &s) { s.apiVersion = 2; }, false},
        {"digest absent", [](ProScene &s) { s.archiveSHA256.reset(); }, false},
        {"other digest", [](ProScene &s) { s.archiveSHA256 = std::string(64, 'b'); }, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ProScene changed = base;
        row.change(changed);
        EXPECT_EQ(changed == base, row.equal);
        // Equal records must hash alike, or a hashed container could hold both forms of one title.
        // Unequal records are not checked, since they are allowed to collide.
        if (row.equal) {
            EXPECT_EQ(std::hash<ProScene>{}(changed), std::hash<ProScene>{}(base));
        }
    }
    // Two absent digests count as equal, although an absent one differs from a present one in the
    // table above.
    ProScene noDigest = base, alsoNoDigest = base;
    noDigest.archiveSHA256.reset();
    alsoNoDigest.archiveSHA256.reset();
    EXPECT_EQ(noDigest, alsoNoDigest);

    // The titles differ in form at both levels, the bundle's own and its scene's, so equality and
    // hash must treat canonical forms alike all the way down.
    const SceneBundle bundleA{"b", "Caf\xc3\xa9", 2, {base}};
    const SceneBundle bundleB{"b", "Cafe\xcc\x81", 2, {decomposed}};
    EXPECT_EQ(bundleA, bundleB);
    EXPECT_EQ(std::hash<SceneBundle>{}(bundleA), std::hash<SceneBundle>{}(bundleB));
    // Both bundles hold the same two scenes, which differ only in their digest, in opposite order.
    // Order is part of a bundle's identity, so a comparison as sets would be wrong here.
    SceneBundle reordered{"b", "Caf\xc3\xa9", 2, {base, noDigest}};
    SceneBundle swapped{"b", "Caf\xc3\xa9", 2, {noDigest, base}};
    EXPECT_FALSE(reordered == swapped);
}

} // namespace
