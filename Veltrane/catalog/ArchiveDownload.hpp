#pragma once
// Fetching one catalog scene's ZIP from the store and handing it to the archive check. The archive is
// requested at <downloadURL>v3/bundles/<bundle>/scenes/<scene>/<bundleRevision>, never through a
// redirect, straight into a private temporary file that is removed on every way out; the digest check
// and unpacking run on a worker. Main thread.

#include "platform/async/Cancellation.hpp"
#include "Veltrane/catalog/CatalogFeed.hpp"
#include "Veltrane/catalog/SceneArchive.hpp"
#include "Veltrane/catalog/SceneStoreConfiguration.hpp"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace veltrane {

class UrlSession;

// Refusals the store may answer with instead of an archive: status, code, and the sentence shown.
struct StoreRefusal {
    int status;
    const char *code;
    const char *sentence;
};
inline constexpr StoreRefusal storeRefusals[] = {
    {403, "scene-unavailable", "This scene isn’t available from the store."},
    {503, "maintenance", "The scene store is down for maintenance. Try again later."},
};

// Throws BeachFailure (no store configured, no digest, an archive over 268,435,456 bytes, a store
// refusal, or the archive check's own sentences), UrlError (fileDoesNotExist for 404 at the requested
// address, badServerResponse for any other answer that is not a 200 "application/zip", transport
// failures), async::Cancelled, or a file error.
QCoro::Task<SceneArchive> downloadArchive(ProScene scene, std::string bundleId,
                                          std::optional<SceneStoreConfiguration> configuration, UrlSession &session,
                                          async::CancellationToken token);

// The archive's address below the store's base address.
QUrl archiveAddress(const SceneStoreConfiguration &configuration, const std::string &bundleId, const ProScene &scene);

} // namespace veltrane
