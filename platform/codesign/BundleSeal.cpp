/*
 * Signs a bundle folder and verifies a signed one, with the same walk behind both. The walk
 * refuses symbolic links, special files and unsealable names, and hashes each file through the
 * descriptor it opened. signBundle signs the hash of the sorted list and stores it with the list;
 * verifyBundle checks the stored signature first and then compares its list with what the walk
 * found. applicationIdentity verifies the application itself to learn its team and tier,
 * SigningTrust::identity remembers the answer, and acceptsScene weighs a scene's certificate
 * against it.
 */
#include "platform/codesign/BundleSeal.hpp"

#include "platform/bundle/AtomicFile.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/bundle/FileDescriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

// The root is depth 0, so a folder 33 levels down is refused. The limit bounds the recursion and
// the folder descriptors held open, one per level.
constexpr int maximumDepth = 32;
// Folders and files together; a bundle of empty folders must not walk forever.
constexpr std::size_t maximumWalkedEntries = 2 * CodeSignature::maximumEntries;
// Left out of an application's walk both when signing and when verifying, so what lies in this
// folder can change without breaking the application's seal.
constexpr std::string_view applicationPlugIns = "Contents/PlugIns";

struct WalkedFile {
    CodeDirectoryEntry entry;
    std::shared_ptr<const std::string> bytes;   // kept bytes, or null
};

// State of one walk, shared by all its recursive calls, so the size and entry limits hold for the
// whole bundle and not per folder. `keep` is borrowed and is called only while walkBundle runs.
struct Walk {
    BundleKind kind;
    const KeepFile *keep;
    std::vector<WalkedFile> files;
    std::optional<std::string> signatureBytes;
    std::uint64_t totalSize = 0;
    std::size_t walkedEntries = 0;
};

// Reads an opened regular file to its end, hashing it; keeps the bytes when asked.
WalkedFile readFile(int fd, const std::string &path, const struct stat &info, bool keep, Walk &walk) {
    WalkedFile file;
    file.entry.path = path;
    file.entry.executable = (info.st_mode & S_IXUSR) != 0;
    std::string kept;
    // The size the file had when opened: kept bytes grow once, not by doubling (a scene's code is
    // megabytes, and the spare capacity would stay allocated as long as the bytes).
    if (keep)
        kept.reserve(std::size_t(std::min<std::uint64_t>(std::uint64_t(std::max<off_t>(info.st_size, 0)),
                                                          CodeSignature::maximumFileSize)));
    Sha256 hash;
    char buffer[65536];
    std::uint64_t size = 0;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SealError("cannot read " + path);
        }
        if (n == 0)
            break;
        // Counted from the bytes read, not from the size fstat gave, so a file that grows while it
        // is read still meets the limits, and the recorded size matches the hashed bytes.
        size += static_cast<std::uint64_t>(n);
        walk.totalSize += static_cast<std::uint64_t>(n);
        if (size > CodeSignature::maximumFileSize || walk.totalSize > maximumBundleSize)
            throw SealError("bundle too large at " + path);
        hash.add({buffer, static_cast<std::size_t>(n)});
        if (keep)
            kept.append(buffer, static_cast<std::size_t>(n));
    }
    file.entry.size = size;
    file.entry.hash = hash.finish();
    // A kept empty file gets a pointer to an empty string; null means that the bytes were not
    // kept. The kept bytes are the very ones hashed, so their user need not read the file again.
    if (keep)
        file.bytes = std::make_shared<const std::string>(std::move(kept));
    return file;
}

std::string readSignature(int fd) {
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw SealError("cannot read the signature");
        if (n == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > CodeSignature::maximumSize)
            throw SealError("signature too large");
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void walkFolder(int folder, const std::string &prefix, int depth, Walk &walk) {
    if (depth > maximumDepth)
        throw SealError("folders nested too deeply at " + prefix);
    // closedir also closes the descriptor under the listing, while `folder` is still needed for
    // the openat calls below, so the listing works on a duplicate. It is released only once
    // `directory` owns it; otherwise it would be closed twice.
    FileDescriptor listing(::dup(folder));
    if (listing.get() < 0)
        throw SealError("cannot list " + prefix);
    // Owned from here: closed on every way out, an allocation that throws included.
    std::unique_ptr<DIR, int (*)(DIR *)> directory(::fdopendir(listing.get()), ::closedir);
    if (!directory)
        throw SealError("cannot list " + prefix);
    listing.release();
    std::vector<std::string> names;
    errno = 0;
    bool tooMany = false;
    while (const dirent *entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Counted while listing, before the name is stored, so one huge folder cannot fill memory
        // with names.
        if (++walk.walkedEntries > maximumWalkedEntries) {
            tooMany = true;
            break;
        }
        names.emplace_back(name);
    }
    // readdir returns null both at the end and on an error, and errno tells them apart. It is
    // saved here because closing the directory may overwrite it.
    const int listError = errno;
    directory.reset();
    if (tooMany)
        throw SealError("too many entries at " + prefix);
    if (listError != 0)
        throw SealError("cannot list " + prefix);
    for (const auto &name : names) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (!CodeSignature::isSealablePath(path))
            throw SealError("unsealable name " + path);
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw SealError("cannot inspect " + path);
        if (S_ISLNK(info.st_mode))
            throw SealError("symbolic link " + path);
        if (S_ISDIR(info.st_mode)) {
            // The link test comes first, so a symbolic link with this name is refused, not
            // skipped. A regular file with this name is sealed like any other.
            if (walk.kind == BundleKind::application && path == applicationPlugIns)
                continue;
            FileDescriptor child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0)
                throw SealError("cannot open " + path);
            walkFolder(child.get(), path, depth + 1, walk);
            continue;
        }
        if (!S_ISREG(info.st_mode))
            throw SealError("special file " + path);
        // O_NONBLOCK: should a FIFO replace the file after fstatat, opening it must not hang; fstat
        // below refuses it.
        FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0)
            throw SealError("cannot open " + path);
        // The name is looked up twice, by fstatat and by openat; equal inode and device numbers
        // show that both saw the same file.
        if (!S_ISREG(opened.st_mode) || opened.st_ino != info.st_ino || opened.st_dev != info.st_dev)
            throw SealError("file replaced while reading " + path);
        // The signature is set aside and gets no entry, since it cannot contain its own hash.
        if (path == signatureFilePath) {
            walk.signatureBytes = readSignature(file.get());
            continue;
        }
        if (walk.files.size() >= CodeSignature::maximumEntries)
            throw SealError("too many files");
        walk.files.push_back(readFile(file.get(), path, opened, (*walk.keep)(path), walk));
    }
}

Walk walkBundle(const fs::path &root, BundleKind kind, const KeepFile &keep) {
    Walk walk{kind, &keep, {}, std::nullopt, 0, 0};
    FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        throw SealError("not a bundle folder: " + root.string());
    walkFolder(folder.get(), "", 0, walk);
    // Sorting whole paths gives one order whatever order the folders were listed in. It differs
    // from sorting folder by folder: "a-b/x" comes before "a/b", because '-' is less than '/'.
    // Signing and verifying must share this order, as the lists are compared position by position.
    std::sort(walk.files.begin(), walk.files.end(),
              [](const WalkedFile &a, const WalkedFile &b) { return a.entry.path < b.entry.path; });
    return walk;
}

void writeSignatureFile(const fs::path &root, const std::string &bytes) {
    const fs::path file = root / signatureFilePath;
    try {
        fs::create_directories(file.parent_path());
        writeFileAtomically(file, bytes);
    } catch (const fs::filesystem_error &error) {
        throw SealError(std::string("cannot write the signature: ") + error.what());
    }
}

} // namespace

std::shared_ptr<const std::string> VerifiedBundle::contentsOf(std::string_view path) const {
    const auto found = contents.find(path);
    return found == contents.end() ? nullptr : found->second;
}

Sha256Digest signBundle(const fs::path &root, BundleKind kind, const std::string &identifier,
                        const TeamCertificate &certificate, const PrivateKey &teamKey) {
    // verifyBundle checks with the certificate's key, so a signature made by another key would be
    // written but fail there.
    if (teamKey.publicKey() != certificate.key)
        throw SealError("the private key does not belong to the team certificate");
    // Signing seals what is there; a stale signature file of an earlier signing is replaced, not sealed.
    const Walk walk = walkBundle(root, kind, [](std::string_view) { return false; });
    CodeSignature signature;
    signature.identifier = identifier;
    signature.certificate = certificate;
    for (const auto &file : walk.files)
        signature.codeDirectory.push_back(file.entry);
    try {
        // The identifier, certificate and code directory must all be filled in by now:
        // verifyBundle computes this hash again from the parsed file and checks the signature over
        // it.
        const Sha256Digest hash = signature.codeDirectoryHash();
        signature.signature = teamKey.sign({reinterpret_cast<const char *>(hash.data()), hash.size()});
        writeSignatureFile(root, signature.encode());
        return hash;
    } catch (const SignatureFormatError &error) {
        throw SealError(error.what());
    }
}

VerifiedBundle verifyBundle(const fs::path &root, BundleKind kind, const PublicKey &anchor, const KeepFile &keep) {
    Walk walk = walkBundle(root, kind, keep);
    if (!walk.signatureBytes)
        throw SealError("not signed");
    VerifiedBundle verified;
    try {
        verified.signature = CodeSignature::parse(*walk.signatureBytes);
        verified.codeDirectoryHash = verified.signature.codeDirectoryHash();
    } catch (const SignatureFormatError &error) {
        throw SealError(std::string("malformed signature: ") + error.what());
    }
    const auto &signature = verified.signature;
    // This must hold before the certificate's key is used below; without it, a bundle signed under
    // a certificate from any issuer would pass.
    if (!signature.certificate.isIssuedBy(anchor))
        throw SealError("team certificate not issued by the anchor");
    const auto &hash = verified.codeDirectoryHash;
    if (!verifySignature(signature.certificate.key, {reinterpret_cast<const char *>(hash.data()), hash.size()},
                         signature.signature))
        throw SealError("signature does not match the code directory");
    const auto &sealed = signature.codeDirectory;
    // Both lists are in path order, so the first difference names the culprit. Found a, b, c
    // against sealed a, c stops at index 1 with "file not sealed: b"; the other way round it
    // reports b as missing. When one list is a prefix of the other, the tests after the loop
    // report the first extra path.
    std::size_t i = 0;
    for (; i < sealed.size() && i < walk.files.size(); ++i) {
        const auto &found = walk.files[i].entry;
        if (found.path != sealed[i].path)
            throw SealError(found.path < sealed[i].path ? "file not sealed: " + found.path
                                                        : "sealed file missing: " + sealed[i].path);
        if (!(found == sealed[i]))
            throw SealError("file changed: " + found.path);
    }
    if (i < sealed.size())
        throw SealError("sealed file missing: " + sealed[i].path);
    if (i < walk.files.size())
        throw SealError("file not sealed: " + walk.files[i].entry.path);
    // Kept bytes are handed out only here, after every check has passed.
    for (auto &file : walk.files)
        if (file.bytes)
            verified.contents.emplace(file.entry.path, std::move(file.bytes));
    return verified;
}

// The team must match in every case. A developerID application also demands a developerID scene;
// an application of another tier takes a scene of any tier.
bool acceptsScene(const SigningIdentity &application, const TeamCertificate &scene) {
    return scene.team == application.team &&
           (application.tier != SigningTier::developerID || scene.tier == SigningTier::developerID);
}

// Holds the last answer with the anchor and path it was worked out for. `known` tells "not asked
// yet" from a stored empty answer, so a failed verification is remembered too.
struct SigningTrust::IdentityCache {
    std::mutex mutex;
    bool known = false;
    std::optional<PublicKey> anchor;
    std::optional<fs::path> application;
    std::optional<SigningIdentity> identity;
};

std::shared_ptr<SigningTrust::IdentityCache> SigningTrust::makeIdentityCache() {
    return std::make_shared<IdentityCache>();
}

std::optional<SigningIdentity> SigningTrust::identity() const {
    // Held during the verification, so threads that ask together wait for one result.
    // applicationIdentity must therefore not call identity() on the same trust, which would lock
    // this mutex again.
    std::lock_guard lock(identityCache->mutex);
    IdentityCache &cache = *identityCache;
    if (!cache.known || cache.anchor != anchor || cache.application != application) {
        // Assigned first: if this throws, `known` and the stored keys stay as they were, and the
        // next call tries again.
        cache.identity = applicationIdentity(*this);
        cache.anchor = anchor;
        cache.application = application;
        cache.known = true;
    }
    return cache.identity;
}

std::optional<SigningIdentity> applicationIdentity(const SigningTrust &trust) {
    if (!trust.anchor || !trust.application)
        return std::nullopt;
    try {
        const VerifiedBundle verified =
            verifyBundle(*trust.application, BundleKind::application, *trust.anchor,
                         [](std::string_view path) { return path == Bundle::infoPlistPath; });
        const auto info = verified.contentsOf(Bundle::infoPlistPath);
        // The plist is parsed from the verified bytes, not read from disk again. A missing or
        // non-string identifier yields an empty optional, which differs from any string, so it too
        // ends without an identity.
        if (!info || PropertyList::fromBytes(*info).string("CFBundleIdentifier") != verified.signature.identifier)
            return std::nullopt;
        const auto &certificate = verified.signature.certificate;
        return SigningIdentity{certificate.team, certificate.tier};
    } catch (const SealError &) {
        return std::nullopt;
    } catch (const PropertyListError &) {
        return std::nullopt;
    }
}

} // namespace veltrane
