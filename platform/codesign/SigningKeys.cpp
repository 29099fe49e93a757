/*
 * Wraps OpenSSL for Ed25519 keys, signatures and SHA-256, and converts public keys to and from hex
 * text. Generated and loaded private keys pass through one check that admits only Ed25519, so
 * signing and export can rely on the type. Failures throw SigningKeyError, except that signature
 * checking answers false and hex parsing answers with an absent value. Hashing runs in the order
 * construct, add any number of times, finish once.
 */
#include "platform/codesign/SigningKeys.hpp"

#include "platform/bundle/FileDescriptor.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace veltrane {

void keepCryptoUntilExit() {
    // Fails only without memory; OpenSSL then sets itself up at its first use, as it would without this.
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

// Sole owner of the OpenSSL key. PrivateKey copies share it through a shared_ptr; copying this
// struct itself would free the key twice.
struct PrivateKey::Key {
    EVP_PKEY *pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

// Takes ownership of `pkey`, also when it refuses the type. Null is accepted so that callers can
// pass an OpenSSL result straight in and have `what` thrown for it.
std::shared_ptr<PrivateKey::Key> wrap(EVP_PKEY *pkey, const char *what) {
    if (!pkey)
        throw SigningKeyError(what);
    if (EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(pkey);
        throw SigningKeyError("not an Ed25519 key");
    }
    auto key = std::make_shared<PrivateKey::Key>();
    key->pkey = pkey;
    return key;
}

// unique_ptr does not call its deleter for null, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

} // namespace

PrivateKey PrivateKey::generate() {
    return PrivateKey(wrap(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), "cannot generate an Ed25519 key"));
}

PrivateKey PrivateKey::readFile(const std::filesystem::path &path) {
    // The "e" opens the file close-on-exec, so a program started meanwhile does not inherit the
    // open key file.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file)
        throw SigningKeyError("cannot open " + path.string());
    return PrivateKey(wrap(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), "cannot read the private key"));
}

void PrivateKey::writeFile(const std::filesystem::path &path) const {
    // Encoded in memory first, then written to an unnamed file that gets its name only once it is whole
    // and on disk: a failed write leaves nothing at `path`, so a retry is never blocked by a broken key.
    std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
    // Will point into the buffer owned by `memory`: valid only while that lives, and not to be
    // freed separately.
    char *pem = nullptr;
    long length = 0;
    if (!memory || PEM_write_bio_PrivateKey(memory.get(), key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        (length = BIO_get_mem_data(memory.get(), &pem)) <= 0)
        throw SigningKeyError("cannot encode the private key");
    // A bare name such as "key.pem" has an empty parent, which open() would refuse. The unnamed
    // file must be made in the target's own folder, because a hard link cannot cross file systems.
    const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    FileDescriptor file(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (file.get() < 0)
        throw SigningKeyError("cannot create " + path.string());
    // write() may take only part of the data, so the loop goes on from what was written. Zero
    // counts as failure, since retrying it could loop for ever.
    for (long written = 0; written < length;) {
        const ssize_t n = ::write(file.get(), pem + written, std::size_t(length - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw SigningKeyError("cannot write " + path.string());
        written += n;
    }
    if (::fsync(file.get()) != 0)
        throw SigningKeyError("cannot write " + path.string());
    // Linking refuses an existing file, as creating exclusively did.
    const std::string source = "/proc/self/fd/" + std::to_string(file.get());
    // The /proc entry is itself a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the open
    // file behind it.
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        throw SigningKeyError("cannot create " + path.string());
    // Flushes the new directory entry, so that the name survives a power loss too. The results are
    // ignored: the key is already complete under its name.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

PublicKey PrivateKey::publicKey() const {
    PublicKey key{};
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    std::size_t size = key.size();
    if (EVP_PKEY_get_raw_public_key(key_->pkey, key.data(), &size) != 1 || size != key.size())
        throw SigningKeyError("cannot read the public key");
    return key;
}

Ed25519Signature PrivateKey::sign(std::string_view message) const {
    Ed25519Signature signature{};
    std::size_t size = signature.size();
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 does its own hashing; it also needs the whole
    // message in one call, not in pieces.
    const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                    EVP_DigestSign(context, signature.data(), &size,
                                   reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1 &&
                    size == signature.size();
    // Freed before the throw, so both outcomes release it; null is allowed.
    EVP_MD_CTX_free(context);
    if (!ok)
        throw SigningKeyError("cannot sign");
    return signature;
}

// False also covers a key OpenSSL rejects and a lack of memory, so it does not prove that the
// signature is wrong.
bool verifySignature(const PublicKey &key, std::string_view message, const Ed25519Signature &signature) {
    EVP_PKEY *pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey)
        return false;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Compared with 1 because OpenSSL may report errors as negative numbers, which would count as
    // true in a plain test.
    const bool ok = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(context, signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return ok;
}

struct Sha256::Context {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // If this throws, ~Sha256 does not run, but the finished member context_ is still destroyed
    // and frees the OpenSSL context.
    if (!context_->context || EVP_DigestInit_ex(context_->context, EVP_sha256(), nullptr) != 1)
        throw SigningKeyError("SHA-256 unavailable");
}

// Defined here because unique_ptr can delete Context only where its full definition is known.
Sha256::~Sha256() = default;

// Where the pieces are split does not matter: "ab" then "c" gives the digest of "abc".
void Sha256::add(std::string_view bytes) {
    if (EVP_DigestUpdate(context_->context, bytes.data(), bytes.size()) != 1)
        throw SigningKeyError("SHA-256 failed");
}

// Ends the computation: the context takes no more data afterwards, and the class has no reset, so
// each digest needs a new object.
Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned size = 0;
    if (EVP_DigestFinal_ex(context_->context, digest.data(), &size) != 1 || size != digest.size())
        throw SigningKeyError("SHA-256 failed");
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.finish();
}

std::string toHex(const std::uint8_t *bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0xaf gives digits[10] = 'a', then digits[15] = 'f'.
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// Checks only length and digits, not whether the bytes form a usable key. The length test comes
// first because the loop indexes all 64 characters.
std::optional<PublicKey> publicKeyFromHex(std::string_view hex) {
    PublicKey key{};
    if (hex.size() != key.size() * 2)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
        // Tested before combining, since the -1 of a bad digit would otherwise be merged into the
        // byte. "4b" gives 4 << 4 | 11 = 75.
        if (high < 0 || low < 0)
            return std::nullopt;
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return key;
}

} // namespace veltrane
