/*
 * Downloads scenes and installs them one at a time, keeping the progress and the last error as
 * state with change signals. switchScene serves a single choice and downloadAllScenes the scenes
 * of one bundle; both await downloadScene, which fetches, checks the catalog again and installs.
 * downloadingTheme_ and downloadingAllScenes_ serve as the lock: both callers test them and set
 * one before they first wait. The object can be destroyed during a wait, so each coroutine keeps a
 * QPointer to it and tests that before touching members again.
 */
#include "Veltrane/catalog/SceneDownloads.hpp"

#include "Veltrane/model/SetIfChanged.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "base/BeachFailure.hpp"
#include "platform/network/UrlError.hpp"

#include <QPointer>

#include <algorithm>

namespace veltrane {

SceneDownloads::SceneDownloads(Services services, QObject *parent) : QObject(parent), services_(std::move(services)) {}

bool SceneDownloads::installed(const Theme &theme) const { return services_.plugins->installed().count(theme) > 0; }

bool SceneDownloads::canSelect(const Theme &theme) const {
    // During a full download downloadingTheme_ is set for scene after scene, so this case must be
    // tested first; installed scenes then stay selectable. While a single scene downloads, nothing
    // is.
    if (downloadingAllScenes_)
        return installed(theme);
    return !downloadingTheme_.has_value();
}

bool SceneDownloads::needsDownload(const Theme &theme) const {
    const auto scene = services_.catalog->scene(theme.rawValue);
    if (!scene)
        return false;
    // A listed scene that isn't installed counts as needing a download even without a digest. An
    // installed one without a digest doesn't, broken or not.
    if (!installed(theme))
        return true;
    if (!scene->archiveSHA256)
        return false;
    return services_.broken(theme) || services_.plugins->needsUpdate(theme, scene->bundleRevision);
}

bool SceneDownloads::retryDownloads(const Theme &theme) const {
    const auto scene = services_.catalog->scene(theme.rawValue);
    // Ignores whether the scene is broken or outdated, so it also holds for an installed scene
    // that needsDownload turns down.
    return scene && scene->archiveSHA256 && installed(theme);
}

void SceneDownloads::setDownloadError(std::optional<std::string> error) {
    setIfChanged(this, downloadError_, std::move(error), &SceneDownloads::downloadErrorChanged);
}

void SceneDownloads::setDownloadingTheme(std::optional<Theme> theme) {
    setIfChanged(this, downloadingTheme_, std::move(theme), &SceneDownloads::downloadingThemeChanged);
}

void SceneDownloads::setDownloadingAllScenes(bool downloading) {
    setIfChanged(this, downloadingAllScenes_, downloading, &SceneDownloads::downloadingAllScenesChanged);
}

// The parameters are values because the coroutine outlives the call expression. Every way out
// resets downloadingTheme_ as long as the object still exists.
QCoro::Task<> SceneDownloads::downloadScene(ProScene scene, async::CancellationToken token) {
    const QPointer<SceneDownloads> self(this);
    ProCatalog &catalog = *services_.catalog;
    const Theme theme{scene.id};
    setDownloadingTheme(theme);
    const auto listed = catalog.bundleContaining(scene.id);
    // Remembered for comparison after the download; it is empty when no bundle lists the scene,
    // and the later check then ends in Cancelled.
    const std::string bundleId = listed ? listed->id : std::string();
    std::optional<SceneArchive> archive;
    try {
        auto download = services_.fetch(scene, bundleId, token);
        archive.emplace(co_await std::move(download));
    } catch (...) {
        if (self)
            self->setDownloadingTheme(std::nullopt);
        throw;
    }
    // From here the archive's folder is removed on every way out, when `archive` goes.
    if (!self)
        throw async::Cancelled();
    // Uses `this` without a test, so it may be called only below the check of `self`.
    const auto finish = [&] { setDownloadingTheme(std::nullopt); };
    if (token.isCancelled()) {
        finish();
        throw async::Cancelled();
    }
    // The catalog may have been refreshed meanwhile: it must still publish exactly this build.
    const auto bundle = catalog.bundleContaining(scene.id);
    if (!bundle || bundle->id != bundleId) {
        finish();
        throw async::Cancelled();
    }
    const auto current = catalog.scene(scene.id);
    // Revision and digest must both be unchanged. If revision 7 was requested and the catalog now
    // lists 8, the download is dropped and the user is asked to select again.
    if (!current || current->bundleRevision != scene.bundleRevision || current->archiveSHA256 != scene.archiveSHA256) {
        finish();
        throw BeachFailure(services_.sentence("A different version of this scene is available. Select it again to download it."));
    }
    try {
        // Needs the unpacked folder, so the archive may be reset only after this returns or
        // throws.
        services_.plugins->install(archive->bundle(), theme, current->bundleRevision);
    } catch (...) {
        archive.reset();
        finish();
        throw;
    }
    archive.reset();
    finish();
}

QCoro::Task<> SceneDownloads::switchScene(Theme theme, bool redownload) {
    if (!services_.listed(theme) || !canSelect(theme))
        co_return;
    const auto scene = services_.catalog->scene(theme.rawValue);
    // A scene that is gone from the catalog or needs no download is simply applied; `redownload`
    // forces the download for one that is still listed.
    if (!scene || (!redownload && !needsDownload(theme))) {
        services_.apply(theme);
        co_return;
    }
    ScenePlugins &plugins = *services_.plugins;
    if (plugins.pendingUpdates().count(theme) && !plugins.needsUpdate(theme, scene->bundleRevision))
        co_return; // a newer (or rolled-back) build already waits for the next launch
    // canSelect has already turned away the case of a single running download, so a full download
    // is running here and this scene is installed. Its present build is shown unless it is broken.
    if (downloadingTheme_ || downloadingAllScenes_) {
        if (!services_.broken(theme))
            services_.apply(theme);
        co_return;
    }
    setDownloadError(std::nullopt);
    const QPointer<SceneDownloads> self(this);
    const async::CancellationToken token = services_.lifetime.child();
    // What went wrong, read in the handlers; the object is touched only after `self` is checked.
    enum class Outcome { installed, sentence, moved, connection, silent } outcome = Outcome::installed;
    std::string failureSentence;
    // The handlers only record the outcome, since co_await isn't allowed inside a handler and the
    // `moved` case has to wait for a refresh.
    try {
        auto download = downloadScene(*scene, token);
        co_await std::move(download);
    } catch (const BeachFailure &error) {
        outcome = Outcome::sentence;
        failureSentence = error.what();
    } catch (const UrlError &error) {
        // A missing file counts as `moved` even when the token is cancelled; other URL errors are
        // silent after a cancel.
        outcome = error.code() == UrlError::Code::fileDoesNotExist ? Outcome::moved
                  : token.isCancelled()                           ? Outcome::silent
                                                                  : Outcome::connection;
    } catch (const async::Cancelled &) {
        outcome = Outcome::silent;
    } catch (const std::exception &) {
        outcome = token.isCancelled() ? Outcome::silent : Outcome::connection;
    }
    if (!self)
        co_return;
    switch (outcome) {
    case Outcome::installed:
        // If the installed build is still pending, nothing is applied now.
        if (!services_.plugins->pendingUpdates().count(theme))
            services_.apply(theme);
        break;
    case Outcome::sentence:
        setDownloadError(failureSentence);
        break;
    case Outcome::moved: {
        // The store no longer has that build: the feed has moved on.
        auto refresh = services_.catalog->refresh(token);
        co_await std::move(refresh);
        if (!self)
            co_return;
        setDownloadError(services_.sentence("This scene download changed. Select it again to try the latest version."));
        break;
    }
    case Outcome::connection:
        setDownloadError(services_.sentence("Couldn’t download this scene. Check your connection and try again."));
        break;
    case Outcome::silent:
        break;
    }
    // The new build failed to arrive: show the earlier one that is still installed.
    if (downloadError_ && !redownload && !services_.broken(theme) && installed(theme))
        services_.apply(theme);
}

QCoro::Task<> SceneDownloads::downloadAllScenes(std::string bundleId) {
    if (downloadingAllScenes_ || downloadingTheme_)
        co_return;
    const QPointer<SceneDownloads> self(this);
    const async::CancellationToken token = services_.lifetime.child();
    setDownloadingAllScenes(true);
    setDownloadError(std::nullopt);
    // Tests `self` itself, unlike `finish` in downloadScene, so it can be called at any point.
    const auto end = [&] {
        if (self)
            setDownloadingAllScenes(false);
    };
    {
        auto refresh = services_.catalog->refresh(token);
        co_await std::move(refresh);
    }
    if (!self)
        co_return;
    const auto bundle = services_.catalog->bundle(bundleId);
    if (token.isCancelled() || !bundle) {
        end();
        co_return;
    }
    // Holds copies, because the catalog can change during the downloads while this list is being
    // walked.
    std::vector<ProScene> work;
    for (const ProScene &scene : bundle->scenes)
        if (scene.archiveSHA256)
            work.push_back(scene);
    bool failed = false;
    for (const ProScene &listed : work) {
        const auto current = services_.catalog->scene(listed.id);
        if (!current)
            continue;
        const Theme theme{listed.id};
        ScenePlugins &plugins = *services_.plugins;
        // Scenes not yet installed skip these tests and are downloaded; an installed one goes on
        // only if it has a digest and is broken or outdated.
        if (installed(theme)) {
            if (!current->archiveSHA256)
                continue;
            if (!services_.broken(theme) && !plugins.needsUpdate(theme, current->bundleRevision))
                continue;
        }
        if (token.isCancelled()) {
            end();
            co_return;
        }
        if (plugins.pendingUpdates().count(theme)) {
            // Takes the higher of the installed revision and the one recorded as failed, with 0
            // for none. With 5 installed and 6 failed, a catalog at 6 is skipped, while 7 is
            // downloaded.
            std::int64_t newest = plugins.installedRevision(theme);
            if (const auto index = plugins.downloads().find(theme); index != plugins.downloads().end())
                newest = std::max(newest, index->second.failedRevision.value_or(0));
            if (current->bundleRevision <= newest)
                continue;
        }
        try {
            // The record found again after any refresh, not the work list's, which may be stale.
            auto download = downloadScene(*current, token);
            co_await std::move(download);
        } catch (const std::exception &) {
            // One failed scene doesn't stop the others; only a cancelled token or a destroyed
            // object ends the loop here.
            if (!self)
                co_return;
            if (token.isCancelled()) {
                end();
                co_return;
            }
            failed = true; // neither shown nor logged: one sentence at the end
        }
        if (!self)
            co_return;
    }
    // Set before end(), so the error is already in place when downloadingAllScenes_ changes. A
    // cancelled run returns earlier and shows no sentence.
    if (failed)
        setDownloadError(services_.sentence("Some scenes couldn’t be downloaded. Select a scene to try again."));
    end();
}

} // namespace veltrane
