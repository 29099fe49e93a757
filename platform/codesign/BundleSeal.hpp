#pragma once
// Signing and verifying a whole bundle folder: the application and every scene bundle.
//
// The walk opens every folder and file relative to its parent with O_NOFOLLOW and checks each entry with
// fstatat(AT_SYMLINK_NOFOLLOW) (an lstat walk that cannot be raced into following a link): a symbolic
// link or a special file anywhere refuses the bundle. The bytes that are hashed are the bytes handed
// back, so a caller never has to re-read a file after it was verified.
//
// Sealed: every regular file of the bundle except Contents/_CodeSignature/Signature; for the
// application, also nothing under Contents/PlugIns (each built-in scene carries its own signature).

#include "platform/codesign/CodeSignature.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrane {

// A bundle that cannot be signed or does not verify. what() says why, for logs and the tool; it is
// never shown to the user as is.
class SealError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class BundleKind { scene, application };

inline constexpr std::string_view signatureFilePath = "Contents/_CodeSignature/Signature";

// Largest sum of file sizes a bundle may have, in bytes.
inline constexpr std::uint64_t maximumBundleSize = std::uint64_t(1) << 30;

// A bundle whose signature verified: the walk found exactly the files the code directory names.
struct VerifiedBundle {
    CodeSignature signature;
    Sha256Digest codeDirectoryHash{};
    // The verified bytes of the files the caller asked to keep, by sealed path.
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> contents;

    // The kept bytes of `path`, or null when it was not sealed or not kept.
    std::shared_ptr<const std::string> contentsOf(std::string_view path) const;
};

// Which sealed files a verification keeps in memory.
using KeepFile = std::function<bool(std::string_view path)>;

// Writes Contents/_CodeSignature/Signature for the bundle at `root` and returns its code-directory
// hash. `teamKey` must be the key `certificate` names. Throws SealError.
Sha256Digest signBundle(const std::filesystem::path &root, BundleKind kind, const std::string &identifier,
                        const TeamCertificate &certificate, const PrivateKey &teamKey);

// Verifies the bundle at `root` against `anchor`: certificate issued by the anchor, signature by the
// certificate's key, and the exact set of files with their sizes, execute bits and hashes. Checks no
// team or tier; that is the caller's policy. Throws SealError.
VerifiedBundle verifyBundle(const std::filesystem::path &root, BundleKind kind, const PublicKey &anchor,
                            const KeepFile &keep = [](std::string_view) { return true; });

struct SigningIdentity {
    std::string team;
    SigningTier tier = SigningTier::development;
};

// What a verification trusts: the anchor key and the application bundle whose team scenes must share.
struct SigningTrust {
    std::optional<PublicKey> anchor;   // absent when the build carries no valid anchor
    std::optional<std::filesystem::path> application;

    // The application's team and tier (applicationIdentity), verified once and shared by every copy of
    // this trust; verified again only when `anchor` or `application` was changed since. Thread-safe.
    std::optional<SigningIdentity> identity() const;

    // The anchor compiled into this build and the bundle this program runs from. Every call returns a
    // copy of one trust, so the application is verified once per process.
    static SigningTrust ofThisApplication();

    struct IdentityCache;
    static std::shared_ptr<IdentityCache> makeIdentityCache();
    std::shared_ptr<IdentityCache> identityCache = makeIdentityCache();
};

// True when an application of `application` may load a scene signed with `scene`: the same team, and
// Developer ID when the application carries Developer ID.
[[nodiscard]] bool acceptsScene(const SigningIdentity &application, const TeamCertificate &scene);

// The anchor compiled into this build (the VELTRANE_ANCHOR_PUBLIC_KEY CMake option), if valid.
std::optional<PublicKey> builtInAnchor();

// The application's team and tier, read from its own verified signature; the signed identifier must be
// the CFBundleIdentifier of its verified Info.plist. Absent whenever anything fails: a copy whose own
// signature cannot be verified has no team.
std::optional<SigningIdentity> applicationIdentity(const SigningTrust &trust);

} // namespace veltrane
