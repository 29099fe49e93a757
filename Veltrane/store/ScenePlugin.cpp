#include "Veltrane/store/ScenePlugin.hpp"

#include "base/BeachFailure.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <exception>
#include <optional>

#include <sys/stat.h>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

constexpr const char *chooseBundle = "Choose a .ombrelscene bundle.";
constexpr const char *needsIdentity = "This copy of Veltrane needs a valid signature of its own to open native scenes.";
constexpr const char *signatureInvalid = "The scene signature is invalid or does not match this copy of Veltrane.";
constexpr const char *resourcesMissing = "The scene manifest or thumbnail is missing.";
constexpr const char *identifierMismatch = "The signed bundle identifier does not match the scene ID.";

} // namespace

static std::optional<std::string> verifiedIdentifier(const VerifiedBundle &verified) {
    const auto info = verified.contentsOf(Bundle::infoPlistPath);
    if (!info)
        return std::nullopt;
    try {
        return PropertyList::fromBytes(*info).string("CFBundleIdentifier");
    } catch (const PropertyListError &) {
        return std::nullopt;
    }
}

VerifiedBundle verifySceneSignature(const fs::path &bundle, const SigningTrust &trust, const KeepFile &keep) {
    // The bundle's seal is checked while the application's own check (on a worker since start-up) may still
    // be running; the scene is accepted or refused only once both are known, and an application without a
    // valid identity refuses every scene first, whatever the scene's own seal says.
    std::optional<VerifiedBundle> verified;
    std::exception_ptr failure; // other than a seal's fault: thrown as it is, after the application's identity
    if (trust.anchor) {
        try {
            verified = verifyBundle(bundle, BundleKind::scene, *trust.anchor, [&](std::string_view file) {
                return file == Bundle::infoPlistPath || keep(file);
            });
        } catch (const SealError &) {
            // Refused below.
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const auto application = trust.identity();
    if (!application)
        throw BeachFailure(needsIdentity);
    if (failure)
        std::rethrow_exception(failure);
    if (!verified)
        throw BeachFailure(signatureInvalid);
    const auto identifier = verifiedIdentifier(*verified);
    if (!acceptsScene(*application, verified->signature.certificate) || !identifier ||
        verified->signature.identifier != *identifier)
        throw BeachFailure(signatureInvalid);
    return std::move(*verified);
}

ScenePlugin ScenePlugin::open(const fs::path &bundleURL, const SigningTrust &trust, ResourceBytes resources) {
    // A URL's path extension ignores a trailing slash.
    const fs::path path = bundleURL.has_filename() ? bundleURL : bundleURL.parent_path();
    if (path.extension() != ".ombrelscene")
        throw BeachFailure(chooseBundle);
    struct stat folder {};
    if (lstat(path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        throw BeachFailure(chooseBundle);
    // Nothing of the bundle is read before its signature verified: its Info.plist, like every file in it,
    // is outside input until then.
    // Kept in memory: what is read below; the executables and the scene's other resources (pictures,
    // shader library) only for loading, else they are only hashed.
    const auto manifestPath = *Bundle::relativeResourcePath("Scene", "json");
    const auto thumbnailPath = *Bundle::relativeResourcePath("Thumbnail", "png");
    VerifiedBundle verified =
        verifySceneSignature(path, trust, [&](std::string_view file) {
            return file == manifestPath || file == thumbnailPath ||
                   (resources == ResourceBytes::kept &&
                    (file.starts_with("Contents/MacOS/") || file.starts_with("Contents/Resources/")));
        });

    const auto manifestBytes = verified.contentsOf(manifestPath);
    const auto thumbnailBytes = verified.contentsOf(thumbnailPath);
    if (!manifestBytes || !thumbnailBytes)
        throw BeachFailure(resourcesMissing);
    // Read as the PNG it is named first, by Qt's own reader: left to guess, Qt loads every image plug-in
    // to ask it, which the launch would wait for. Any other picture still reads as before.
    QByteArray thumbnailData = QByteArray::fromRawData(thumbnailBytes->data(), qsizetype(thumbnailBytes->size()));
    QBuffer thumbnailBuffer(&thumbnailData);
    QImageReader png(&thumbnailBuffer, "png");
    png.setAutoDetectImageFormat(false);
    QImage thumbnail = png.read();
    if (thumbnail.isNull() && !thumbnail.loadFromData(thumbnailData))
        throw BeachFailure(resourcesMissing);

    SceneManifest manifest = SceneManifest::decode(*manifestBytes);
    manifest.validate();

    // The identifier read again, from the Info.plist the signature sealed.
    std::optional<PropertyList> info;
    if (const auto infoBytes = verified.contentsOf(Bundle::infoPlistPath)) {
        try {
            info = PropertyList::fromBytes(*infoBytes);
        } catch (const PropertyListError &) {
            // Without a readable Info.plist there is no identifier: refused just below.
        }
    }
    const auto identifier = info ? info->string("CFBundleIdentifier") : std::nullopt;
    if (!identifier || *identifier != std::string(sceneIdentifierPrefix) + manifest.id)
        throw BeachFailure(identifierMismatch);

    Bundle bundle = Bundle::withInfo(path, *info);
    std::shared_ptr<const std::string> executable;
    if (const auto name = bundle.executableName())
        if (const auto relative = Bundle::relativeExecutablePath(*name))
            executable = verified.contentsOf(*relative);
    // Only the resources stay in the map: the executable is held once, so that dropping it frees it.
    std::erase_if(verified.contents, [](const auto &file) { return !file.first.starts_with("Contents/Resources/"); });
    return ScenePlugin(std::make_shared<const State>(
        State{std::move(bundle), std::move(manifest), verified.codeDirectoryHash, std::move(thumbnail),
              std::move(executable), resources == ResourceBytes::kept ? std::move(verified) : VerifiedBundle{}}));
}

std::shared_ptr<const std::string> ScenePlugin::resourceBytes(std::string_view name) const {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return nullptr;
    return state_->verified.contentsOf("Contents/Resources/" + std::string(name));
}

ScenePlugin ScenePlugin::withoutExecutable() const {
    State copy = *state_;
    copy.executable.reset();
    return ScenePlugin(std::make_shared<const State>(std::move(copy)));
}

std::string_view ScenePlugin::executableBytes() const {
    return state_->executable ? std::string_view(*state_->executable) : std::string_view();
}

} // namespace veltrane
