/*
 * Builds application folders and scene bundles on disk, with the key material to sign them, so
 * that a test can start from a complete bundle and then damage one part of it. makeApplication and
 * makeScene write their files through writeBundleFile and call signBundle last, because the
 * signature has to cover what is already there. Their teams come from SigningAuthority::team, and
 * the SigningTrust returned by makeApplication carries the public half of the same anchor.
 * makeBuildSignedStore reads its team from disk instead and replaces that anchor with the one
 * built in.
 */
#include "tests/store/SceneBundleFixture.hpp"

#include "Veltrane/store/ScenePlugins.hpp"
#include "tests/support/TestSupport.hpp"

#include <QBuffer>
#include <QImage>

#include <sys/stat.h>

namespace veltrane::testing {
namespace fs = std::filesystem;

// Each call generates a new key, so two teams with the same identifier share a name but not a key.
SigningTeam SigningAuthority::team(const std::string &identifier, SigningTier tier) const {
    PrivateKey key = PrivateKey::generate();
    return {TeamCertificate::issue(identifier, tier, key.publicKey(), anchorKey_), key};
}

// The mode is set by chmod after the write, so the process umask cannot narrow it and an
// overwritten file gets it too.
void writeBundleFile(const fs::path &path, const std::string &bytes, unsigned mode) {
    fs::create_directories(path.parent_path());
    writeFile(path, bytes);
    ::chmod(path.c_str(), mode);
}

void changeOneByte(const fs::path &path) {
    std::string bytes = readFile(path);
    // XOR with 1 yields a different byte and keeps the length: a final '}' (0x7d) becomes '|'
    // (0x7c). The file must not be empty, since back() needs a character.
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    writeFile(path, bytes);
}

std::string infoPlist(const std::string &identifier, const std::string &executable, const std::string &principal) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string>"
           "<key>CFBundleExecutable</key><string>" + executable + "</string>"
           "<key>NSPrincipalClass</key><string>" + principal + "</string>"
           "</dict></plist>\n";
}

std::string thumbnailPng() {
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Written without spaces after the colons; tests that edit this text search for exact pieces such
// as "apiVersion":1.
std::string manifestJson(const std::string &id) {
    return R"({"id":")" + id + R"(","apiVersion":1,"version":"2.1","title":"Meadow","defaultSeed":42,"controls":[)"
           R"({"id":"wind","title":"Wind","min":0,"max":1,"defaultValue":0.5,"step":0.1,"unit":"","symbol":"wind"}]})";
}

SigningTrust makeApplication(const fs::path &root, const SigningAuthority &authority, const SigningTeam *team) {
    writeBundleFile(root / "Contents/Info.plist", infoPlist("app.veltrane.Veltrane", "Veltrane", ""));
    writeBundleFile(root / "Contents/MacOS/Veltrane", "application code", 0755);
    writeBundleFile(root / "Contents/Resources/catalog.json", "{}");
    // Built-in scenes carry their own signatures; the application's does not seal them.
    writeBundleFile(root / "Contents/PlugIns/beach.ombrelscene/Contents/Info.plist", "unsealed by the application");
    if (team)
        signBundle(root, BundleKind::application, "app.veltrane.Veltrane", team->certificate, team->key);
    return SigningTrust{authority.anchor(), root};
}

fs::path makeScene(const fs::path &folder, const std::string &id, const SigningTeam &team, const std::string &manifest) {
    const fs::path bundle = folder / (id + ".ombrelscene");
    const std::string identifier = "app.veltrane.scene." + id;
    writeBundleFile(bundle / "Contents/Info.plist", infoPlist(identifier, id + ".so", "veltrane_scene_entry"));
    // The literal is split after \x7f because the E of ELF is a hex digit and would otherwise join
    // the escape.
    writeBundleFile(bundle / "Contents/MacOS" / (id + ".so"), "\x7f" "ELF scene code of " + id, 0755);
    writeBundleFile(bundle / "Contents/Resources/Scene.json", manifest.empty() ? manifestJson(id) : manifest);
    writeBundleFile(bundle / "Contents/Resources/Thumbnail.png", thumbnailPng());
    writeBundleFile(bundle / "Contents/Resources/Shaders.spv", "shader library");
    signBundle(bundle, BundleKind::scene, identifier, team.certificate, team.key);
    return bundle;
}

std::unique_ptr<ScenePlugins> makeBuildSignedStore(const fs::path &folder, const fs::path &builtIn,
                                                   const fs::path &signingFolder) {
    const SigningTeam development{TeamCertificate::decode(readFile(signingFolder / "development.cert")),
                                  PrivateKey::readFile(signingFolder / "team.key")};
    // Certifies nothing: makeApplication needs an authority for the anchor it returns, and that
    // anchor is replaced below.
    SigningAuthority unused;
    SigningTrust trust = makeApplication(folder / "Veltrane.app", unused, &development);
    trust.anchor = builtInAnchor();
    return std::make_unique<ScenePlugins>(folder / "ProScenes", builtIn, false, std::make_shared<ScenePluginFiles>(trust));
}

} // namespace veltrane::testing
