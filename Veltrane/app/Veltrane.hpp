#pragma once
// The one application object: the user's settings, the desktop window and its renderers, the catalog, the
// export session, the download state and the failure flags. Made by the application shell, kept for the
// life of the process and handed to every window. Main thread only.
//
// Every observed value is a property that notifies only when its value really changes; `preferences` and
// `preview` notify on every assignment. Renderers, timers and tasks hold the object weakly (QPointer), so a
// late callback of a replaced renderer or a task outliving the object does nothing.

#include "SceneSDK/SceneState.hpp"
#include "Veltrane/app/AppServices.hpp"
#include "Veltrane/app/SceneSwitcher.hpp"
#include "platform/async/Cancellation.hpp"
#include "Veltrane/catalog/ProCatalog.hpp"
#include "Veltrane/catalog/SceneDownloads.hpp"
#include "Veltrane/catalog/SceneStoreConfiguration.hpp"
#include "Veltrane/desktop/DesktopWatch.hpp"
#include "Veltrane/desktop/IconProgramWallpaper.hpp"
#include "Veltrane/export/ExportFormat.hpp"
#include "Veltrane/model/BundleSelection.hpp"
#include "Veltrane/model/Display.hpp"
#include "Veltrane/model/PreferenceStore.hpp"
#include "Veltrane/model/SetIfChanged.hpp"
#include "Veltrane/model/SettingsWriter.hpp"
#include "Veltrane/model/Preferences.hpp"
#include "Veltrane/model/SceneControl.hpp"
#include "Veltrane/store/SceneManifest.hpp"
#include "Veltrane/store/ScenePlugin.hpp"
#include "platform/system/LoginItem.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veltrane {

class ExportSession;

class Veltrane : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool covered READ covered NOTIFY coveredChanged)
    Q_PROPERTY(bool inactive READ inactive NOTIFY inactiveChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool wallpaperFailed READ wallpaperFailed NOTIFY wallpaperFailedChanged)
    Q_PROPERTY(bool applyFailed READ applyFailed NOTIFY applyFailedChanged)
    Q_PROPERTY(bool previewFailed READ previewFailed NOTIFY previewFailedChanged)
    Q_PROPERTY(bool previewReady READ previewReady NOTIFY previewReadyChanged)
    Q_PROPERTY(bool saveFailed READ saveFailed NOTIFY saveFailedChanged)
    Q_PROPERTY(bool loginFailed READ loginFailed NOTIFY loginFailedChanged)
    Q_PROPERTY(bool downloadingAllScenes READ downloadingAllScenes NOTIFY downloadingAllScenesChanged)
    Q_PROPERTY(bool currentSceneAvailable READ currentSceneAvailable NOTIFY preferencesChanged)

public:
    explicit Veltrane(AppServices services, QObject *parent = nullptr);
    ~Veltrane() override;

    // Brings the wallpaper up: layout, catalog loop, notices, timers. Once per process.
    void start();
    // At termination: cancels tasks, resets the export, writes a pending settings change at once, stops the
    // preview and closes the desktop window.
    void shutDown();
    // The desktop set-up granted permission to read the desktop: adaptation on, set-up done, written at once.
    void completeDesktopSetup();
    // The catalog applied a new feed: re-checks the pending and the selected scene.
    void refresh();

    // The selected scene is known (built in or listed) and installed.
    bool currentSceneAvailable() const;
    // The scenes that can be shown now, built-in scenes first, then catalog order.
    std::vector<Theme> usableScenes() const;
    // "beach", "forest", then every catalog scene id in feed and bundle order, built-in ids not repeated.
    std::vector<Theme> catalogSceneIDs() const;
    bool isKnown(const Theme &theme) const;

    // Scene switching and downloads (see SceneDownloads).
    bool canSelect(const Theme &theme) const { return downloads_->canSelect(theme); }
    // Validates the choice, downloads a missing or newer build first, then applies it. Never throws: the
    // outcome shows in downloadError, applyFailed and the browser's state.
    QCoro::Task<> switchScene(Theme theme, bool redownload) { return downloads_->switchScene(theme, redownload); }
    QCoro::Task<> downloadScene(ProScene scene, async::CancellationToken token) {
        return downloads_->downloadScene(std::move(scene), std::move(token));
    }
    QCoro::Task<> downloadAllScenes(std::string bundleId) { return downloads_->downloadAllScenes(std::move(bundleId)); }
    bool needsDownload(const Theme &theme) const { return downloads_->needsDownload(theme); }
    // The wallpaper retry downloads the failed (or selected) scene again.
    bool retryRedownloads() const;
    void applyScene(const Theme &theme);
    void tearDownDesktop();
    bool hasFailed(const Theme &theme) const;

    // Scene options.
    std::optional<ScenePlugin> installedPlugin(const Theme &theme) const;
    std::vector<SceneControl> sceneControls(const Theme &theme) const;
    struct SceneOptions {
        std::uint32_t seed = 0;
        std::map<std::string, double> values;
    };
    SceneOptions sceneOptions(const Theme &theme) const;
    QString sceneDisplayName(const Theme &theme) const;
    void setValue(double value, const SceneControl &control);
    void shuffleScene();
    void resetThemeSettings();
    // The settings file, written after a burst of edits or at once.
    void scheduleSave() { settings_.schedule(); }
    void saveNow() { settings_.writeNow(); }

    // Scene state.
    SceneState makeSceneState(const Theme &theme, bool preview, bool sample) const;
    void pushSceneState();
    QString previewCaption() const;

    // Day and night, preview, layout.
    void scheduleDaylightTimer();
    void startPreview();
    void stopPreview();
    // The desktop's and the preview's renderers let go of their spare frame buffers (after the shell's
    // windows have gone).
    void releaseSpareRenderMemory();
    void applyLayout(bool force);

    // Status.
    QString statusTitle() const;
    void togglePause();
    void setOpenAtLogin(bool enabled);
    void retryWallpaper();

    // The desktop window's and the preview's visibility, as their windows report them.
    void updateVisibility();
    void updateActivity();

    // The icon program's own wallpaper (see IconProgramWallpaper): with consent, while the desktop window
    // stands above that program's opaque window, it shows a still of the scene. Called with every new scene
    // state and layering.
    void updateIconProgramWallpaper();
    // Puts the kept setting back (at quit) and forgets it.
    void restoreIconProgramWallpaper() { wallpaper_.restore(); }

    // Observed values.
    const Preferences &preferences() const { return preferences_; }
    void setPreferences(Preferences preferences);
    Adaptation adaptation() const { return watch_.adaptation(); }
    void setAdaptation(Adaptation value);
    bool covered() const { return watch_.covered(); }
    bool inactive() const { return inactive_; }
    bool reduceMotion() const { return reduceMotion_; }
    bool wallpaperFailed() const { return switcher_->wallpaperFailed(); }
    bool applyFailed() const { return switcher_->applyFailed(); }
    bool previewFailed() const { return previewFailed_; }
    bool previewReady() const { return previewReady_; }
    bool saveFailed() const { return settings_.failed(); }
    const std::optional<Theme> &pendingTheme() const { return switcher_->pendingTheme(); }
    SceneRendering *preview() const { return preview_; }
    LoginItemStatus loginStatus() const { return loginStatus_; }
    bool loginFailed() const { return loginFailed_; }
    const std::optional<ExportFormat> &shareFormat() const { return shareFormat_; }
    void setShareFormat(std::optional<ExportFormat> format);
    const std::optional<BundleSelection> &browsedBundle() const { return browsedBundle_; }
    void setBrowsedBundle(std::optional<BundleSelection> selection);
    const std::optional<Theme> &downloadingTheme() const { return downloads_->downloadingTheme(); }
    bool downloadingAllScenes() const { return downloads_->downloadingAllScenes(); }
    const std::optional<std::string> &downloadError() const { return downloads_->downloadError(); }
    void setDownloadError(std::optional<std::string> error) { downloads_->setDownloadError(std::move(error)); }
    const std::set<Theme> &brokenProScenes() const { return switcher_->broken(); }
    const std::vector<IconPlacement> &icons() const { return watch_.icons(); }
    const std::optional<Display> &display() const { return display_; }
    bool sampleMoved() const { return sampleMoved_; }
    void setSampleMoved(bool moved) { sampleMoved_ = moved; }

    // Constant members.
    ExportSession &exporter() const { return *exporter_; }
    const std::optional<SceneStoreConfiguration> &storeConfiguration() const { return storeConfiguration_; }
    ProCatalog &catalog() const { return *catalog_; }
    const PreferenceStore &store() const { return settings_.store(); }

    // The desktop window and its renderers.
    const SceneSwitcher &switcher() const { return *switcher_; }

    // Inspection for the shell and the tests.
    const std::optional<Theme> &failedTheme() const { return switcher_->failedTheme(); }
    bool hasCatalogTask() const { return catalogChecks_.has_value(); }
    bool hasPendingSave() const { return settings_.pending(); }
    // The next day/night boundary the timer waits for; absent when none is armed.
    std::optional<Instant> daylightDeadline() const { return daylightDeadline_; }

signals:
    void preferencesChanged();
    void adaptationChanged();
    void coveredChanged();
    void inactiveChanged();
    void reduceMotionChanged();
    void wallpaperFailedChanged();
    void applyFailedChanged();
    void previewFailedChanged();
    void previewReadyChanged();
    void saveFailedChanged();
    void pendingThemeChanged();
    void previewChanged();
    void loginStatusChanged();
    void loginFailedChanged();
    void shareFormatChanged();
    void browsedBundleChanged();
    void downloadingThemeChanged();
    void downloadingAllScenesChanged();
    void downloadErrorChanged();
    void brokenProScenesChanged();
    void iconsChanged();
    void displayChanged();

private:
    // Stores `value` in `field` and emits `changed` only when they differ.
    template <typename T, typename Signal> void set(T &field, T value, Signal changed) {
        setIfChanged(this, field, std::move(value), changed);
    }
    void setPreview(SceneRendering *renderer);
    void makeSwitcher();
    void sceneShown(const Theme &theme);
    void previewRendererDrew(SceneRendering *renderer);
    void previewRendererFailed(SceneRendering *renderer);
    // Hands the desktop watch the facts its cadence follows.
    void followDesktop();
    void desktopWatchChanged(DesktopWatch::Change change);
    void startWatching();
    void stopWatching();
    void runCatalogLoop(async::CancellationToken token);

    AppServices services_;
    Preferences preferences_;
    SettingsWriter settings_;
    bool inactive_ = false;
    bool reduceMotion_ = false;
    bool previewFailed_ = false;
    bool previewReady_ = false;
    QPointer<SceneRendering> preview_;
    LoginItemStatus loginStatus_ = LoginItemStatus::notRegistered;
    bool loginFailed_ = false;
    std::optional<ExportFormat> shareFormat_;
    std::unique_ptr<ExportSession> exporter_;
    std::optional<SceneStoreConfiguration> storeConfiguration_;
    std::unique_ptr<ProCatalog> catalog_;
    std::optional<BundleSelection> browsedBundle_;
    std::unique_ptr<SceneDownloads> downloads_;
    bool sampleMoved_ = false;
    std::unique_ptr<SceneSwitcher> switcher_;
    std::optional<async::CancellationToken> catalogChecks_;
    std::vector<QMetaObject::Connection> watches_;
    bool sessionActive_ = true;
    bool screensAwake_ = true;
    bool systemAwake_ = true;
    // The icons, the adaptation and the coverage, polled.
    DesktopWatch watch_;
    QTimer daylightTimer_;
    std::optional<Instant> daylightDeadline_;
    bool desktopHidden_ = false;
    bool previewVisible_ = false;
    std::optional<Display> display_;
    IconProgramWallpaper wallpaper_;
    // Cancelled when the object goes: every task it started checks it after each suspension.
    async::CancellationToken lifetime_;
};

} // namespace veltrane
