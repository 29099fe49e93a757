/*
 * Turns the downloadURL entry of a property list in the resources into a store address, accepting
 * only a bare https origin. The bytes entry point and the directory entry point share one check,
 * and a list that fails to parse ends as no configuration instead of an exception. The accepted
 * text is stored unchanged and becomes a URL only in baseUrl. The TLS part is independent of that
 * path and yields a configuration only in development builds.
 */
#include "Veltrane/catalog/SceneStoreConfiguration.hpp"

#include "platform/bundle/AtomicFile.hpp"
#include "platform/bundle/PropertyList.hpp"

#include <QSslCertificate>

#include <exception>

namespace veltrane {
namespace fs = std::filesystem;

QUrl SceneStoreConfiguration::baseUrl() const {
    QUrl url(QString::fromStdString(downloadURL), QUrl::StrictMode);
    // checked admits no path other than an empty one or a single slash, so filling the empty case
    // is enough to end every accepted address in a slash.
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url;
}

namespace {

std::optional<SceneStoreConfiguration> checked(const std::optional<std::string> &address) {
    if (!address)
        return std::nullopt;
    const QString text = QString::fromStdString(*address);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    // QUrl lower-cases the scheme; the rule compares it as written.
    if (!text.startsWith(QLatin1String("https:")))
        return std::nullopt;
    if (url.host().isEmpty())
        return std::nullopt;
    // A user part, even an empty one ("https://@host/"), is refused.
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@'))
        return std::nullopt;
    // QUrl reports a query or fragment even when nothing follows the question mark or hash, so a
    // bare trailing one is refused too.
    if (url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (const QString path = url.path(QUrl::FullyEncoded); !path.isEmpty() && path != QLatin1String("/"))
        return std::nullopt;
    return SceneStoreConfiguration{*address};
}

} // namespace

std::optional<SceneStoreConfiguration> validateStoreConfiguration(std::string_view bytes) {
    try {
        return checked(PropertyList::fromBytes(bytes).string("downloadURL"));
    } catch (const PropertyListError &) {
        return std::nullopt;
    }
}

std::optional<SceneStoreConfiguration> loadStoreConfiguration(const fs::path &resources) {
    std::error_code error;
    fs::path file = resources / "SceneStore.plist";
    // symlink_status does not follow links, so a dangling link counts as present and keeps
    // Pro.plist from being consulted.
    if (!fs::exists(fs::symlink_status(file, error))) {
        file = resources / "Pro.plist";
        if (!fs::exists(fs::symlink_status(file, error)))
            return std::nullopt;
    }
    try {
        return checked(PropertyList::readFile(file).string("downloadURL"));
    } catch (const PropertyListError &) {
        return std::nullopt;
    }
}

std::optional<QSslConfiguration> storeTlsConfiguration([[maybe_unused]] const fs::path &resources) {
#ifdef VELTRANE_DEV_STORE
    std::string pem;
    try {
        pem = readWholeFile(resources / "DevStoreCA.pem");
    } catch (const fs::filesystem_error &) {
        return std::nullopt;
    }
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(QByteArray::fromStdString(pem));
    if (authorities.isEmpty())
        return std::nullopt;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Added to a copy of the default configuration, so the authorities already in it keep working.
    configuration.addCaCertificates(authorities);
    return configuration;
#else
    return std::nullopt;
#endif
}

} // namespace veltrane
