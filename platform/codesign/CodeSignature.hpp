#pragma once
// The signature of a bundle, stored in <bundle>/Contents/_CodeSignature/Signature, and the team
// certificate inside it. The file is outside input until verified: parse() is strict and bounded and
// refuses anything that encode() would not have written.
//
// File layout (integers big-endian):
//   "VLTSIG1\n"
//   u16 n, identifier (n bytes, 1..255, printable ASCII without space)
//   team certificate (107 bytes, below)
//   u32 count (<= maximumEntries), then count entries in strictly ascending byte order of path:
//     u16 n, path (n bytes), u64 size, u8 flags (1 = executable, else 0), SHA-256 of the file (32 bytes)
//   Ed25519 signature by the team key over codeDirectoryHash() (64 bytes)
// Team certificate: team identifier (10 bytes, [A-Z0-9]), u8 tier (1 development, 2 Developer ID), team
// public key (32 bytes), Ed25519 signature by the anchor over "VLTCERT1" followed by the first 43 bytes.

#include "platform/codesign/SigningKeys.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// A signature or certificate that does not have the required form. what() says where.
class SignatureFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Developer ID is the higher tier: an application signed with it accepts only Developer ID scenes.
enum class SigningTier : std::uint8_t { development = 1, developerID = 2 };

struct TeamCertificate {
    static constexpr std::size_t encodedSize = 10 + 1 + 32 + 64;

    std::string team;   // ^[A-Z0-9]{10}$
    SigningTier tier = SigningTier::development;
    PublicKey key{};
    Ed25519Signature anchorSignature{};

    // Throws SignatureFormatError for a malformed team identifier.
    static TeamCertificate issue(std::string team, SigningTier tier, const PublicKey &key, const PrivateKey &anchor);
    [[nodiscard]] bool isIssuedBy(const PublicKey &anchor) const;

    std::string encode() const;
    static TeamCertificate decode(std::string_view bytes);   // exactly encodedSize bytes
    static bool isTeamIdentifier(std::string_view text);
};

struct CodeDirectoryEntry {
    std::string path;   // relative to the bundle folder, '/'-separated, valid UTF-8
    std::uint64_t size = 0;
    bool executable = false;   // the owner's execute bit
    Sha256Digest hash{};
    friend bool operator==(const CodeDirectoryEntry &, const CodeDirectoryEntry &) = default;
};

struct CodeSignature {
    static constexpr std::size_t maximumSize = 4 << 20;
    static constexpr std::size_t maximumEntries = 20000;
    static constexpr std::size_t maximumPathLength = 1024;
    static constexpr std::uint64_t maximumFileSize = std::uint64_t(1) << 31;

    std::string identifier;
    TeamCertificate certificate;
    std::vector<CodeDirectoryEntry> codeDirectory;   // sorted by path, as bytes
    Ed25519Signature signature{};

    // Throws SignatureFormatError.
    static CodeSignature parse(std::string_view bytes);
    // Throws SignatureFormatError when a field breaks the rules parse() applies.
    std::string encode() const;

    // SHA-256 over everything encode() writes before the signature: identifier, certificate and code
    // directory. It identifies one exact build.
    Sha256Digest codeDirectoryHash() const;

    static bool isIdentifier(std::string_view text);
    // Relative, no empty, "." or ".." component, valid UTF-8 without control characters.
    static bool isSealablePath(std::string_view path);
};

} // namespace veltrane
