#pragma once
// Whether this build has an online scene store, and where: the property list "SceneStore.plist" (else
// "Pro.plist") in the application's resources, holding the store's base address under "downloadURL".
// Read once at start-up; a missing or broken file means the application runs unconfigured, silently.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QSslConfiguration>
#include <QUrl>

namespace veltrane {

struct SceneStoreConfiguration {
    // Exactly as written in the file: scheme "https" (as written), a host, an optional port, no user or
    // password, no query or fragment, and an empty path or "/".
    std::string downloadURL;

    // The base address as a URL, always ending in "/", to resolve store paths against.
    QUrl baseUrl() const;
};

// The configuration from a property list's bytes (XML or binary), or nothing when it does not decode or
// its address breaks a rule.
std::optional<SceneStoreConfiguration> validateStoreConfiguration(std::string_view bytes);

// Reads "SceneStore.plist" from `resources`, or "Pro.plist" only when the first does not exist.
std::optional<SceneStoreConfiguration> loadStoreConfiguration(const std::filesystem::path &resources);

// The TLS configuration of the session for store requests: the system's authorities, and in a build
// made with VELTRANE_DEV_STORE also the development store's authority sealed in `resources`
// ("DevStoreCA.pem"). Absent: the system's default.
std::optional<QSslConfiguration> storeTlsConfiguration(const std::filesystem::path &resources);

} // namespace veltrane
