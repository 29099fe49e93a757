#pragma once
// Certificates for a development store, made when asked and never committed: a certificate authority
// and a server certificate it signs for 127.0.0.1 and "localhost". Tests make their own and trust the
// authority only in their own URL session.

#include <string>

namespace veltrane::devstore {

struct CertificateAuthority {
    std::string certificatePem;
    std::string keyPem; // PKCS #8, unencrypted: development only
};

struct ServerIdentity {
    std::string certificatePem;
    std::string keyPem;
};

// Throws std::runtime_error when OpenSSL fails.
CertificateAuthority makeCertificateAuthority(const std::string &name);
ServerIdentity makeServerIdentity(const CertificateAuthority &authority);

} // namespace veltrane::devstore
