/*
 * Checks which scene bundles ScenePlugin::open accepts, which sentence it refuses the others with,
 * and what an opened plug-in keeps in memory. SignedScene supplies a signed application and a
 * signed scene that load together; a table row then alters files, signatures, the path or the
 * trust, and outcomeOf turns the result of open into a string to compare. A row that changes a
 * sealed file without signing again tests the signature, while one that signs again gets past it
 * to the later checks. The last test uses a scene signed by the build instead of one made here.
 */
#include "Veltrane/store/ScenePlugin.hpp"

#include "base/BeachFailure.hpp"
#include "base/StrictJson.hpp"
#include "tests/store/SceneBundleFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// These sentences are compared in full with the description of the thrown failure, so a change of
// wording in the code under test has to be made here as well.
constexpr const char *chooseBundle = "Choose a .ombrelscene bundle.";
constexpr const char *needsIdentity = "This copy of Veltrane needs a valid signature of its own to open native scenes.";
constexpr const char *badSignature = "The scene signature is invalid or does not match this copy of Veltrane.";
constexpr const char *resourcesMissing = "The scene manifest or thumbnail is missing.";
constexpr const char *otherApi = "This scene requires a different version of the Veltrane scene API.";
constexpr const char *invalidManifest = "The scene manifest is invalid.";
constexpr const char *identifierMismatch = "The signed bundle identifier does not match the scene ID.";
// The two strings in parentheses are markers of this test, returned by outcomeOf where there is no
// failure sentence to report.
constexpr const char *loads = "(loads)";
constexpr const char *undecodable = "(manifest does not decode)";

// A signed application of team TEAMAAAAAA (development tier) and its signed scene "meadow".
struct SignedScene {
    // The order of the members matters, because each initialiser uses earlier ones: the team needs
    // the authority, the application path needs the folder, and the trust and the bundle need the
    // team.
    TemporaryFolder folder;
    SigningAuthority authority;
    SigningTeam team = authority.team("TEAMAAAAAA", SigningTier::development);
    fs::path application = folder.path() / "Veltrane.app";
    SigningTrust trust = makeApplication(application, authority, &team);
    fs::path bundle = makeScene(folder.path() / "scenes", "meadow", team);

    fs::path file(const std::string &relative) const { return bundle / relative; }
    // Signs the bundle as it now stands, replacing its signature. Rows call it after their edits
    // so that the altered contents are properly sealed and a later check has to find the problem.
    void resign(const SigningTeam &by, const std::string &identifier = "app.veltrane.scene.meadow") const {
        signBundle(bundle, BundleKind::scene, identifier, by.certificate, by.key);
    }
    // Replaces only the signature on disk; the trust keeps the anchor and application path it was
    // built with.
    void signApplication(const SigningTeam &by, const std::string &identifier = "app.veltrane.Veltrane") const {
        signBundle(application, BundleKind::application, identifier, by.certificate, by.key);
    }
};

// Exceptions other than these two kinds are not caught and fail the running test. The bundle path
// and the trust are read from the setup, so a row can redirect either one.
std::string outcomeOf(const SignedScene &setup) {
    try {
        ScenePlugin::open(setup.bundle, setup.trust);
        return loads;
    } catch (const BeachFailure &failure) {
        return failure.description();
    } catch (const json::JsonError &) {
        return undecodable;
    }
}

struct Row {
    const char *name;
    std::function<void(SignedScene &)> arrange;
    const char *expected;
};

} // namespace

TEST(ScenePlugin, RefusesEveryBundleThatFailsATestWithItsSentence) {
    const Row rows[] = {
        {"a valid bundle", [](SignedScene &) {}, loads},
        {"the path with a trailing slash", [](SignedScene &s) { s.bundle = s.bundle.string() + "/"; }, loads},

        // Not a bundle at all.
        {"a symbolic link to a valid bundle", [](SignedScene &s) {
             // The link has the right extension and leads to an intact bundle, so the link itself
             // is the only ground for refusal.
             const fs::path link = s.folder.path() / "link.ombrelscene";
             fs::create_directory_symlink(s.bundle, link);
             s.bundle = link;
         }, chooseBundle},
        {"an extension differing only in case", [](SignedScene &s) {
             // Only the folder's name changes; its contents and signature stay valid, so the
             // extension is compared with case.
             const fs::path renamed = s.bundle.parent_path() / "meadow.OmbrelScene";
             fs::rename(s.bundle, renamed);
             s.bundle = renamed;
         }, chooseBundle},
        {"a plain file with the extension", [](SignedScene &s) {
             s.bundle = s.folder.path() / "file.ombrelscene";
             writeFile(s.bundle, "not a folder");
         }, chooseBundle},
        {"nothing at the path", [](SignedScene &s) { s.bundle = s.folder.path() / "gone.ombrelscene"; }, chooseBundle},

        // The application's own signature: without a verified team every scene is refused.
        {"an unsigned application", [](SignedScene &s) {
             fs::remove(s.application / "Contents/_CodeSignature/Signature");
         }, needsIdentity},
        {"an application changed after signing", [](SignedScene &s) {
             changeOneByte(s.application / "Contents/MacOS/Veltrane");
         }, needsIdentity},
        {"a file added to the application", [](SignedScene &s) {
             writeBundleFile(s.application / "Contents/Resources/extra.json", "{}");
         }, needsIdentity},
        {"an application certified by another anchor", [](SignedScene &s) {
             // The temporary authority has an anchor key of its own, while s.trust still holds the
             // anchor of s.authority. The matching team name does not help.
             s.signApplication(SigningAuthority().team("TEAMAAAAAA", SigningTier::development));
         }, needsIdentity},
        {"an application signed for another identifier", [](SignedScene &s) {
             // Same team, key and files as before; only the identifier in the signature differs
             // from the application's own.
             s.signApplication(s.team, "app.veltrane.Other");
         }, needsIdentity},
        {"a symbolic link inside the application", [](SignedScene &s) {
             // The target does not exist in this application, so the link dangles. It is refused
             // for being there, whatever it points to.
             fs::create_symlink("libVeltraneGPU.so", s.application / "Contents/MacOS/libVeltraneGPU.so.0");
         }, needsIdentity},
        {"no application bundle", [](SignedScene &s) { s.trust.application.reset(); }, needsIdentity},
        {"a build without an anchor", [](SignedScene &s) { s.trust.anchor.reset(); }, needsIdentity},
        {"a built-in scene changed inside the application", [](SignedScene &s) {
             // Expected to load: the file lies under the application's PlugIns folder, which the
             // application's signature does not seal.
             changeOneByte(s.application / "Contents/PlugIns/beach.ombrelscene/Contents/Info.plist");
         }, loads},

        // The scene's signature.
        {"one byte changed in the manifest", [](SignedScene &s) { changeOneByte(s.file("Contents/Resources/Scene.json")); }, badSignature},
        {"one byte changed in the thumbnail", [](SignedScene &s) { changeOneByte(s.file("Contents/Resources/Thumbnail.png")); }, badSignature},
        {"one byte changed in a shader", [](SignedScene &s) { changeOneByte(s.file("Contents/Resources/Shaders.spv")); }, badSignature},
        {"one byte changed in the executable", [](SignedScene &s) { changeOneByte(s.file("Contents/MacOS/meadow.so")); }, badSignature},
        {"one byte changed in Info.plist", [](SignedScene &s) { changeOneByte(s.file("Contents/Info.plist")); }, badSignature},
        {"the executable no longer executable", [](SignedScene &s) { ::chmod(s.file("Contents/MacOS/meadow.so").c_str(), 0644); }, badSignature},
        {"a file added", [](SignedScene &s) { writeBundleFile(s.file("Contents/Resources/extra.png"), "x"); }, badSignature},
        {"a file added next to the signature", [](SignedScene &s) { writeBundleFile(s.file("Contents/_CodeSignature/Notes"), "x"); }, badSignature},
        {"a file removed", [](SignedScene &s) { fs::remove(s.file("Contents/Resources/Shaders.spv")); }, badSignature},
        {"a symbolic link added inside", [](SignedScene &s) {
             fs::create_symlink("Scene.json", s.file("Contents/Resources/Alias.json"));
         }, badSignature},
        {"a sealed file replaced by a link to an identical copy", [](SignedScene &s) {
             // Reading through the link gives exactly the sealed bytes, so comparing contents
             // alone would not notice the change; the kind of the file has to count too.
             const fs::path shader = s.file("Contents/Resources/Shaders.spv");
             fs::copy_file(shader, s.folder.path() / "copy.spv");
             fs::remove(shader);
             fs::create_symlink(s.folder.path() / "copy.spv", shader);
         }, badSignature},
        {"a named pipe inside", [](SignedScene &s) { ::mkfifo(s.file("Contents/Resources/pipe").c_str(), 0600); }, badSignature},
        {"the signature removed", [](SignedScene &s) { fs::remove(s.file("Contents/_CodeSignature/Signature")); }, badSignature},
        {"the signature cut short", [](SignedScene &s) {
             // The signature file is still present, unlike in the row before, but its contents are
             // incomplete.
             fs::resize_file(s.file("Contents/_CodeSignature/Signature"), 100);
         }, badSignature},
        {"signed by another team", [](SignedScene &s) {
             // The same anchor certifies this team, so its certificate is genuine; the scene fails
             // because its team is not the application's.
             s.resign(s.authority.team("TEAMBBBBBB", SigningTier::development));
         }, badSignature},
        {"the same team id certified by another anchor", [](SignedScene &s) {
             // The reverse of the row above: the team identifier matches, but the certificate does
             // not lead to the trusted anchor.
             s.resign(SigningAuthority().team("TEAMAAAAAA", SigningTier::development));
         }, badSignature},
        {"a development scene under a Developer ID application", [](SignedScene &s) {
             // The scene keeps its development certificate while the application moves to the
             // Developer ID tier under the same team identifier. The sentence is the scene's, so
             // the application itself still verified.
             s.signApplication(s.authority.team("TEAMAAAAAA", SigningTier::developerID));
         }, badSignature},
        {"a Developer ID scene under a Developer ID application", [](SignedScene &s) {
             const auto developerID = s.authority.team("TEAMAAAAAA", SigningTier::developerID);
             s.signApplication(developerID);
             s.resign(developerID);
         }, loads},
        {"a Developer ID scene under a development application", [](SignedScene &s) {
             // The tier rule works in one direction only: a development application accepts both
             // tiers. team() also made a new key here, so the row shows that a scene matches by
             // team identifier, not by sharing the application's key.
             s.resign(s.authority.team("TEAMAAAAAA", SigningTier::developerID));
         }, loads},
        {"a signing identifier other than the bundle identifier", [](SignedScene &s) {
             // Info.plist still names app.veltrane.scene.meadow, so the signature and the sealed
             // contents disagree about the identifier.
             s.resign(s.team, "app.veltrane.scene.forest");
         }, badSignature},
        {"no bundle identifier in Info.plist", [](SignedScene &s) {
             // Signing again makes the seal match the new Info.plist, which leaves the missing
             // identifier as the reason for refusal.
             writeFile(s.file("Contents/Info.plist"), "<plist version=\"1.0\"><dict></dict></plist>");
             s.resign(s.team);
         }, badSignature},
        // Nothing is read before the signature verified: a pipe never blocks, a hostile plist never parses.
        {"a named pipe as Info.plist", [](SignedScene &s) {
             // Opening a pipe for reading normally waits for a writer, and none exists here, so a
             // careless read would hang the test instead of failing it.
             fs::remove(s.file("Contents/Info.plist"));
             ::mkfifo(s.file("Contents/Info.plist").c_str(), 0600);
         }, badSignature},
        {"1 MB of nested arrays as Info.plist", [](SignedScene &s) {
             // Not signed again, so the seal alone is enough to refuse this file, before its depth
             // matters.
             writeFile(s.file("Contents/Info.plist"), deeplyNestedBinaryPropertyList(116'000));
         }, badSignature},
        {"7,000 nested arrays as Info.plist, signed", [](SignedScene &s) {
             // Signed again, so a broken seal cannot explain the refusal here: the nested file has
             // to be turned down in an orderly way, without exhausting the stack.
             writeFile(s.file("Contents/Info.plist"), deeplyNestedBinaryPropertyList(7'000));
             s.resign(s.team);
         }, badSignature},
        {"signature and manifest both bad", [](SignedScene &s) {
             // Not signed again, so both checks would fail, and the expected sentence shows that
             // the signature is reported first.
             writeFile(s.file("Contents/Resources/Scene.json"), "{\"apiVersion\": 2}");
         }, badSignature},

        // Resources, manifest and identifier, each signed as it is.
        {"no manifest", [](SignedScene &s) { fs::remove(s.file("Contents/Resources/Scene.json")); s.resign(s.team); }, resourcesMissing},
        {"no thumbnail", [](SignedScene &s) { fs::remove(s.file("Contents/Resources/Thumbnail.png")); s.resign(s.team); }, resourcesMissing},
        {"a thumbnail that is not an image", [](SignedScene &s) {
             // A thumbnail that cannot be decoded gets the same sentence as one that is absent.
             writeFile(s.file("Contents/Resources/Thumbnail.png"), "not a picture");
             s.resign(s.team);
         }, resourcesMissing},
        {"a manifest of API version 2", [](SignedScene &s) {
             std::string manifest = manifestJson("meadow");
             // The searched text is 14 characters long, quotes included, and must be present in
             // manifestJson's output: replace() throws if find() returns npos.
             manifest.replace(manifest.find("\"apiVersion\":1"), 14, "\"apiVersion\":2");
             writeFile(s.file("Contents/Resources/Scene.json"), manifest);
             s.resign(s.team);
         }, otherApi},
        {"a manifest with an empty title", [](SignedScene &s) {
             std::string manifest = manifestJson("meadow");
             // The 8 characters are the title with its quotes. The search is case-sensitive, so
             // the id "meadow" earlier in the text is passed over.
             manifest.replace(manifest.find("\"Meadow\""), 8, "\"\"");
             writeFile(s.file("Contents/Resources/Scene.json"), manifest);
             s.resign(s.team);
         }, invalidManifest},
        {"a manifest that is not JSON", [](SignedScene &s) {
             writeFile(s.file("Contents/Resources/Scene.json"), "{");
             s.resign(s.team);
         }, undecodable},
        {"a bundle identifier differing from the manifest id only in case", [](SignedScene &s) {
             // Info.plist and the signature agree on "Meadow", so the signature verifies; only the
             // manifest still says "meadow".
             writeFile(s.file("Contents/Info.plist"), infoPlist("app.veltrane.scene.Meadow", "meadow.so", "entry"));
             s.resign(s.team, "app.veltrane.scene.Meadow");
         }, identifierMismatch},
        {"a manifest of another scene", [](SignedScene &s) {
             // The mismatch from the other side: the identifier still ends in meadow, while the
             // manifest is valid in itself but names forest.
             writeFile(s.file("Contents/Resources/Scene.json"), manifestJson("forest"));
             s.resign(s.team);
         }, identifierMismatch},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets new folders, keys and signatures, because arrange damages them for good.
        SignedScene setup;
        row.arrange(setup);
        EXPECT_EQ(outcomeOf(setup), row.expected);
    }
}

TEST(ScenePlugin, HoldsTheVerifiedContents) {
    SignedScene setup;
    // The bytes of the code and the resources are available below only because kept is passed; the
    // next test shows that the default drops both.
    const ScenePlugin plugin = ScenePlugin::open(setup.bundle, setup.trust, ScenePlugin::ResourceBytes::kept);
    EXPECT_EQ(plugin.manifest().id, "meadow");
    EXPECT_EQ(plugin.manifest().title, "Meadow");
    EXPECT_EQ(plugin.thumbnail().size(), QSize(4, 3));
    EXPECT_EQ(plugin.executableBytes(), readFile(setup.file("Contents/MacOS/meadow.so")));
    EXPECT_EQ(plugin.bundle().principalClass(), "veltrane_scene_entry");
    EXPECT_EQ(plugin.bundle().path(), setup.bundle);
    // An ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(plugin.resourceBytes("Scene.json"), nullptr);
    EXPECT_EQ(*plugin.resourceBytes("Scene.json"), readFile(setup.file("Contents/Resources/Scene.json")));

    // What a loaded scene keeps: its resources, not the code already mapped.
    const ScenePlugin loaded = plugin.withoutExecutable();
    EXPECT_TRUE(loaded.executableBytes().empty());
    // This compares pointers, not contents: the copy without the executable shares the resource
    // bytes with the original.
    EXPECT_EQ(loaded.resourceBytes("Scene.json"), plugin.resourceBytes("Scene.json"));
    EXPECT_EQ(loaded.signature(), plugin.signature());
    EXPECT_EQ(plugin.executableBytes(), readFile(setup.file("Contents/MacOS/meadow.so"))) << "the original is unchanged";
}

TEST(ScenePlugin, AScanKeepsNeitherCodeNorResources) {
    // Every installed scene is scanned and kept in the store for the life of the process: only what the
    // browser shows stays in memory.
    SignedScene setup;
    // The third argument is left out on purpose, as its default is what this test is about.
    const ScenePlugin plugin = ScenePlugin::open(setup.bundle, setup.trust);
    EXPECT_TRUE(plugin.executableBytes().empty());
    EXPECT_EQ(plugin.resourceBytes("Scene.json"), nullptr);
    EXPECT_EQ(plugin.manifest().id, "meadow");
    EXPECT_EQ(plugin.thumbnail().size(), QSize(4, 3));
}

TEST(ScenePlugin, CodeDirectoryHashIdentifiesOneBuild) {
    SignedScene setup;
    const auto first = ScenePlugin::open(setup.bundle, setup.trust).signature();
    EXPECT_EQ(ScenePlugin::open(setup.bundle, setup.trust).signature(), first) << "stable across verifications";

    // A rebuild: new executable bytes, signed again by the same team.
    writeBundleFile(setup.file("Contents/MacOS/meadow.so"), "\x7f" "ELF rebuilt scene code", 0755);
    // Without this the new bytes would break the seal, and open would throw instead of returning a
    // signature to compare.
    setup.resign(setup.team);
    // Team, key and identifier are the same as before, so the difference comes from the new
    // executable.
    EXPECT_NE(ScenePlugin::open(setup.bundle, setup.trust).signature(), first);
}

TEST(ScenePlugin, AcceptsTheBundleTheBuildSignedUnderTheBuildAnchor) {
    // The build signed the fixture scene with its throwaway team key and the certificate of the tier it
    // signs with; the anchor compiled into the build certified the build's certificates.
    if (!VELTRANE_TEST_BUILD_KEYS)
        GTEST_SKIP() << "this build signs with an anchor, key or certificate of its own";
    const fs::path signing = VELTRANE_TEST_SIGNING_DIR;
    const PrivateKey teamKey = PrivateKey::readFile(signing / "team.key");
    // The tier of this certificate depends on how the build was set up, which is why it is checked
    // further down before the Developer ID part.
    const SigningTeam buildTeam{TeamCertificate::decode(readFile(VELTRANE_TEST_SIGNING_CERTIFICATE)), teamKey};
    TemporaryFolder folder;
    // The temporary authority only fills the anchor, which the next line replaces. The build's
    // team must be judged by the build's own anchor.
    SigningTrust trust = makeApplication(folder.path() / "Veltrane.app", SigningAuthority(), &buildTeam);
    trust.anchor = builtInAnchor();
    // Without an anchor every open would end in the sentence about this copy's identity, which
    // says nothing about the fixture scene.
    ASSERT_TRUE(trust.anchor.has_value());

    const ScenePlugin plugin = ScenePlugin::open(VELTRANE_TEST_FIXTURE_SCENE, trust, ScenePlugin::ResourceBytes::kept);
    EXPECT_EQ(plugin.manifest().id, "fixture");
    EXPECT_EQ(plugin.bundle().principalClass(), "veltrane_fixture_entry");
    // The four bytes that begin an ELF file, which shows that real machine code was read and not a
    // placeholder text like that of makeScene.
    EXPECT_EQ(plugin.executableBytes().substr(0, 4), "\x7f" "ELF");
    EXPECT_FALSE(plugin.thumbnail().isNull());

    // A Developer ID copy of the application refuses a scene of the development tier.
    if (buildTeam.certificate.tier != SigningTier::development)
        return;
    // Same team key, different certificate: only the tier changes between the two signatures of
    // the application.
    const SigningTeam developerID{TeamCertificate::decode(readFile(signing / "developer-id.cert")), teamKey};
    signBundle(*trust.application, BundleKind::application, "app.veltrane.Veltrane", developerID.certificate,
               developerID.key);
    // The application's identity is verified once per trust (once per process): the re-signed copy is
    // what a new trust (the next launch) sees.
    EXPECT_NO_THROW(ScenePlugin::open(VELTRANE_TEST_FIXTURE_SCENE, trust));
    try {
        // A newly built trust with the same anchor and path has verified nothing yet, so it has to
        // read the replaced signature.
        ScenePlugin::open(VELTRANE_TEST_FIXTURE_SCENE, SigningTrust{trust.anchor, trust.application});
        ADD_FAILURE() << "a development-tier scene loaded under a Developer ID application";
    } catch (const BeachFailure &failure) {
        EXPECT_EQ(failure.description(), badSignature);
    }
}
