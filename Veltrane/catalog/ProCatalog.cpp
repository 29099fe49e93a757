/*
 * Keeps the current catalog in memory and moves it between the store, the cache file and the
 * user's seen marks. The constructor loads the cache or else the shipped feed; refresh later
 * fetches the store's bytes and passes them to applyFeed, which decodes them before it changes any
 * state. lastFeed_ holds the exact bytes of the last accepted store or cached feed and stays empty
 * while only the shipped feed is in use, which decides what is saved, what counts as new and when
 * the store is reported unavailable. Preview images take a separate path through local files to
 * the same checked fetch. Work that outlasts a suspension holds a child of lifetime_, so
 * destroying the catalog cancels it.
 */
#include "Veltrane/catalog/ProCatalog.hpp"

#include "platform/log/Log.hpp"
#include "base/StrictJson.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/AtomicFile.hpp"
#include "platform/bundle/FileDescriptor.hpp"
#include "platform/network/UrlSession.hpp"

#include <QBuffer>
#include <QScopeGuard>
#include <QImageReader>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace veltrane {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Shared by feed and image requests, since both go through fetchChecked.
constexpr std::chrono::milliseconds fetchTimeout = 15s;

// The file's bytes when it is a regular file of 1…`limit` bytes; nothing on any failure.
std::optional<QByteArray> readBounded(const fs::path &path, std::size_t limit) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The checks then use the
    // open descriptor, not the path, so they describe the very file that is read.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1 ||
        std::size_t(info.st_size) > limit)
        return std::nullopt;
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    // A read may return fewer bytes than asked, so it continues from `done`. End of file before
    // the measured size, as when the file shrank meanwhile, gives nothing rather than a partly
    // filled buffer; bytes added after the measurement are not read.
    while (done < bytes.size()) {
        const ssize_t count = ::read(fd.get(), bytes.data() + done, std::size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        done += count;
    }
    return bytes;
}

// The store address `relative` below `origin`.
QUrl storeAddress(const QUrl &origin, const QString &relative) {
    // Resolving replaces everything after the base path's last slash. From "/shop", "v2/catalog"
    // would give "/v2/catalog"; with the slash added it gives "/shop/v2/catalog".
    QUrl base = origin;
    if (!base.path().endsWith(u'/'))
        base.setPath(base.path() + u'/');
    return base.resolved(QUrl(relative));
}

// The revision is part of the name, so a new preview misses the older file instead of showing it.
// A decoded id holds no slash and starts with a letter, so it stays a single folder name.
std::string previewPath(const ProScene &scene) { return scene.id + "/" + std::to_string(scene.previewRevision) + ".jpg"; }

struct Cache {
    QByteArray feed;
    std::set<std::string> seen;
};

// Checks only the wrapper. The feed bytes inside still have to pass decodeFeed, which the
// constructor does before using any part of the cache.
std::optional<Cache> decodeCache(const QByteArray &bytes) {
    try {
        const json::Json document = json::parse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        const std::string &feed = json::asString(json::required(document, "feed"), "feed");
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(feed),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        Cache cache{*decoded, {}};
        for (const json::Json &id : json::asArray(json::required(document, "seen"), "seen"))
            cache.seen.insert(json::asString(id, "seen id"));
        return cache;
    } catch (const json::JsonError &) {
        return std::nullopt;
    }
}

// Base64 keeps the feed byte for byte inside a JSON string, which the comparison with later store
// bytes in applyFeed depends on.
std::string encodeCache(const QByteArray &feed, const std::set<std::string> &seen) {
    json::Json document = {{"feed", feed.toBase64().toStdString()}, {"seen", json::Json::array()}};
    for (const std::string &id : seen)
        document["seen"].push_back(id);
    return json::dump(document);
}

std::set<std::string> sceneIds(const std::vector<SceneBundle> &bundles) {
    std::set<std::string> ids;
    for (const SceneBundle &bundle : bundles)
        for (const ProScene &scene : bundle.scenes)
            ids.insert(scene.id);
    return ids;
}

} // namespace

void writeCacheFile(const QByteArray &bytes, const fs::path &file) {
    try {
        // Each scene's previews have their own folder, so the parent is often absent; an existing
        // folder is no error.
        fs::create_directories(file.parent_path());
        writeFileAtomically(file, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const fs::filesystem_error &error) {
        log("scene catalog cache", error.what());
    }
}

// The host picks the folder, so a catalog for another host neither reads nor overwrites this one's
// cache.
fs::path ProCatalog::cacheDirectory(const std::optional<QUrl> &origin) {
    const fs::path folder = appSupportFolder() / "BundleCatalog";
    if (!origin || origin->host().isEmpty())
        return folder / "unconfigured";
    return folder / origin->host().toStdString();
}

// Only reads the bytes; the constructor decodes them when they are passed as its fallback feed.
std::optional<QByteArray> ProCatalog::shippedFeed(const fs::path &resources) {
    return readBounded(resources / "catalog.json", catalogLimits::feedBytes);
}

ProCatalog::ProCatalog(std::optional<QUrl> origin, fs::path directory, UrlSession &session,
                       std::optional<QByteArray> fallbackFeed, std::optional<fs::path> resources, QObject *parent)
    : QObject(parent), origin_(std::move(origin)), directory_(std::move(directory)), session_(session),
      resources_(std::move(resources)) {
    if (origin_) {
        if (const auto bytes = readBounded(directory_ / "catalog.json", maximumCacheBytes)) {
            if (const auto cache = decodeCache(*bytes)) {
                try {
                    // Decoding comes first because it may throw: the members are assigned only
                    // once the cached feed has passed, so a rejected cache leaves them empty for
                    // the fallback below.
                    Feed feed = decodeFeed(std::string_view(cache->feed.constData(), std::size_t(cache->feed.size())));
                    lastFeed_ = cache->feed;
                    seen_ = cache->seen;
                    bundles_ = std::move(feed.bundles);
                    return;
                } catch (const UrlError &) {
                } catch (const json::JsonError &) {
                } // a cache written under other rules is ignored
            }
        }
    }
    if (fallbackFeed) {
        try {
            Feed feed = decodeFeed(std::string_view(fallbackFeed->constData(), std::size_t(fallbackFeed->size())));
            bundles_ = std::move(feed.bundles);
            // Shipped scenes count as seen from the start. If A and B are shipped and the store
            // later lists A, B and C, only C is new. lastFeed_ stays empty, so the first store
            // feed is treated as different even if its bytes are the same.
            seen_ = sceneIds(bundles_);
        } catch (const UrlError &) {
        } catch (const json::JsonError &) {
        } // a broken shipped feed leaves the catalog empty
    }
}

ProCatalog::~ProCatalog() {
    // Reaches a running refresh and image fetches through the child tokens they took from
    // lifetime_.
    lifetime_.cancel();
    refreshDone_.complete(); // callers waiting for a refresh return; the refresh itself sees the catalog gone
}

// Returns a copy, which stays valid when a later feed replaces bundles_. The comparison is
// case-sensitive, though ids in a feed are unique even when case is ignored.
std::optional<SceneBundle> ProCatalog::bundle(const std::string &id) const {
    for (const SceneBundle &bundle : bundles_)
        if (bundle.id == id)
            return bundle;
    return std::nullopt;
}

std::optional<SceneBundle> ProCatalog::bundleContaining(const std::string &sceneId) const {
    for (const SceneBundle &bundle : bundles_)
        for (const ProScene &scene : bundle.scenes)
            if (scene.id == sceneId)
                return bundle;
    return std::nullopt;
}

std::vector<ProScene> ProCatalog::allScenes() const {
    std::vector<ProScene> scenes;
    for (const SceneBundle &bundle : bundles_)
        scenes.insert(scenes.end(), bundle.scenes.begin(), bundle.scenes.end());
    return scenes;
}

std::optional<ProScene> ProCatalog::scene(const std::string &id) const {
    for (const SceneBundle &bundle : bundles_)
        for (const ProScene &scene : bundle.scenes)
            if (scene.id == id)
                return scene;
    return std::nullopt;
}

bool ProCatalog::hasNewScenes() const {
    for (const SceneBundle &bundle : bundles_)
        for (const ProScene &scene : bundle.scenes)
            if (!seen_.contains(scene.id))
                return true;
    return false;
}

// An id the catalog does not list is never new, whether or not it was seen.
bool ProCatalog::isNewScene(const std::string &id) const { return scene(id) && !seen_.contains(id); }

void ProCatalog::markSceneSeen(const std::string &id) {
    if (!isNewScene(id))
        return;
    std::set<std::string> seen = seen_;
    seen.insert(id);
    // Must precede the save, which writes seen_. Nothing reaches the disk while lastFeed_ is
    // empty, so marks made on the shipped feed alone last only in memory.
    setSeen(std::move(seen));
    saveCatalogCache();
}

QCoro::Task<> ProCatalog::refresh(async::CancellationToken token) {
    // A caller that joins gets no result of its own; it reads the catalog's state once the wait
    // ends.
    if (refreshRunning_) {
        auto wait = refreshDone_.wait(token);
        try {
            co_await wait;
        } catch (const async::Cancelled &) {
            // This caller stopped waiting; the refresh goes on for its starter.
        }
        co_return;
    }
    if (!origin_)
        co_return;
    // Set before the first suspension, so a caller arriving during the fetch takes the waiting
    // branch. The completion is reset here too, or such a caller would find the previous run's
    // completion still in place.
    refreshRunning_ = true;
    refreshDone_.reset();
    setRefreshing(true);
    // The catalog may be destroyed while the fetch is suspended, so later code tests this pointer
    // before using a member.
    QPointer<ProCatalog> self(this);
    // However the refresh ends (an unexpected error, or its task dropped mid-way included), the next one
    // may start and the callers waiting on this one go on.
    const auto finished = qScopeGuard([self] {
        if (!self)
            return;
        // Cleared before the waiters are released, so one that refreshes again starts a new run
        // instead of waiting on this one.
        self->refreshRunning_ = false;
        self->setRefreshing(false);
        self->refreshDone_.complete();
    });

    // Ends with the caller's token, or with the catalog.
    const async::CancellationToken work = lifetime_.child();
    const auto forward = token.onCancel([work] { work.cancel(); });
    bool failed = false;
    try {
        auto fetch = fetchChecked(storeAddress(*origin_, QStringLiteral("v2/catalog")), QStringLiteral("application/json"),
                                  catalogLimits::feedBytes, work);
        const QByteArray bytes = co_await fetch;
        // Destroying the catalog cancels `work`, so this check also keeps applyFeed from running
        // on a catalog that is gone.
        work.throwIfCancelled();
        applyFeed(bytes);
    } catch (const async::Cancelled &) {
    } catch (const UrlError &) {
        failed = true;
    } catch (const json::JsonError &) {
        failed = true;
    } catch (const std::exception &error) {
        log("scene catalog", std::string("refresh failed: ") + error.what());
        failed = true;
    } catch (...) {
        log("scene catalog", "refresh failed");
        failed = true;
    }
    if (!self)
        co_return;
    // A cancelled refresh says nothing about the store and leaves the flag alone. A real failure
    // sets it only if no store feed was ever accepted, from the network or the cache; a shipped
    // feed does not count.
    if (failed && !work.isCancelled())
        setUnavailable(!lastFeed_);
}

// Touches no member after the suspension, so it can finish even if the catalog has gone.
QCoro::Task<QByteArray> ProCatalog::fetchChecked(QUrl url, QString mediaType, std::uint64_t limit,
                                                 async::CancellationToken token) {
    auto get = session_.get(UrlRequest{url, fetchTimeout, limit, UrlRequest::Body::memory}, token);
    const UrlResponse response = co_await get;
    // The answer must come from the exact address asked for, so one reached through a redirect is
    // refused even with status 200 and the right type.
    if (response.status != 200 || response.url != url || response.mediaType != mediaType)
        throw UrlError(UrlError::Code::badServerResponse);
    if (response.body.isEmpty())
        throw UrlError(UrlError::Code::dataLengthExceedsMaximum);
    co_return response.body;
}

void ProCatalog::applyFeed(const QByteArray &bytes) {
    // Throws before anything changes, so a bad feed leaves the old bundles, the seen marks and the
    // unavailable flag as they were.
    Feed feed = decodeFeed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    setUnavailable(false);
    // Identical bytes were applied before, so there is no save and no onChange call.
    if (lastFeed_ && *lastFeed_ == bytes)
        return;
    // With no earlier catalog to compare against, everything in the first feed would look new, so
    // it is all marked seen. This comes before the bundles are stored, so listeners to
    // bundlesChanged already find the marks in place.
    if (!lastFeed_ && bundles_.empty()) {
        std::set<std::string> seen = seen_;
        seen.merge(sceneIds(feed.bundles));
        setSeen(std::move(seen));
    }
    setBundles(std::move(feed.bundles));
    // Saving needs the new bytes here and the new bundles above, since trimming the seen ids
    // consults bundles_.
    lastFeed_ = bytes;
    saveCatalogCache();
    if (onChange)
        onChange();
}

void ProCatalog::saveCatalogCache() {
    if (!lastFeed_)
        return;
    std::string encoded;
    try {
        // Seen ids are kept even after the feed drops them, so a scene that returns later is not
        // shown as new.
        encoded = encodeCache(*lastFeed_, seen_);
        // The cache is read back only up to its limit: past it, ids the feed no longer lists are left out
        // rather than losing the whole cache at the next launch.
        if (encoded.size() > maximumCacheBytes) {
            std::set<std::string> listed;
            // set_intersection needs both inputs sorted, which std::set guarantees. The result
            // fits: a feed of 131,072 bytes takes 174,764 Base64 characters, and at most 128 ids
            // of up to 80 characters add about 10 KB, well below 524,288.
            std::ranges::set_intersection(seen_, sceneIds(bundles_), std::inserter(listed, listed.end()));
            encoded = encodeCache(*lastFeed_, listed);
        }
    } catch (const json::JsonError &) {
        return;
    }
    writeCacheFile(QByteArray::fromStdString(encoded), directory_ / "catalog.json");
}

std::optional<QImage> ProCatalog::decodePreviewJPEG(const QByteArray &bytes) {
    if (bytes.isEmpty() || std::size_t(bytes.size()) > maximumPreviewBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format comes from the bytes, so the test below does not rest on a file name or a
    // declared media type.
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(32); // MiB: a 2048 × 2048 image at 4 bytes a pixel is 16
    if (reader.format() != "jpeg")
        return std::nullopt;
    // Taken from the header, so an oversized image is turned away before its pixels are decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > maximumPreviewSide ||
        size.height() > maximumPreviewSide)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

QCoro::Task<QImage> ProCatalog::previewImage(ProScene wanted, async::CancellationToken token) {
    const std::optional<ProScene> current = scene(wanted.id);
    // Compares the whole record, not just the id: a caller still holding previewRevision 3 when
    // the catalog has moved to 4 is refused and has to look the scene up again.
    if (!current || !(*current == wanted))
        throw UrlError(UrlError::Code::fileDoesNotExist);
    const std::string path = previewPath(wanted);
    if (resources_) {
        // A shipped preview that is absent or fails the checks is not an error; the search goes on
        // to the cache and the store.
        if (const auto bytes = readBounded(*resources_ / "ScenePreviews" / path, maximumPreviewBytes)) {
            if (auto image = decodePreviewJPEG(*bytes))
                co_return *image;
        }
    }
    auto cached = cachedImage("previews/" + path, "v1", std::move(token));
    co_return co_await cached;
}

QCoro::Task<QImage> ProCatalog::cachedImage(std::string relativePath, std::string versionSegment,
                                            async::CancellationToken token) {
    // One relative path serves both places: below the cache folder on disk, and after the version
    // segment in the store's address.
    const fs::path file = directory_ / relativePath;
    // A cached file that no longer decodes falls through to the fetch, and the fresh bytes then
    // replace it.
    if (const auto bytes = readBounded(file, maximumPreviewBytes)) {
        if (auto image = decodePreviewJPEG(*bytes))
            co_return *image;
    }
    if (!origin_)
        throw UrlError(UrlError::Code::fileDoesNotExist);
    const QUrl url = storeAddress(*origin_, QString::fromStdString(versionSegment + "/" + relativePath));
    const async::CancellationToken work = lifetime_.child();
    const auto forward = token.onCancel([work] { work.cancel(); });
    auto fetch = fetchChecked(url, QStringLiteral("image/jpeg"), maximumPreviewBytes, work);
    const QByteArray bytes = co_await fetch;
    // Decoded before it is written, so bytes that fail the checks never enter the cache. The
    // decoder is static and `file` is local, so nothing here needs the catalog to be alive still.
    const std::optional<QImage> image = decodePreviewJPEG(bytes);
    if (!image)
        throw UrlError(UrlError::Code::cannotDecodeContentData);
    // A request cancelled during the fetch ends here without writing a file.
    work.throwIfCancelled();
    writeCacheFile(bytes, file);
    co_return *image;
}

// As in the setters below, the value is stored before the signal, so a slot that reads the catalog
// finds the new state.
void ProCatalog::setBundles(std::vector<SceneBundle> bundles) {
    if (bundles == bundles_)
        return;
    bundles_ = std::move(bundles);
    emit bundlesChanged();
}

void ProCatalog::setUnavailable(bool value) {
    if (value == unavailable_)
        return;
    unavailable_ = value;
    emit unavailableChanged();
}

void ProCatalog::setRefreshing(bool value) {
    if (value == refreshing_)
        return;
    refreshing_ = value;
    emit refreshingChanged();
}

void ProCatalog::setSeen(std::set<std::string> seen) {
    if (seen == seen_)
        return;
    seen_ = std::move(seen);
    emit seenChanged();
}

} // namespace veltrane
