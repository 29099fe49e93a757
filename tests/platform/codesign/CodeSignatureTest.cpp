/*
 * Builds signature files byte by byte and checks that the parser takes well-formed ones and
 * refuses the rest, then covers team certificates, bundle signing and key files. The parser tests
 * get their bytes from rawSignature(), which fills key, hash and signature fields with constant
 * bytes, so they test the format and not any cryptography. The certificate and bundle tests
 * generate real keys instead: an anchor key issues a certificate for a team key, the team key
 * signs the bundle, and the anchor's public key verifies it. The file-based tests work inside a
 * temporary folder of their own.
 */
#include "platform/codesign/BundleSeal.hpp"
#include "platform/codesign/CodeSignature.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Writes signature files field by field, following the documented layout by hand rather than through
// encode(), so that malformed files can be made.
struct RawEntry {
    // A plain string, so a row can hold bytes that no valid path has, such as a NUL or a cut UTF-8
    // sequence.
    std::string path;
    std::uint64_t size = 3;
    std::uint8_t flags = 0;
};

// Appends the low `bytes` bytes of `value`, most significant first. The 25-character default
// identifier with a width of 2 gives 0x00 0x19. Higher bits that do not fit are dropped without
// notice, so the width must suit the value.
void big(std::string &out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// With the defaults the result is a well-formed file, so a test spells out just the argument it
// wants to spoil. `count` replaces the entry count in the header without changing the entries,
// which is how the two can be made to disagree.
std::string rawSignature(const std::vector<RawEntry> &entries, std::string identifier = "app.veltrane.scene.meadow",
                         std::string team = "TEAMAAAAAA", std::uint8_t tier = 1,
                         std::optional<std::uint32_t> count = std::nullopt) {
    std::string out = "VLTSIG1\n";
    big(out, identifier.size(), 2);
    out += identifier;
    out += team;
    out.push_back(static_cast<char>(tier));
    // The parser tests accept files with this filler, so parsing alone does not check a signature.
    out += std::string(32 + 64, '\x11');   // team key and anchor signature
    big(out, count.value_or(static_cast<std::uint32_t>(entries.size())), 4);
    for (const auto &entry : entries) {
        big(out, entry.path.size(), 2);
        out += entry.path;
        big(out, entry.size, 8);
        out.push_back(static_cast<char>(entry.flags));
        out += std::string(32, '\x22');
    }
    return out + std::string(64, '\x33');
}

// The paths must stay in ascending byte order, since the parser refuses any other. The last
// literal is split because a hex escape takes every hex digit after it: without the break, the
// "be" of "ber" would become part of \x9c.
const std::vector<RawEntry> goodEntries = {
    {"Contents/Info.plist"}, {"Contents/MacOS/meadow.so", 9, 1}, {"Contents/Resources/\xc3\x9c" "ber.png"}};

} // namespace

TEST(CodeSignature, ReadsWhatTheLayoutDescribes) {
    const CodeSignature signature = CodeSignature::parse(rawSignature(goodEntries));
    EXPECT_EQ(signature.identifier, "app.veltrane.scene.meadow");
    EXPECT_EQ(signature.certificate.team, "TEAMAAAAAA");
    EXPECT_EQ(signature.certificate.tier, SigningTier::development);
    ASSERT_EQ(signature.codeDirectory.size(), 3u);
    EXPECT_EQ(signature.codeDirectory[1].path, "Contents/MacOS/meadow.so");
    EXPECT_EQ(signature.codeDirectory[1].size, 9u);
    EXPECT_TRUE(signature.codeDirectory[1].executable);
    EXPECT_FALSE(signature.codeDirectory[2].executable);
    // Encoding has to reproduce the hand-made bytes exactly, so this checks the writer against the
    // layout above and not merely against the parser.
    EXPECT_EQ(signature.encode(), rawSignature(goodEntries)) << "writing gives back the same bytes";
    // The entries are equal in both files and the identifiers differ, so the hash must cover the
    // identifier too.
    EXPECT_NE(signature.codeDirectoryHash(), CodeSignature::parse(rawSignature(goodEntries, "app.veltrane.scene.other")).codeDirectoryHash());
}

// Each row spoils one thing in an otherwise good file, so a refusal can be put down to that one
// thing.
TEST(CodeSignature, RefusesMalformedFiles) {
    const std::string good = rawSignature(goodEntries);
    const struct {
        const char *name;
        // A std::string and not a C string: the big-endian lengths contain zero bytes, which would
        // end a C string early.
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"another magic", "VLTSIG2\n" + good.substr(8)},
        {"a trailing byte", good + "x"},
        {"an empty identifier", rawSignature(goodEntries, "")},
        {"an identifier with a space", rawSignature(goodEntries, "app.veltrane scene")},
        {"a lower-case team", rawSignature(goodEntries, "app.veltrane.scene.meadow", "teamaaaaaa")},
        {"an unknown tier", rawSignature(goodEntries, "app.veltrane.scene.meadow", "TEAMAAAAAA", 3)},
        {"more entries counted than present", rawSignature(goodEntries, "app.veltrane.scene.meadow", "TEAMAAAAAA", 1, goodEntries.size() + 1)},
        {"fewer entries counted than present", rawSignature(goodEntries, "app.veltrane.scene.meadow", "TEAMAAAAAA", 1, goodEntries.size() - 1)},
        {"a count of 2^32 - 1", rawSignature(goodEntries, "app.veltrane.scene.meadow", "TEAMAAAAAA", 1, 0xffffffffu)},
        {"paths out of order", rawSignature({{"b"}, {"a"}})},
        {"a path twice", rawSignature({{"a"}, {"a"}})},
        {"an upper-case path after a lower-case one", rawSignature({{"a"}, {"B"}})},
        {"an empty path", rawSignature({{""}})},
        {"an absolute path", rawSignature({{"/etc/passwd"}})},
        {"a parent component", rawSignature({{"Contents/../x"}})},
        {"a dot component", rawSignature({{"Contents/./x"}})},
        {"an empty component", rawSignature({{"Contents//x"}})},
        {"a trailing slash", rawSignature({{"Contents/"}})},
        {"a NUL in a path", rawSignature({{std::string("a\0b", 3)}})},
        {"a line break in a path", rawSignature({{"a\nb"}})},
        {"an overlong UTF-8 slash", rawSignature({{"a\xc0\xaf" "b"}})},
        {"a UTF-16 surrogate", rawSignature({{"a\xed\xa0\x80"}})},
        {"a cut UTF-8 sequence", rawSignature({{"a\xc3"}})},
        {"a path longer than 1024 bytes", rawSignature({{std::string(1025, 'a')}})},
        {"unknown flags", rawSignature({{"a", 1, 2}})},
        {"a file larger than allowed", rawSignature({{"a", (std::uint64_t(1) << 31) + 1}})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The exception type matters: another exception, such as one from a failed allocation for
        // the count of 2^32 - 1, fails the row.
        EXPECT_THROW(CodeSignature::parse(row.bytes), SignatureFormatError);
    }
    // Every cut of a good file is refused.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_THROW(CodeSignature::parse(good.substr(0, size)), SignatureFormatError) << "cut at " << size;
    // Boundary partners of rows above that must be accepted.
    EXPECT_NO_THROW(CodeSignature::parse(rawSignature({{std::string(1024, 'a')}})));
    // Order is by byte value and not by alphabet: 'B' is 0x42 and 'a' is 0x61, so this order is
    // right and the row with "a" before "B" is wrong.
    EXPECT_NO_THROW(CodeSignature::parse(rawSignature({{"B"}, {"a"}})));
    // The size limit is inclusive: 2^31 passes here, and 2^31 + 1 is refused above.
    EXPECT_NO_THROW(CodeSignature::parse(rawSignature({{"a", std::uint64_t(1) << 31}})));
    // A count of zero is well formed; the file then goes straight from the count to the closing 64
    // bytes.
    EXPECT_NO_THROW(CodeSignature::parse(rawSignature({})));
}

TEST(TeamCertificate, HoldsOnlyUnderItsAnchorAndUnchanged) {
    const PrivateKey anchor = PrivateKey::generate();
    const PrivateKey team = PrivateKey::generate();
    const TeamCertificate certificate =
        TeamCertificate::issue("TEAMAAAAAA", SigningTier::development, team.publicKey(), anchor);
    EXPECT_TRUE(certificate.isIssuedBy(anchor.publicKey()));
    EXPECT_FALSE(certificate.isIssuedBy(PrivateKey::generate().publicKey()));

    // One change for each field. The first three show that the anchor's signature covers team,
    // tier and key; the last flips a bit in the final byte of the signature itself.
    const std::function<void(TeamCertificate &)> changes[] = {
        [](TeamCertificate &c) { c.team = "TEAMBBBBBB"; },
        [](TeamCertificate &c) { c.tier = SigningTier::developerID; },
        [](TeamCertificate &c) { c.key[0] ^= 1; },
        [](TeamCertificate &c) { c.anchorSignature[63] ^= 1; },
    };
    for (const auto &change : changes) {
        // Every change starts from a fresh copy made through encode() and decode(), so an earlier
        // change cannot be what makes a later one fail.
        TeamCertificate altered = TeamCertificate::decode(certificate.encode());
        change(altered);
        EXPECT_FALSE(altered.isIssuedBy(anchor.publicKey()));
    }
    EXPECT_THROW(TeamCertificate::issue("TEAMAAAAA", SigningTier::development, team.publicKey(), anchor),
                 SignatureFormatError)
        << "nine characters";
}

TEST(BundleSeal, SigningRefusesWhatVerificationWouldRefuse) {
    TemporaryFolder folder;
    const fs::path bundle = folder.path() / "meadow.ombrelscene";
    fs::create_directories(bundle / "Contents/Resources");
    writeFile(bundle / "Contents/Resources/Scene.json", "{}");
    const PrivateKey anchor = PrivateKey::generate();
    const PrivateKey team = PrivateKey::generate();
    const auto certificate = TeamCertificate::issue("TEAMAAAAAA", SigningTier::development, team.publicKey(), anchor);

    EXPECT_THROW(signBundle(bundle, BundleKind::scene, "app.veltrane.scene.meadow", certificate, PrivateKey::generate()),
                 SealError)
        << "a key other than the certificate's";
    // Signing reports the malformed identifier as a SealError, although parsing a file with such
    // an identifier throws SignatureFormatError.
    EXPECT_THROW(signBundle(bundle, BundleKind::scene, "bad identifier", certificate, team), SealError);

    // Signing twice replaces the signature instead of sealing the old one.
    signBundle(bundle, BundleKind::scene, "app.veltrane.scene.meadow", certificate, team);
    // Had the first signature been sealed as content, the folder would no longer match once the
    // second one replaced it, and the verification below would fail.
    const auto hash = signBundle(bundle, BundleKind::scene, "app.veltrane.scene.meadow", certificate, team);
    EXPECT_EQ(verifyBundle(bundle, BundleKind::scene, anchor.publicKey()).codeDirectoryHash, hash);

    // The link points to a file inside the same bundle and is refused all the same, so the rule is
    // against links as such and not just those that lead outside.
    fs::create_symlink("Scene.json", bundle / "Contents/Resources/Link.json");
    EXPECT_THROW(signBundle(bundle, BundleKind::scene, "app.veltrane.scene.meadow", certificate, team), SealError);
}

TEST(PrivateKey, AFailedWriteLeavesNothingAndARetrySucceeds) {
    TemporaryFolder folder;
    const auto path = folder.path() / "team.key";
    const PrivateKey key = PrivateKey::generate();
    {
        // Files of this process may grow to 16 bytes only: the key's write fails partway.
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored the write fails with an error instead, and writeFile() can report it.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again afterwards.
        rlimit tiny = old;
        tiny.rlim_cur = 16;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        EXPECT_THROW(key.writeFile(path), SigningKeyError);
        ::setrlimit(RLIMIT_FSIZE, &old);
        // The limit is lifted before the handler comes back, so no write meets the small limit
        // with the default action in place.
        std::signal(SIGXFSZ, oldHandler);
    }
    // A leftover file would also block the retry, since writeFile() refuses a path that already
    // exists.
    EXPECT_FALSE(std::filesystem::exists(path)) << "no half-written key";

    key.writeFile(path);
    EXPECT_EQ(PrivateKey::readFile(path).publicKey(), key.publicKey());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Read and write for the owner and nothing for group or others; the mask leaves out the file
    // type bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THROW(PrivateKey::generate().writeFile(path), SigningKeyError) << "an existing key is never replaced";
    EXPECT_EQ(PrivateKey::readFile(path).publicKey(), key.publicKey());
}
