/*
 * Turns bundle signatures and team certificates into bytes and back, and answers whether a
 * certificate was issued by a given anchor. Decoding goes through one bounded reader, and encoding
 * applies matching limits to names, counts, sizes and order, so a parsed signature encodes to the
 * bytes it came from. That is what lets the code-directory hash be computed from the fields
 * instead of the stored bytes. Parsing checks form only: whoever calls it still has to check the
 * anchor's signature on the certificate and the team's signature over the hash.
 */
#include "platform/codesign/CodeSignature.hpp"

#include <algorithm>

namespace veltrane {
namespace {

constexpr std::string_view signatureMagic = "VLTSIG1\n";
constexpr std::string_view certificateMagic = "VLTCERT1";

// Reads the fields of a signature in order; every read is bounded by what is left.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // The returned view points into the caller's bytes, so whatever must outlive them is copied by
    // the callers below.
    std::string_view take(std::size_t size, const char *what) {
        // offset_ never passes the end, so the subtraction cannot wrap; writing it as offset_ +
        // size could overflow for a huge size.
        if (size > bytes_.size() - offset_)
            throw SignatureFormatError(std::string("truncated ") + what);
        const auto piece = bytes_.substr(offset_, size);
        offset_ += size;
        return piece;
    }
    // Most significant byte first: 0x01 0x02 gives 1 << 8 | 2 = 258. At most 8 bytes fit; with
    // more, the leading ones would be shifted out.
    std::uint64_t number(std::size_t size, const char *what) {
        std::uint64_t value = 0;
        for (unsigned char byte : take(size, what))
            value = value << 8 | byte;
        return value;
    }
    template <std::size_t N> std::array<std::uint8_t, N> array(const char *what) {
        std::array<std::uint8_t, N> result{};
        const auto piece = take(N, what);
        std::copy(piece.begin(), piece.end(), result.begin());
        return result;
    }
    bool atEnd() const { return offset_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t offset_ = 0;
};

// The inverse of Reader::number: 258 in 2 bytes goes out as 0x01, 0x02. A value too large for
// `size` loses its high bytes without an error, so callers check their limits first.
void putNumber(std::string &out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i-- > 0;)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

template <std::size_t N> void putArray(std::string &out, const std::array<std::uint8_t, N> &bytes) {
    out.append(reinterpret_cast<const char *>(bytes.data()), N);
}

// What the anchor signs: 8 + 10 + 1 + 32 = 51 bytes. The fields have no separators, so the team
// must have its fixed length, or bytes could move between team and tier without changing the
// message.
std::string certificateMessage(const TeamCertificate &certificate) {
    std::string message(certificateMagic);
    message += certificate.team;
    message.push_back(static_cast<char>(certificate.tier));
    putArray(message, certificate.key);
    return message;
}

// Decodes each code point and checks its value, not just the bit patterns. 0xC3 0xA9 gives 3 << 6
// | 0x29 = U+00E9 and passes; 0xC0 0x80 gives 0, below the 0x80 a two-byte form must reach, and is
// refused.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t point;
        if (c < 0x80) { length = 1; point = c; }
        else if ((c & 0xe0) == 0xc0) { length = 2; point = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { length = 3; point = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { length = 4; point = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // index past it.
        if (length > text.size() - i)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3f);
        }
        // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The table is indexed by sequence length, 1 to 4; slot 0 is filler.
        if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

} // namespace

// Compares plain ASCII ranges, so the answer does not depend on the locale.
bool TeamCertificate::isTeamIdentifier(std::string_view text) {
    return text.size() == 10 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

TeamCertificate TeamCertificate::issue(std::string team, SigningTier tier, const PublicKey &key,
                                       const PrivateKey &anchor) {
    if (!isTeamIdentifier(team))
        throw SignatureFormatError("team identifier must be ten upper-case letters or digits");
    // The anchor's signature starts zeroed and is filled in next; certificateMessage leaves it
    // out, so the order does no harm.
    TeamCertificate certificate{std::move(team), tier, key, {}};
    certificate.anchorSignature = anchor.sign(certificateMessage(certificate));
    return certificate;
}

bool TeamCertificate::isIssuedBy(const PublicKey &anchor) const {
    // The team's form is checked first because certificateMessage is unambiguous only for ten
    // characters. A true result says nothing about whether the tier is good enough for the caller.
    return isTeamIdentifier(team) && verifySignature(anchor, certificateMessage(*this), anchorSignature);
}

std::string TeamCertificate::encode() const {
    if (!isTeamIdentifier(team))
        throw SignatureFormatError("malformed team identifier");
    std::string out = team;
    out.push_back(static_cast<char>(tier));
    putArray(out, key);
    putArray(out, anchorSignature);
    return out;
}

TeamCertificate TeamCertificate::decode(std::string_view bytes) {
    Reader reader(bytes);
    TeamCertificate certificate;
    certificate.team = std::string(reader.take(10, "team identifier"));
    if (!isTeamIdentifier(certificate.team))
        throw SignatureFormatError("malformed team identifier");
    const auto tier = reader.number(1, "tier");
    // Checked as a number before the cast, so no value without a name reaches the enum.
    if (tier != 1 && tier != 2)
        throw SignatureFormatError("unknown tier");
    certificate.tier = static_cast<SigningTier>(tier);
    certificate.key = reader.array<32>("team key");
    certificate.anchorSignature = reader.array<64>("anchor signature");
    // Together with the bounded reads this accepts exactly encodedSize bytes.
    if (!reader.atEnd())
        throw SignatureFormatError("trailing bytes after the certificate");
    return certificate;
}

bool CodeSignature::isIdentifier(std::string_view text) {
    // The upper limit keeps the length within its two-byte field. Bytes from 0x80 up fail whether
    // char is signed (negative) or unsigned (above 0x7f).
    return !text.empty() && text.size() <= 255 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool CodeSignature::isSealablePath(std::string_view path) {
    if (path.empty() || path.size() > maximumPathLength || !isValidUtf8(path))
        return false;
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return false;
    // Splits at each slash. An empty part catches a leading slash, a trailing one and a doubled
    // one: for "a/", the second round starts at index 2, the end of the text, and finds nothing
    // there.
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('/', start);
        const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

CodeSignature CodeSignature::parse(std::string_view bytes) {
    if (bytes.size() > maximumSize)
        throw SignatureFormatError("signature too large");
    Reader reader(bytes);
    if (reader.take(signatureMagic.size(), "header") != signatureMagic)
        throw SignatureFormatError("not a signature");
    CodeSignature signature;
    // The inner read is an argument, so it finishes before the outer take starts, and the length
    // is consumed before the text.
    signature.identifier = std::string(reader.take(reader.number(2, "identifier length"), "identifier"));
    if (!isIdentifier(signature.identifier))
        throw SignatureFormatError("malformed identifier");
    signature.certificate = TeamCertificate::decode(reader.take(TeamCertificate::encodedSize, "certificate"));
    const auto count = reader.number(4, "entry count");
    // The four-byte field can claim over four thousand million entries, so the count is limited
    // before anything is allocated for it.
    if (count > maximumEntries)
        throw SignatureFormatError("too many entries");
    // Each entry takes at least 44 bytes, so a count the file cannot hold is refused before reserving.
    if (count > bytes.size() / 44)
        throw SignatureFormatError("truncated code directory");
    signature.codeDirectory.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        CodeDirectoryEntry entry;
        entry.path = std::string(reader.take(reader.number(2, "path length"), "path"));
        if (!isSealablePath(entry.path))
            throw SignatureFormatError("malformed path");
        // The strict comparison refuses duplicates as well as disorder, leaving one possible order
        // for a set of files. Strings compare as unsigned bytes: "a.b" (0x2e) comes before "a/b"
        // (0x2f).
        if (!signature.codeDirectory.empty() && !(signature.codeDirectory.back().path < entry.path))
            throw SignatureFormatError("paths out of order or repeated");
        entry.size = reader.number(8, "size");
        if (entry.size > maximumFileSize)
            throw SignatureFormatError("file too large");
        const auto flags = reader.number(1, "flags");
        // Other bits are refused instead of ignored; once dropped, they would be missing when the
        // hash is computed from the fields.
        if (flags > 1)
            throw SignatureFormatError("unknown flags");
        entry.executable = flags == 1;
        entry.hash = reader.array<32>("file hash");
        signature.codeDirectory.push_back(std::move(entry));
    }
    signature.signature = reader.array<64>("signature");
    if (!reader.atEnd())
        throw SignatureFormatError("trailing bytes after the signature");
    return signature;
}

namespace {

// The signed part of the file, shared by encode() and codeDirectoryHash() so that what is stored
// and what is hashed cannot drift apart.
std::string encodeUnsigned(const CodeSignature &signature) {
    if (!CodeSignature::isIdentifier(signature.identifier))
        throw SignatureFormatError("malformed identifier");
    if (signature.codeDirectory.size() > CodeSignature::maximumEntries)
        throw SignatureFormatError("too many entries");
    std::string out(signatureMagic);
    putNumber(out, signature.identifier.size(), 2);
    out += signature.identifier;
    out += signature.certificate.encode();
    putNumber(out, signature.codeDirectory.size(), 4);
    // Points into the vector, which does not change during the loop; null marks the first entry,
    // which has nothing to be compared with.
    const CodeDirectoryEntry *previous = nullptr;
    for (const auto &entry : signature.codeDirectory) {
        if (!CodeSignature::isSealablePath(entry.path) || entry.size > CodeSignature::maximumFileSize)
            throw SignatureFormatError("cannot seal " + entry.path);
        if (previous && !(previous->path < entry.path))
            throw SignatureFormatError("paths out of order or repeated");
        previous = &entry;
        putNumber(out, entry.path.size(), 2);
        out += entry.path;
        putNumber(out, entry.size, 8);
        out.push_back(entry.executable ? 1 : 0);
        putArray(out, entry.hash);
    }
    return out;
}

} // namespace

std::string CodeSignature::encode() const {
    std::string out = encodeUnsigned(*this);
    putArray(out, signature);
    // The entry limit alone does not ensure this: 20000 entries with 200-byte paths take 20000 *
    // 243 = 4860000 bytes, above the 4194304 allowed.
    if (out.size() > maximumSize)
        throw SignatureFormatError("signature too large");
    return out;
}

// Leaves out the `signature` field, so the hash can be taken before signing and is the same
// afterwards. Throws SignatureFormatError for fields that cannot be encoded.
Sha256Digest CodeSignature::codeDirectoryHash() const { return sha256(encodeUnsigned(*this)); }

} // namespace veltrane
