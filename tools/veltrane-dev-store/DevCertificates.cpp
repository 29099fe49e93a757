/*
 * Makes P-256 keys and X.509 certificates in memory and hands them over as PEM text. Both public
 * functions go the same way: a fresh key, a bare certificate from makeCertificate, extensions one
 * at a time, the signature, then encoding. The authority signs itself; the server identity parses
 * the authority's PEM back and is signed with that key, so those two strings are all that passes
 * between the calls. A step that fails throws through check, and the smart pointers free what
 * exists by then.
 */
#include "tools/veltrane-dev-store/DevCertificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace veltrane::devstore {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char *what) {
    if (!ok)
        throw std::runtime_error(std::string("development certificate: ") + what);
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key generation failed");
    return key;
}

std::string pem(const std::function<int(BIO *)> &write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio && write(bio.get()) == 1, "PEM encoding failed");
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

std::string keyPem(EVP_PKEY *key) {
    return pem([key](BIO *bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

std::string certificatePem(X509 *certificate) {
    return pem([certificate](BIO *bio) { return PEM_write_bio_X509(bio, certificate); });
}

// The value uses OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. The context supplies both certificates: "hash" digests the subject's public key and
// "keyid" copies the issuer's key identifier, so the public key must already be set.
void addExtension(X509 *certificate, X509 *issuer, int nid, const char *value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension failed");
    // Adds a copy, so the extension made here is freed whether or not that worked.
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "extension failed");
}

Certificate makeCertificate(EVP_PKEY *key, const std::string &commonName, X509 *issuer, X509_NAME *issuerName) {
    Certificate certificate(X509_new(), &X509_free);
    check(certificate != nullptr, "allocation failed");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "random serial failed");
    // Clears the top bit (0xff becomes 0x7f), which keeps the DER integer within 16 bytes with no
    // leading zero byte.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), &BN_free);
    check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())) != nullptr,
          "serial failed");
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    check(X509_set_version(certificate.get(), 2) == 1, "version failed");
    // Valid from an hour ago, which tolerates a client whose clock runs slightly behind, until
    // 2,592,000 seconds (30 days) from now.
    check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 60L * 60 * 24 * 30) != nullptr,
          "validity failed");
    X509_NAME *name = X509_get_subject_name(certificate.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0) == 1,
          "name failed");
    // Without an issuer name the certificate names itself as issuer, as a root does.
    check(X509_set_issuer_name(certificate.get(), issuerName ? issuerName : name) == 1, "issuer failed");
    check(X509_set_pubkey(certificate.get(), key) == 1, "public key failed");
    (void)issuer;
    return certificate;
}

Key readKey(const std::string &text) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), &BIO_free);
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    check(key != nullptr, "unreadable key");
    return key;
}

Certificate readCertificate(const std::string &text) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), &BIO_free);
    Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    check(certificate != nullptr, "unreadable certificate");
    return certificate;
}

} // namespace

CertificateAuthority makeCertificateAuthority(const std::string &name) {
    Key key = makeKey();
    Certificate certificate = makeCertificate(key.get(), name, nullptr, nullptr);
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid:always" copies this identifier and fails when the issuer has
    // none.
    addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's length, hence the test for more than zero. It comes last
    // because it covers the extensions.
    check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing failed");
    return {certificatePem(certificate.get()), keyPem(key.get())};
}

ServerIdentity makeServerIdentity(const CertificateAuthority &authority) {
    const Key issuerKey = readKey(authority.keyPem);
    const Certificate issuer = readCertificate(authority.certificatePem);
    Key key = makeKey();
    Certificate certificate = makeCertificate(key.get(), "127.0.0.1", issuer.get(), X509_get_subject_name(issuer.get()));
    addExtension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), issuer.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
    // Clients compare the host they asked for with these entries; an address needs an IP entry, as
    // a DNS one does not match it.
    addExtension(certificate.get(), issuer.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) > 0, "signing failed");
    return {certificatePem(certificate.get()), keyPem(key.get())};
}

} // namespace veltrane::devstore
