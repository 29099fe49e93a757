#pragma once
// Ed25519 keys and SHA-256 over OpenSSL 3, as the signing tool and the verifier use them.
// A private key lives only in a file of mode 0600 written by the signing tool (PEM, PKCS #8); it is never
// logged, compiled in or shipped. Public keys travel as 64 lower-case hex digits.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrane {

using PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Sets OpenSSL up for the whole process and leaves it in place at exit. Call it first in `main`, before any
// thread starts and before anything else uses OpenSSL (the first set-up decides). Qt's worker threads end
// detached: `QThread::wait` and the thread pool's wait return while the thread is still ending, so a worker
// that checked a signature can still be tearing down when `main` returns. OpenSSL's own exit clean-up assumes
// no other thread is left: it drops the per-thread clean-up of such a worker, whose error state is then never
// freed. Without that clean-up each thread frees its own OpenSSL state as it ends, whenever that is, and what
// OpenSSL holds for the process goes with the process.
void keepCryptoUntilExit();

// A key that cannot be made, read, written or used.
class SigningKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PrivateKey {
public:
    // Throws SigningKeyError.
    static PrivateKey generate();
    static PrivateKey readFile(const std::filesystem::path &path);
    // Creates `path` with mode 0600, whole or not at all; refuses to replace an existing file.
    void writeFile(const std::filesystem::path &path) const;

    PublicKey publicKey() const;
    Ed25519Signature sign(std::string_view message) const;

    struct Key;   // the OpenSSL key, shared by copies

private:
    explicit PrivateKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    std::shared_ptr<Key> key_;
};

// True only for a valid signature of `message` by `key`.
[[nodiscard]] bool verifySignature(const PublicKey &key, std::string_view message, const Ed25519Signature &signature);

Sha256Digest sha256(std::string_view bytes);

// Incremental SHA-256 for files read in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(std::string_view bytes);
    Sha256Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

std::string toHex(const std::uint8_t *bytes, std::size_t size);
template <std::size_t N> std::string toHex(const std::array<std::uint8_t, N> &bytes) { return toHex(bytes.data(), N); }
// Exactly 64 hex digits (either case), else absent.
std::optional<PublicKey> publicKeyFromHex(std::string_view hex);

} // namespace veltrane
