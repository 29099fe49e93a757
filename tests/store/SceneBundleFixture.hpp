#pragma once
// Signed application folders and scene bundles built in code for the tests, with keys made per test.

#include "platform/codesign/BundleSeal.hpp"

#include <memory>

#include <filesystem>
#include <string>

namespace veltrane {
class ScenePlugins;
}

namespace veltrane::testing {

struct SigningTeam {
    TeamCertificate certificate;
    PrivateKey key;
};

// An anchor key of its own, and the teams it certifies.
class SigningAuthority {
public:
    SigningAuthority() : anchorKey_(PrivateKey::generate()) {}
    PublicKey anchor() const { return anchorKey_.publicKey(); }
    // A fresh team key with a certificate of this anchor.
    SigningTeam team(const std::string &identifier, SigningTier tier) const;

private:
    PrivateKey anchorKey_;
};

// Writes `bytes` to `path`, creating folders, with `mode`.
void writeBundleFile(const std::filesystem::path &path, const std::string &bytes, unsigned mode = 0644);
// Flips the last byte of a file.
void changeOneByte(const std::filesystem::path &path);

std::string infoPlist(const std::string &identifier, const std::string &executable, const std::string &principal);
std::string thumbnailPng();
std::string manifestJson(const std::string &id);

// <root> laid out as the application (Info.plist, MacOS/Veltrane, a resource, a built-in scene in
// PlugIns) and signed by `team` unless it is null. Returns the trust of that application.
SigningTrust makeApplication(const std::filesystem::path &root, const SigningAuthority &authority,
                             const SigningTeam *team);

// <folder>/<id>.ombrelscene with Info.plist, MacOS/<id>.so, Resources/Scene.json, Thumbnail.png and
// Shaders.spv, signed by `team` with the bundle identifier; `manifest` replaces manifestJson(id) when given.
// Returns the bundle's path.
std::filesystem::path makeScene(const std::filesystem::path &folder, const std::string &id, const SigningTeam &team,
                                const std::string &manifest = {});

// A plug-in store in <folder>/ProScenes whose built-in scenes are the bundles in `builtIn`, signed by the
// build's development team (the team key and certificate in `signingFolder`).
std::unique_ptr<ScenePlugins> makeBuildSignedStore(const std::filesystem::path &folder,
                                                   const std::filesystem::path &builtIn,
                                                   const std::filesystem::path &signingFolder);

} // namespace veltrane::testing
