// Downloading catalog scenes: one scene for a switch, every scene of a bundle, and the wallpaper retry.
// Each flow runs on the main thread, suspends only while the catalog works, and reads the object's state
// again after every suspension.

#include "Veltrane/app/Veltrane.hpp"

#include "Veltrane/catalog/ArchiveDownload.hpp"
#include "Veltrane/catalog/SceneArchive.hpp"
#include "Veltrane/model/Localized.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "base/BeachFailure.hpp"
#include "platform/network/UrlError.hpp"

#include <algorithm>

namespace veltrane {

// Refuses a choice that could start a second download beside a running one; switchScene asks it
// first.
bool Veltrane::canSelect(const Theme &theme) const {
    // The bundle flag is asked before downloadingTheme_, because downloadScene sets that one too
    // for each scene of the bundle; the other order would block installed scenes during the run.
    if (downloadingAllScenes_)
        return installedPlugin(theme).has_value();
    return !downloadingTheme_.has_value();
}

bool Veltrane::hasFailed(const Theme &theme) const {
    if (brokenProScenes().count(theme))
        return true;
    // The flags tell of one scene, the one in failedTheme(), so for another theme this is false
    // even while they are set.
    return (applyFailed() || wallpaperFailed()) && failedTheme() == theme;
}

bool Veltrane::needsDownload(const Theme &theme) const {
    const auto scene = catalog_->scene(theme.rawValue);
    if (!scene)
        return false;
    // An uninstalled scene counts as needing a download even without a checksum; for an installed
    // one the checksum is the condition for looking further.
    if (!installedPlugin(theme))
        return true;
    if (!scene->archiveSHA256)
        return false;
    return brokenProScenes().count(theme) || services_.plugins->needsUpdate(theme, scene->bundleRevision);
}

bool Veltrane::retryRedownloads() const {
    // The scene that failed comes before the selected one. retryWallpaper picks its theme by the
    // same expression, so the two must stay alike.
    const Theme theme = failedTheme().value_or(preferences_.theme);
    const auto scene = catalog_->scene(theme.rawValue);
    return scene && scene->archiveSHA256 && installedPlugin(theme);
}

QCoro::Task<> Veltrane::downloadScene(ProScene scene, async::CancellationToken token) {
    // The object can be destroyed while the download is suspended; this pointer is then null, and
    // the code after the wait asks it before touching members.
    const QPointer<Veltrane> self(this);
    const Theme theme{scene.id};
    set(downloadingTheme_, std::optional(theme), &Veltrane::downloadingThemeChanged);
    const auto listed = catalog_->bundleContaining(scene.id);
    // Kept for comparison after the wait: a scene that has moved to another bundle meanwhile is
    // not installed.
    const std::string bundleId = listed ? listed->id : std::string();
    std::optional<SceneArchive> archive;
    try {
        auto download = downloadArchive(scene, bundleId, storeConfiguration_, *services_.urlSession, token);
        archive.emplace(co_await std::move(download));
    } catch (...) {
        if (self)
            self->set(self->downloadingTheme_, std::optional<Theme>(), &Veltrane::downloadingThemeChanged);
        throw;
    }
    // From here the archive's folder is removed on every way out, when `archive` goes.
    if (!self)
        throw async::Cancelled();
    // Nothing suspends from here on, so finish() can use `this` without asking `self` again.
    const auto finish = [&] { set(downloadingTheme_, std::optional<Theme>(), &Veltrane::downloadingThemeChanged); };
    // A cancel that arrives just as the archive is complete still counts: the archive is thrown
    // away and not installed.
    if (token.isCancelled()) {
        finish();
        throw async::Cancelled();
    }
    // The catalog may have been refreshed meanwhile: it must still publish exactly this build.
    const auto bundle = catalog_->bundleContaining(scene.id);
    if (!bundle || bundle->id != bundleId) {
        finish();
        throw async::Cancelled();
    }
    const auto current = catalog_->scene(scene.id);
    // Revision and checksum must both match the requested record. If revision 7 was fetched and
    // the catalog now lists 8, or lists 7 with another checksum, the archive is refused.
    if (!current || current->bundleRevision != scene.bundleRevision || current->archiveSHA256 != scene.archiveSHA256) {
        finish();
        throw BeachFailure(sentence("A different version of this scene is available. Select it again to download it."));
    }
    try {
        services_.plugins->install(archive->bundle(), theme, current->bundleRevision);
    } catch (...) {
        // The archive goes before finish() clears downloadingTheme_, so its folder is gone when
        // listeners hear of the end; the successful path keeps the same order.
        archive.reset();
        finish();
        throw;
    }
    archive.reset();
    finish();
}

// Applies the scene at once when nothing has to be fetched, else awaits downloadScene and turns
// its outcome into an apply, an error sentence or silence. `redownload` skips the needsDownload
// test, which lets retryWallpaper replace an installed build that is not outdated.
QCoro::Task<> Veltrane::switchScene(Theme theme, bool redownload) {
    const std::vector<Theme> ids = catalogSceneIDs();
    if (std::find(ids.begin(), ids.end(), theme) == ids.end() || !canSelect(theme))
        co_return;
    const auto scene = catalog_->scene(theme.rawValue);
    if (!scene) {
        applyScene(theme);
        co_return;
    }
    if (!redownload && !needsDownload(theme)) {
        applyScene(theme);
        co_return;
    }
    ScenePlugins &plugins = *services_.plugins;
    // Asked for a redownload as well, so a retry does not fetch again what is already queued.
    if (plugins.pendingUpdates().count(theme) && !plugins.needsUpdate(theme, scene->bundleRevision))
        co_return; // a newer (or rolled-back) build already waits for the next launch
    // As canSelect let the theme through, a bundle download must be running and this scene must
    // have an installed build. That build is shown unless it is broken, and the bundle's run stays
    // the only download.
    if (downloadingTheme_ || downloadingAllScenes_) {
        if (!brokenProScenes().count(theme))
            applyScene(theme);
        co_return;
    }
    setDownloadError(std::nullopt);
    const QPointer<Veltrane> self(this);
    const async::CancellationToken token = lifetime_.child();
    // What went wrong, read in the handlers; the object is touched only after `self` is checked.
    enum class Outcome { installed, sentence, moved, connection, silent } outcome = Outcome::installed;
    std::string failureSentence;
    try {
        auto download = downloadScene(*scene, token);
        co_await std::move(download);
    } catch (const BeachFailure &error) {
        outcome = Outcome::sentence;
        failureSentence = error.what();
    } catch (const UrlError &error) {
        outcome = error.code() == UrlError::Code::fileDoesNotExist ? Outcome::moved
                  : token.isCancelled()                           ? Outcome::silent
                                                                  : Outcome::connection;
    } catch (const async::Cancelled &) {
        outcome = Outcome::silent;
    } catch (const std::exception &) {
        // Cancelling can surface as some other error from the layer that was stopped, so the token
        // decides between silence and the connection sentence, not the exception's type.
        outcome = token.isCancelled() ? Outcome::silent : Outcome::connection;
    }
    if (!self)
        co_return;
    // The outcome is acted on out here because one case awaits a catalog refresh, and C++ allows
    // no co_await inside a handler.
    switch (outcome) {
    case Outcome::installed:
        // A build that the store holds as a pending update takes effect at the next launch, so
        // nothing is applied for it now.
        if (!services_.plugins->pendingUpdates().count(theme))
            applyScene(theme);
        break;
    case Outcome::sentence:
        setDownloadError(failureSentence);
        break;
    case Outcome::moved: {
        // The store no longer has that build: the feed has moved on.
        auto refresh = catalog_->refresh(token);
        co_await std::move(refresh);
        if (!self)
            co_return;
        setDownloadError(sentence("This scene download changed. Select it again to try the latest version."));
        break;
    }
    case Outcome::connection:
        setDownloadError(sentence("Couldn’t download this scene. Check your connection and try again."));
        break;
    case Outcome::silent:
        break;
    }
    // The new build failed to arrive: show the earlier one that is still installed.
    if (downloadError_ && !redownload && !brokenProScenes().count(theme) && installedPlugin(theme))
        applyScene(theme);
}

// Refreshes the catalog, then fetches the bundle's scenes one after another; a scene that fails
// does not stop those after it. The id is taken by value, so it lives in the coroutine's frame
// across the waits.
QCoro::Task<> Veltrane::downloadAllScenes(std::string bundleId) {
    if (downloadingAllScenes_ || downloadingTheme_)
        co_return;
    const QPointer<Veltrane> self(this);
    const async::CancellationToken token = lifetime_.child();
    set(downloadingAllScenes_, true, &Veltrane::downloadingAllScenesChanged);
    setDownloadError(std::nullopt);
    const auto end = [&] {
        if (self)
            set(downloadingAllScenes_, false, &Veltrane::downloadingAllScenesChanged);
    };
    {
        auto refresh = catalog_->refresh(token);
        co_await std::move(refresh);
    }
    if (!self)
        co_return;
    const auto bundle = catalog_->bundle(bundleId);
    if (token.isCancelled() || !bundle) {
        end();
        co_return;
    }
    // The list is fixed before the first download, but each scene is looked up again in the loop,
    // so one that has left the catalog meanwhile is skipped.
    std::vector<ProScene> work;
    for (const ProScene &scene : bundle->scenes)
        if (scene.archiveSHA256)
            work.push_back(scene);
    bool failed = false;
    for (const ProScene &listed : work) {
        const auto current = catalog_->scene(listed.id);
        if (!current)
            continue;
        const Theme theme{listed.id};
        if (installedPlugin(theme)) {
            if (!current->archiveSHA256)
                continue;
            if (!brokenProScenes().count(theme) && !services_.plugins->needsUpdate(theme, current->bundleRevision))
                continue;
        }
        if (token.isCancelled()) {
            end();
            co_return;
        }
        ScenePlugins &plugins = *services_.plugins;
        if (plugins.pendingUpdates().count(theme)) {
            // With an update already queued, only a revision above both the installed and the
            // failed one is fetched. Installed 4 and failed 6 give 6: a published 6 is skipped, a
            // 7 is downloaded.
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
            if (!self)
                co_return;
            // A cancelled run ends without a sentence; other errors only mark the run as failed
            // and the loop goes on.
            if (token.isCancelled()) {
                end();
                co_return;
            }
            failed = true; // neither shown nor logged: one sentence at the end
        }
        if (!self)
            co_return;
    }
    // Set before end() drops the flag, so whoever reacts to the end of the run finds the sentence
    // in place.
    if (failed)
        setDownloadError(sentence("Some scenes couldn’t be downloaded. Select a scene to try again."));
    end();
}

void Veltrane::retryWallpaper() {
    // Comes before both branches, so that a new failure gets its one further try in fallBack().
    switcher_->allowRetry();
    const Theme theme = failedTheme().value_or(preferences_.theme);
    if (retryRedownloads()) {
        // The task is not kept: its outcome shows in the object's values.
        [](QPointer<Veltrane> self, Theme theme) -> QCoro::Task<> {
            // Both values come in as parameters because a coroutine copies those into its frame;
            // captures would be gone with the temporary lambda while the coroutine is still
            // suspended.
            if (!self)
                co_return;
            auto switching = self->switchScene(theme, true);
            co_await std::move(switching);
        }(QPointer(this), theme);
        return;
    }
    applyScene(theme);
}

} // namespace veltrane
