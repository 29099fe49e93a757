#pragma once
// What the scene browser reads of the application: the application object's observed values and
// operations, the catalog and the plug-in store, behind one interface with a change signal per value.
// `VeltraneBrowserSource` implements it over the real application object; tests implement it with a fake.
// Main thread only. Getters have no side effect; operations return at once (asynchronous work runs in
// main-thread tasks of the implementation and reports through the values).

#include "Veltrane/catalog/CatalogFeed.hpp"
#include "platform/async/Cancellation.hpp"
#include "Veltrane/export/ExportFormat.hpp"
#include "Veltrane/model/AppLanguage.hpp"
#include "Veltrane/model/BundleSelection.hpp"
#include "Veltrane/model/SceneControl.hpp"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veltrane {

class SceneRenderer;
using SceneId = std::string;

class BrowserSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Settings.
    virtual SceneId theme() const = 0;
    virtual AppLanguage language() const = 0;

    // Application object values.
    virtual std::optional<BundleSelection> browsedBundle() const = 0;
    virtual void setBrowsedBundle(std::optional<BundleSelection> value) = 0;
    virtual std::optional<SceneId> downloadingTheme() const = 0;
    virtual std::optional<SceneId> pendingTheme() const = 0;
    virtual bool downloadingAllScenes() const = 0;
    virtual std::optional<std::string> downloadError() const = 0;
    virtual void setDownloadError(std::optional<std::string> value) = 0;
    virtual std::optional<ExportFormat> shareFormat() const = 0;
    virtual void setShareFormat(std::optional<ExportFormat> value) = 0;
    virtual int loginStatus() const = 0; // 0 not registered, 1 enabled, 2 requires approval, 3 not found
    virtual bool loginFailed() const = 0;
    virtual bool adaptationLive() const = 0;
    virtual bool adaptationUnsupported() const = 0;
    virtual bool desktopHasIcons() const = 0; // the icon program reported at least one icon
    virtual SceneRenderer *preview() const = 0;
    virtual bool previewReady() const = 0;
    virtual bool previewFailed() const = 0;
    virtual bool wallpaperFailed() const = 0;
    virtual bool applyFailed() const = 0;
    virtual bool saveFailed() const = 0;
    virtual std::optional<SceneId> failedTheme() const = 0;
    virtual bool retryRedownloads() const = 0;
    virtual QString previewCaption() const = 0; // already in the interface language
    virtual std::optional<double> displayAspect() const = 0; // width / height of the desktop's screen
    virtual bool currentSceneAvailable() const = 0;

    virtual bool canSelect(const SceneId &id) const = 0;
    virtual bool needsDownload(const SceneId &id) const = 0;
    virtual bool hasFailed(const SceneId &id) const = 0;
    virtual QString sceneDisplayName(const SceneId &id) const = 0;
    virtual std::vector<SceneControl> sceneControls(const SceneId &id) const = 0;
    virtual std::map<std::string, double> storedValues(const SceneId &id) const = 0;

    // The catalog.
    virtual const std::vector<SceneBundle> &bundles() const = 0;
    virtual bool catalogRefreshing() const = 0;
    virtual bool catalogUnavailable() const = 0;
    virtual bool isNewScene(const SceneId &id) const = 0;
    virtual void markSceneSeen(const SceneId &id) = 0;
    virtual void refreshCatalog() = 0;
    // The catalog's preview picture of `scene`; throws on any failure, async::Cancelled when cancelled.
    virtual QCoro::Task<QImage> previewImage(ProScene scene, async::CancellationToken token) = 0;

    // The plug-in store.
    virtual bool isInstalled(const SceneId &id) const = 0;
    virtual QImage thumbnail(const SceneId &id) const = 0; // null when not installed
    virtual bool isPendingUpdate(const SceneId &id) const = 0; // its new revision waits for a restart

    // Operations.
    virtual void switchScene(const SceneId &id, bool redownload) = 0;
    virtual void downloadAllScenes(const std::string &bundleId) = 0;
    virtual void setValue(double value, const SceneControl &control) = 0;
    virtual void shuffleScene() = 0;
    virtual void resetThemeSettings() = 0;
    virtual void moveExampleIcon() = 0; // flips the sample layout and redraws the previews
    virtual void startPreview() = 0;
    virtual void stopPreview() = 0;
    virtual void retryWallpaper() = 0;
    virtual void saveNow() = 0;
    virtual void resetExporter() = 0;
    virtual void quitApplication() = 0;
    virtual void openLoginSettings() = 0;

    // Catalog lookups every implementation shares.
    std::optional<ProScene> catalogScene(const SceneId &id) const;
    std::optional<SceneBundle> catalogBundle(const std::string &id) const;
    std::optional<SceneBundle> bundleContaining(const SceneId &id) const;

signals:
    void themeChanged();
    void languageChanged();
    void browsedBundleChanged();
    void downloadingThemeChanged();
    void pendingThemeChanged();
    void downloadingAllScenesChanged();
    void downloadErrorChanged();
    void shareFormatChanged();
    void loginChanged();
    void adaptationChanged();
    void previewChanged();
    void previewReadyChanged();
    void previewFailedChanged();
    void failuresChanged(); // wallpaperFailed, applyFailed, saveFailed, broken scenes
    void displayChanged();
    void storedValuesChanged();
    void bundlesChanged();
    void catalogStateChanged(); // refreshing, unavailable
    void seenChanged();
    void installedChanged();
    void pendingUpdatesChanged();
};

} // namespace veltrane
