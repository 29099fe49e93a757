#pragma once
// A scene bundle that passed every test: layout, signature of the application's own team, manifest,
// thumbnail and bundle identifier. ScenePlugin::open is the only way a bundle enters the system; the
// plug-in store makes one for every bundle it scans, installs or restores, and the loader makes a fresh
// one right before it loads a scene's code.
//
// A value: copies share the bundle, the image and the verified bytes. Everything it holds was read from
// the verified signature walk, never re-read from the bundle's path afterwards.

#include "Veltrane/store/SceneManifest.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/BundleSeal.hpp"

#include <QImage>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

// Checks the scene bundle at `bundle` against the application's signing team: a certificate of the same
// team (Developer ID when the application carries Developer ID), a valid signature sealing exactly the
// bundle's files, and a signed identifier equal to the CFBundleIdentifier of the verified Info.plist (no
// file of the bundle is read before it verified). Returns the verified bundle: its code-directory hash,
// which identifies the build, and the verified bytes of Info.plist and of the files `keep` names. Throws BeachFailure with
//   "This copy of Veltrane needs a valid signature of its own to open native scenes." when the
//   application's own signature, certificate or team cannot be verified (it then has no team), and
//   "The scene signature is invalid or does not match this copy of Veltrane." for any fault of the
//   scene's signature.
VerifiedBundle verifySceneSignature(const std::filesystem::path &bundle,
                                    const SigningTrust &trust = SigningTrust::ofThisApplication(),
                                    const KeepFile &keep = [](std::string_view) { return true; });

class ScenePlugin {
public:
    // Whether the verified bytes of the executables and of Contents/Resources stay in memory: the loader
    // keeps them for the scene code it loads (it maps the executable's bytes, and a scene reads its
    // resources from them, never from the folder again); a scan keeps neither.
    enum class ResourceBytes { dropped, kept };

    // Tests in this order, the signature before any resource is read: the ".ombrelscene" extension
    // (exact), a real directory (not a link), the signature, "Scene.json" and "Thumbnail.png" present
    // and the thumbnail an image, the manifest decoded and valid, and the bundle identifier equal to
    // the scene prefix followed by the manifest id. Throws BeachFailure, or json::JsonError for a
    // manifest that does not decode.
    static ScenePlugin open(const std::filesystem::path &bundleURL,
                            const SigningTrust &trust = SigningTrust::ofThisApplication(),
                            ResourceBytes resources = ResourceBytes::dropped);

    // Info keys come from the verified Info.plist.
    const Bundle &bundle() const { return state_->bundle; }
    const SceneManifest &manifest() const { return state_->manifest; }
    // The code-directory hash: equal bytes mean the same build.
    const Sha256Digest &signature() const { return state_->signature; }
    const QImage &thumbnail() const { return state_->thumbnail; }
    // The verified bytes of the executable Info.plist names when the plug-in was opened with its bytes
    // kept; empty when it names none that is sealed, or for a scan. The loader maps these bytes, never the
    // file at the path.
    std::string_view executableBytes() const;
    // A copy sharing everything but the executable's bytes: what a loaded scene keeps once its code is
    // mapped, so the bytes are freed.
    ScenePlugin withoutExecutable() const;
    // The verified bytes of Contents/Resources/<name> when the plug-in was opened with its resources kept
    // and the bundle has that file; else null.
    std::shared_ptr<const std::string> resourceBytes(std::string_view name) const;

private:
    struct State {
        Bundle bundle;
        SceneManifest manifest;
        Sha256Digest signature{};
        QImage thumbnail;
        std::shared_ptr<const std::string> executable;   // only when kept
        VerifiedBundle verified;   // Contents/Resources only when kept
    };
    explicit ScenePlugin(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

// The scene bundle-identifier prefix: a scene's CFBundleIdentifier is this followed by its id. Set in
// CMake, where add_scene_bundle() writes it into every scene's Info.plist.
inline constexpr std::string_view sceneIdentifierPrefix = VELTRANE_SCENE_IDENTIFIER_PREFIX;

} // namespace veltrane
