#pragma once
// The application's one scene catalog: the bundles and scenes the store offers, whether a refresh runs,
// whether the store's feed could not be had, and which scenes the user has seen. It starts from its cache
// file, else from the feed shipped with the application, and takes the store's feed on every refresh
// that succeeds. Created once by the application object and kept for the life of the process; main
// thread only. Signals fire only on real changes.
//
// Cache: <directory>/catalog.json = {"feed": <Base64 of the accepted feed's bytes>, "seen": [ids]}, read
// only at construction and only when a store is configured. Preview images are cached under
// <directory>/previews/<scene>/<previewRevision>.jpg.

#include "platform/async/Cancellation.hpp"
#include "platform/async/SharedCompletion.hpp"
#include "Veltrane/catalog/CatalogFeed.hpp"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veltrane {

class UrlSession;

class ProCatalog : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY unavailableChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    static constexpr std::size_t maximumCacheBytes = 524'288;
    static constexpr std::size_t maximumPreviewBytes = 2'097'152;
    static constexpr int maximumPreviewSide = 2048;

    // appSupportFolder()/"BundleCatalog"/<origin's host>, or …/"unconfigured" without an origin or host.
    static std::filesystem::path cacheDirectory(const std::optional<QUrl> &origin);
    // The feed shipped in the application's resources ("catalog.json"), when it can be read.
    static std::optional<QByteArray> shippedFeed(const std::filesystem::path &resources);

    // `origin`: the store's base address (absent: no store; nothing is fetched, read or written below
    // `directory`). `resources`: where shipped previews live ("ScenePreviews/"), when known.
    ProCatalog(std::optional<QUrl> origin, std::filesystem::path directory, UrlSession &session,
               std::optional<QByteArray> fallbackFeed, std::optional<std::filesystem::path> resources = std::nullopt,
               QObject *parent = nullptr);
    ~ProCatalog() override;

    const std::vector<SceneBundle> &bundles() const { return bundles_; }
    bool unavailable() const { return unavailable_; }
    bool refreshing() const { return refreshing_; }
    const std::set<std::string> &seen() const { return seen_; }
    const std::optional<QUrl> &origin() const { return origin_; }
    const std::filesystem::path &directory() const { return directory_; }

    // Lookups by exact id, first match in feed order.
    std::optional<SceneBundle> bundle(const std::string &id) const;
    std::optional<SceneBundle> bundleContaining(const std::string &sceneId) const;
    std::vector<ProScene> allScenes() const;
    std::optional<ProScene> scene(const std::string &id) const;

    bool hasNewScenes() const;
    bool isNewScene(const std::string &id) const;
    // Marks a listed, unseen scene as seen and saves the cache; otherwise does nothing.
    void markSceneSeen(const std::string &id);

    // Fetches and applies the store's feed, one refresh at a time. The caller that starts a refresh
    // cancels it with its token; a caller arriving meanwhile only waits for it (its token ends its own
    // wait, not the refresh). Never throws: a failure shows only in `unavailable`.
    QCoro::Task<> refresh(async::CancellationToken token);

    // The scene's preview: shipped copy, else cached copy, else fetched from the store and cached.
    // Throws UrlError (fileDoesNotExist for a scene value that is not the catalog's current record, or
    // with nothing local and no store; the checked fetch's errors; cannotDecodeContentData for fetched
    // bytes that are no acceptable JPEG) or async::Cancelled.
    QCoro::Task<QImage> previewImage(ProScene scene, async::CancellationToken token);

    // Called after a new feed has been applied (bundles stored, cache written).
    std::function<void()> onChange;

    // The checks every preview's bytes pass: 1…2,097,152 bytes, a JPEG by content, both sides in
    // 1…2048 pixels read from the header before decoding.
    static std::optional<QImage> decodePreviewJPEG(const QByteArray &bytes);

signals:
    void bundlesChanged();
    void unavailableChanged();
    void refreshingChanged();
    void seenChanged();

private:
    QCoro::Task<QByteArray> fetchChecked(QUrl url, QString mediaType, std::uint64_t limit, async::CancellationToken token);
    QCoro::Task<QImage> cachedImage(std::string relativePath, std::string versionSegment, async::CancellationToken token);
    void applyFeed(const QByteArray &bytes);
    void saveCatalogCache();
    void setBundles(std::vector<SceneBundle> bundles);
    void setUnavailable(bool value);
    void setRefreshing(bool value);
    void setSeen(std::set<std::string> seen);

    std::optional<QUrl> origin_;
    std::filesystem::path directory_;
    UrlSession &session_;
    std::optional<std::filesystem::path> resources_;
    std::vector<SceneBundle> bundles_;
    bool unavailable_ = false;
    bool refreshing_ = false;
    std::set<std::string> seen_;
    std::optional<QByteArray> lastFeed_;
    bool refreshRunning_ = false;
    async::SharedCompletion<> refreshDone_;
    async::CancellationToken lifetime_; // cancelled when the catalog goes
};

// Writes `bytes` to `file` atomically, creating its folder; a failure is logged
// ("Veltrane scene catalog cache: …") and otherwise ignored.
void writeCacheFile(const QByteArray &bytes, const std::filesystem::path &file);

} // namespace veltrane
