// The application object: creation, start, shut-down, the catalog re-check and the observed values.

#include "Veltrane/app/Veltrane.hpp"

#include "platform/async/Sleep.hpp"
#include "Veltrane/catalog/ArchiveDownload.hpp"
#include "Veltrane/export/ExportSession.hpp"
#include "platform/log/Log.hpp"
#include "Veltrane/model/Localized.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/bundle/AtomicFile.hpp"

#include <QUrl>

#include <algorithm>

namespace veltrane {
namespace fs = std::filesystem;

// The order of creation matters. The helpers receive callbacks that read preferences_, catalog_
// and services_ when called, so they may be built before those values are ready but must not be
// used yet. The downloads need the catalog's pointer, and the check of the saved selection needs
// the catalog's scenes. The catalog's change handler is attached near the end, when refresh() can
// rely on all of it.
Veltrane::Veltrane(AppServices services, QObject *parent)
    : QObject(parent), services_(std::move(services)),
      settings_({.store = {services_.appSupport / "settings.json"},
                 .preferences = [this]() -> const Preferences & { return preferences_; },
                 .write = services_.writeSettings}),
      watch_({.uptime = services_.uptime,
              .readDesktop = services_.readDesktop,
              .sampleCoverage = services_.sampleCoverage,
              .finderInput = services_.finderInput,
              .leftButtonHeld = services_.leftButtonHeld,
              .iconProgramFrontmost = [notices = services_.notices] {
                  // Works on its own copy of the pointer; without a notices service the icon
                  // program counts as not frontmost.
                  return notices && notices->iconProgramIsFrontmost();
              }}),
      wallpaper_({.tools = services_.iconProgramWallpaper,
                  .kept = [this] { return preferences_.iconProgramWallpaper; },
                  .keep =
                      [this](IconProgramWallpaper::Setting setting) {
                          // The setting is written at once and the result returned, so the caller
                          // learns whether it really is on disk. After a failed write the value in
                          // memory is cleared, and the two do not disagree.
                          preferences_.iconProgramWallpaper = std::move(setting);
                          saveNow();
                          if (settings_.failed())
                              preferences_.iconProgramWallpaper.clear();
                          return !settings_.failed();
                      }}) {
    // catalog_ is still null here. The switcher's callbacks use it, so no scene may be applied
    // before the catalog is made below.
    makeSwitcher();
    connect(&settings_, &SettingsWriter::failedChanged, this, &Veltrane::saveFailedChanged);
    // 1. Values read from the system at creation.
    reduceMotion_ = services_.notices ? services_.notices->reduceMotion() : false;
    loginStatus_ = services_.loginItem ? services_.loginItem->status() : LoginItemStatus::notRegistered;
    // 2–3.
    exporter_ = std::make_unique<ExportSession>(services_.exportServices);
    // 6–10. The catalog, from its cache or from the feed shipped in the application.
    storeConfiguration_ = loadStoreConfiguration(services_.resources);
    std::optional<QUrl> origin;
    if (storeConfiguration_) {
        const QUrl url(QString::fromStdString(storeConfiguration_->downloadURL), QUrl::StrictMode);
        if (url.isValid())
            origin = url;
    }
    // The host names the cache folder, so catalogs from different hosts do not mix. A valid URL
    // without a host, such as a file URL, stays the origin but shares the "unconfigured" folder
    // with a missing configuration.
    const std::string host = origin && !origin->host().isEmpty() ? origin->host().toStdString() : "unconfigured";
    catalog_ = std::make_unique<ProCatalog>(
        origin, services_.appSupport / "BundleCatalog" / host, *services_.urlSession,
        services_.resources.empty() ? std::nullopt : ProCatalog::shippedFeed(services_.resources),
        services_.resources.empty() ? std::nullopt : std::optional(services_.resources));
    downloads_ = std::make_unique<SceneDownloads>(SceneDownloads::Services{
        .catalog = catalog_.get(),
        .plugins = services_.plugins,
        .fetch =
            [this](ProScene scene, std::string bundleId, async::CancellationToken token) {
                return downloadArchive(std::move(scene), std::move(bundleId), storeConfiguration_,
                                       *services_.urlSession, std::move(token));
            },
        .listed =
            [this](const Theme &theme) {
                // Asks the catalog afresh on each call, so a scene dropped from the feed during a
                // download is no longer listed.
                const std::vector<Theme> ids = catalogSceneIDs();
                return std::find(ids.begin(), ids.end(), theme) != ids.end();
            },
        .broken = [this](const Theme &theme) { return brokenProScenes().count(theme) > 0; },
        .apply = [this](const Theme &theme) { applyScene(theme); },
        .sentence = [this](std::string_view key) { return localized(key, preferences_.language).toStdString(); },
        .lifetime = lifetime_,
    });
    // Signal to signal: observers connect to this object alone and need not know of the downloads
    // object.
    connect(downloads_.get(), &SceneDownloads::downloadingThemeChanged, this, &Veltrane::downloadingThemeChanged);
    connect(downloads_.get(), &SceneDownloads::downloadingAllScenesChanged, this,
            &Veltrane::downloadingAllScenesChanged);
    connect(downloads_.get(), &SceneDownloads::downloadErrorChanged, this, &Veltrane::downloadErrorChanged);
    // 11. The settings; nothing is written now.
    preferences_ = settings_.store().load();
    // 12. An unavailable selection moves to the first usable scene, unsaved.
    if (!currentSceneAvailable()) {
        // With no usable scene at all, the loaded selection stays as it was.
        const std::vector<Theme> usable = usableScenes();
        if (!usable.empty())
            preferences_.theme = usable.front();
    }
    // 13.
    watch_.setAdaptation(preferences_.adaptation ? Adaptation::needsConsent : Adaptation::off);
    // Connected after the first adaptation value is set, so that setting it does not run
    // desktopWatchChanged() during construction.
    connect(&watch_, &DesktopWatch::changed, this, &Veltrane::desktopWatchChanged);
    // 14.
    catalog_->onChange = [self = QPointer(this)] {
        if (self)
            self->refresh();
    };

    daylightTimer_.setSingleShot(true);
    daylightTimer_.setTimerType(Qt::PreciseTimer);
    // A single-shot timer stops once it fires, so each timeout has to schedule the next one.
    connect(&daylightTimer_, &QTimer::timeout, this, [this] { scheduleDaylightTimer(); });
}

Veltrane::~Veltrane() {
    // The downloads hold this token and the catalog loop runs on a child of it, so both are told
    // to stop before the members go.
    lifetime_.cancel();
    // The QPointer in the handler turns null only in QObject's destructor, after the members here
    // are gone. Clearing the handler keeps a late catalog change from calling refresh() on a
    // half-destroyed object.
    if (catalog_)
        catalog_->onChange = nullptr;
}

void Veltrane::start() {
    wallpaper_.restoreLeftOver();
    applyLayout(false);
    // Three cases: with consent and the service, the desktop is shared; without consent, only the
    // log line is written; with consent but no service, nothing happens.
    if (preferences_.desktopIconSetupComplete && services_.shareDesktopWithIconProgram)
        services_.shareDesktopWithIconProgram();
    else if (!preferences_.desktopIconSetupComplete)
        log("desktop", "without the user's consent the icon program's settings stay untouched: a Nemo started "
                       "after Veltrane draws no icons, the scene cannot keep the icons clear, and on an opaque "
                       "icon window the holes at the icons show that program's own wallpaper");
    if (storeConfiguration_) {
        // A child token lets shutDown() end the loop without cancelling lifetime_, which the
        // downloads also use.
        catalogChecks_ = lifetime_.child();
        runCatalogLoop(*catalogChecks_);
    }
    startWatching();
    scheduleDaylightTimer();
    // The watch gets its inputs before the first check, so that check already knows the display
    // and whether a desktop is shown.
    followDesktop();
    watch_.checkNow();
}

void Veltrane::shutDown() {
    // The sources of new work stop first, the catalog loop and then the system notices, so that
    // neither brings back what is taken down below.
    if (catalogChecks_) {
        catalogChecks_->cancel();
        catalogChecks_.reset();
    }
    stopWatching();
    exporter_->reset();
    // A scheduled save may not get its turn any more, so a pending one is written now.
    if (settings_.pending())
        saveNow();
    stopPreview();
    restoreIconProgramWallpaper();
    tearDownDesktop();
    // Stopped after the desktop is torn down, because the tornDown handler still passes inputs to
    // the watch through followDesktop().
    watch_.stop();
    daylightTimer_.stop();
    daylightDeadline_.reset();
}

void Veltrane::completeDesktopSetup() {
    // Both flags must be set to skip the work: a user who finished the setup but later turned
    // adaptation off goes through it again.
    if (preferences_.desktopIconSetupComplete && preferences_.adaptation)
        return;
    preferences_.adaptation = true;
    // Emitted between the two assignments, so observers first see adaptation on with the setup
    // still incomplete, then both.
    emit preferencesChanged();
    preferences_.desktopIconSetupComplete = true;
    emit preferencesChanged();
    followDesktop();
    setAdaptation(Adaptation::needsConsent);
    // Written at once instead of scheduled, and before the icon program's side is touched, which
    // start() does only with this consent.
    saveNow();
    if (services_.shareDesktopWithIconProgram)
        services_.shareDesktopWithIconProgram();
    updateIconProgramWallpaper();
}

// Brings the selection in line with a changed catalog. If the selected scene is still known, at
// most an unknown candidate is dropped and a first start repeated. If it is gone, export, share
// format, preview and desktop are reset, and the first usable scene takes over.
void Veltrane::refresh() {
    // A feed that drops the scene a candidate prepares closes that candidate; the live scene stays.
    bool leftWithoutPicture = false;
    if (pendingTheme() && !isKnown(*pendingTheme())) {
        switcher_->dropCandidate();
        // The candidate was the only picture coming (the first scene of a launch): without a new start the
        // desktop would stay empty for good.
        leftWithoutPicture = !switcher_->renderer() && switcher_->desktop();
    }
    // Only the catalog is asked here: a selection that is known but not installed is kept.
    if (isKnown(preferences_.theme)) {
        // The selected scene is still known, so starting it afresh cannot bring back the candidate
        // just dropped.
        if (leftWithoutPicture) {
            tearDownDesktop();
            applyScene(preferences_.theme);
        }
        return;
    }
    exporter_->reset();
    setShareFormat(std::nullopt);
    // Noted before stopPreview(), so that a preview that was open can start again with the new
    // scene.
    const bool hadPreview = preview_;
    stopPreview();
    tearDownDesktop();
    const std::vector<Theme> usable = usableScenes();
    // Beach stands in when nothing is usable, so preferences_.theme always names a known scene
    // after this point.
    preferences_.theme = usable.empty() ? Theme::beach() : usable.front();
    emit preferencesChanged();
    applyScene(preferences_.theme);
    if (hadPreview)
        startPreview();
    scheduleDaylightTimer();
    scheduleSave();
}

bool Veltrane::isKnown(const Theme &theme) const {
    // Built-in scenes are known whatever the feed says, so an empty or failed catalog never makes
    // them unknown.
    return ScenePlugins::isBuiltIn(theme.rawValue) || catalog_->bundleContaining(theme.rawValue).has_value();
}

bool Veltrane::currentSceneAvailable() const {
    // Both halves count: a scene whose plug-in is still installed is not available once the
    // catalog has dropped it.
    return isKnown(preferences_.theme) && installedPlugin(preferences_.theme).has_value();
}

std::vector<Theme> Veltrane::catalogSceneIDs() const {
    std::vector<Theme> ids{Theme::beach(), Theme::forest()};
    // Built-in scenes lead the list and are skipped in the feed: a feed of forest and X gives
    // beach, forest, X. A scene that the feed names twice stays in twice.
    for (const ProScene &scene : catalog_->allScenes())
        if (!ScenePlugins::isBuiltIn(scene.id))
            ids.push_back(Theme{scene.id});
    return ids;
}

// Keeps the catalog's order and drops repeats. The order matters because callers take front() as
// the replacement: with forest and X installed, that is forest.
std::vector<Theme> Veltrane::usableScenes() const {
    std::vector<Theme> usable;
    for (const Theme &id : catalogSceneIDs())
        if (isKnown(id) && services_.plugins->installed().count(id) &&
            std::find(usable.begin(), usable.end(), id) == usable.end())
            usable.push_back(id);
    return usable;
}

// Observed values

void Veltrane::setPreferences(Preferences preferences) {
    // Replaces the whole set without saving or pushing a scene state itself. The watch is told
    // because its inputs include the pause and adaptation settings.
    preferences_ = std::move(preferences);
    emit preferencesChanged();
    followDesktop();
}

void Veltrane::setAdaptation(Adaptation value) { watch_.setAdaptation(value); }

void Veltrane::setShareFormat(std::optional<ExportFormat> format) {
    set(shareFormat_, std::move(format), &Veltrane::shareFormatChanged);
}

void Veltrane::setBrowsedBundle(std::optional<BundleSelection> selection) {
    set(browsedBundle_, std::move(selection), &Veltrane::browsedBundleChanged);
}

void Veltrane::setPreview(SceneRendering *renderer) {
    preview_ = renderer;
    emit previewChanged();
}

// The desktop's scene, on the application's renderers and window, its settings, catalog and store.
void Veltrane::makeSwitcher() {
    // The switcher gets functions instead of values, so each switch sees the display, selection
    // and usable scenes of that moment.
    switcher_ = std::make_unique<SceneSwitcher>(SceneSwitcher::Services{
        .makeRenderer = services_.makeRenderer,
        .makeDesktop = services_.makeDesktop,
        .display = [this] { return display_; },
        .usable = [this] { return usableScenes(); },
        .downloaded =
            [this](const Theme &theme) {
                // True for scenes that came from the catalog; a built-in scene is excluded even if
                // a bundle lists it.
                return catalog_->bundleContaining(theme.rawValue) && !ScenePlugins::isBuiltIn(theme.rawValue);
            },
        .selected = [this] { return preferences_.theme; },
        .state = [this](const Theme &theme) { return makeSceneState(theme, false, false); },
        .iconBoxes =
            [this] {
                std::vector<Rect> boxes;
                for (const IconPlacement &icon : icons())
                    boxes.push_back(icon.bounds);
                return boxes;
            },
        .gpuFailed = services_.gpuFailed,
        .confirm = [this](const Theme &theme) { services_.plugins->confirmRevision(theme); },
        .rollBack = [this](const Theme &theme) { services_.plugins->restore(theme); },
    });
    SceneSwitcher *switcher = switcher_.get();
    connect(switcher, &SceneSwitcher::pendingThemeChanged, this, &Veltrane::pendingThemeChanged);
    connect(switcher, &SceneSwitcher::applyFailedChanged, this, &Veltrane::applyFailedChanged);
    connect(switcher, &SceneSwitcher::wallpaperFailedChanged, this, &Veltrane::wallpaperFailedChanged);
    connect(switcher, &SceneSwitcher::brokenChanged, this, &Veltrane::brokenProScenesChanged);
    connect(switcher, &SceneSwitcher::shown, this, &Veltrane::sceneShown);
    // Queued, like the layering signal below, so the handler runs in a later turn and not inside
    // the switcher's own code.
    connect(switcher, &SceneSwitcher::hiddenChanged, this, &Veltrane::updateVisibility, Qt::QueuedConnection);
    connect(switcher, &SceneSwitcher::layeringChanged, this, &Veltrane::updateIconProgramWallpaper,
            Qt::QueuedConnection);
    connect(switcher, &SceneSwitcher::tornDown, this, [this] {
        // The flag described the window that is gone. Left set, it would make followDesktop()
        // report the next window as not shown.
        desktopHidden_ = false;
        followDesktop();
    });
    // The window's holes follow every new set of icon placements, the read that reshapes the scene.
    connect(this, &Veltrane::iconsChanged, switcher, &SceneSwitcher::openIcons);
}

void Veltrane::sceneShown(const Theme &theme) {
    // The selection changes only once a scene is on the desktop, so a failed switch leaves the
    // saved choice alone. Showing the scene already selected, as at launch, saves nothing.
    if (preferences_.theme != theme) {
        preferences_.theme = theme;
        emit preferencesChanged();
        scheduleSave();
    }
    updateVisibility();
    pushSceneState();
}

void Veltrane::applyScene(const Theme &theme) { switcher_->apply(theme); }

void Veltrane::tearDownDesktop() { switcher_->tearDown(); }

// The catalog loop: a refresh at once, then one every 900 seconds of time awake or asleep.

void Veltrane::runCatalogLoop(async::CancellationToken token) {
    // The lambda captures nothing because it is a temporary: captures would die with it at the
    // first suspension, while parameters live on in the coroutine's frame. The copied services
    // keep sleepAwake callable without the object.
    [](QPointer<Veltrane> self, async::CancellationToken token, AppServices services) -> QCoro::Task<> {
        while (!token.isCancelled()) {
            // Tested again on each pass, since the object may have been destroyed during the
            // sleep.
            if (self) {
                auto refresh = self->catalog_->refresh(token);
                co_await std::move(refresh);
            }
            // A cancellation during the refresh ends the loop here, before another sleep begins.
            if (token.isCancelled())
                co_return;
            try {
                // The pause counts from the end of the refresh: if one takes 5 seconds, the next
                // begins 905 seconds after it began.
                auto sleep = services.sleepAwake(std::chrono::seconds(900), token);
                co_await std::move(sleep);
            } catch (const async::Cancelled &) {
                // Cancelling during the sleep is the normal way to stop, so it is not reported.
                co_return;
            }
        }
    }(QPointer(this), std::move(token), services_);
}

} // namespace veltrane
