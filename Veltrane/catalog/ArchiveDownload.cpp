#include "Veltrane/catalog/ArchiveDownload.hpp"

#include "base/BeachFailure.hpp"
#include "base/StrictJson.hpp"
#include "platform/network/UrlSession.hpp"

namespace veltrane {
using namespace std::chrono_literals;

namespace {

constexpr const char *unconfigured = "Scene downloads aren’t available in this build of Veltrane.";
constexpr const char *notReady = "This scene isn’t ready to download. Check for scene updates and try again.";
constexpr const char *zipTooLarge = "The scene ZIP is too large to install.";
constexpr std::chrono::milliseconds archiveTimeout = 45s;

// The store's refusal, turned into its sentence as soon as it is recognised.
struct ServiceFailure {
    const char *sentence;
};

// Accepts a 200 with the expected media type at the requested address; a listed refusal throws
// ServiceFailure; everything else is badServerResponse.
void checkArchiveResponse(const UrlResponse &response, const QUrl &requested, const QString &expectedType) {
    if (response.url != requested)
        throw UrlError(UrlError::Code::badServerResponse);
    if (response.status == 200 && response.mediaType == expectedType)
        return;
    if (response.mediaType == QLatin1String("application/json") && !response.errorBodyTooLarge && !response.body.isEmpty()) {
        std::optional<std::string> code;
        try {
            const json::Json document =
                json::parse(std::string_view(response.body.constData(), std::size_t(response.body.size())));
            code = json::asString(json::required(document, "code"), "code");
        } catch (const json::JsonError &) {
        } // not a refusal body: the answer is simply bad
        for (const StoreRefusal &refusal : storeRefusals) {
            if (code && refusal.status == response.status && *code == refusal.code)
                throw ServiceFailure{refusal.sentence};
        }
    }
    throw UrlError(UrlError::Code::badServerResponse);
}

} // namespace

QUrl archiveAddress(const SceneStoreConfiguration &configuration, const std::string &bundleId, const ProScene &scene) {
    return configuration.baseUrl().resolved(QUrl(QString::fromStdString(
        "v3/bundles/" + bundleId + "/scenes/" + scene.id + "/" + std::to_string(scene.bundleRevision))));
}

QCoro::Task<SceneArchive> downloadArchive(ProScene scene, std::string bundleId,
                                          std::optional<SceneStoreConfiguration> configuration, UrlSession &session,
                                          async::CancellationToken token) {
    if (!configuration)
        throw BeachFailure(unconfigured);
    if (!scene.archiveSHA256)
        throw BeachFailure(notReady);
    const QUrl address = archiveAddress(*configuration, bundleId, scene);

    UrlResponse response;
    try {
        auto get = session.get(UrlRequest{address, archiveTimeout, SceneArchive::maximumZipSize, UrlRequest::Body::file}, token);
        response = co_await get;
    } catch (const UrlError &error) {
        if (error.code() == UrlError::Code::dataLengthExceedsMaximum)
            throw BeachFailure(zipTooLarge);
        throw;
    }
    // From here on `response.file` removes the downloaded file on every way out.
    if (response.status == 404 && response.url == address)
        throw UrlError(UrlError::Code::fileDoesNotExist);
    try {
        checkArchiveResponse(response, address, QStringLiteral("application/zip"));
    } catch (const ServiceFailure &failure) {
        throw BeachFailure(failure.sentence);
    }
    token.throwIfCancelled();

    // Recorded on the unpacked files as where they came from: the store, not the archive's own address.
    const std::string origin =
        QUrl(QString::fromStdString(configuration->downloadURL)).toString(QUrl::FullyEncoded).toStdString();
    auto unpacking = unpackSceneArchive(response.file.path(), scene.archiveSHA256, origin, token);
    co_return co_await unpacking;
}

} // namespace veltrane
