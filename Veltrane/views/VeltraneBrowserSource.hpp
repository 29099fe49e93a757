/*
 * Declares the single object through which the browser reads state and gives commands, instead of
 * knowing the application, catalog and plug-in store separately. Const overrides report the
 * present state; most others pass a request on and return no result. Effects are seen through the
 * signals inherited from BrowserSource: call, wait for the signal, then read again. previewImage
 * is different, since its result comes back in the returned task.
 */
#pragma once
// The scene browser's view of the real application object, its catalog and the shared plug-in store.
// Holds the application object by reference: the application object outlives every window.

#include "Veltrane/views/BrowserSource.hpp"

#include <functional>

namespace veltrane {

// A forward declaration is enough because only a reference is held here, which spares users of
// this header the application's own header.
class Veltrane;

class VeltraneBrowserSource : public BrowserSource {
    Q_OBJECT
public:
    // `quit`: the shell's normal quit path; `openLoginSettings`: opens the desktop's startup settings.
    VeltraneBrowserSource(Veltrane &app, std::function<void()> quit, std::function<void()> openLoginSettings,
                          QObject *parent = nullptr);

    SceneId theme() const override;
    AppLanguage language() const override;
    std::optional<BundleSelection> browsedBundle() const override;
    void setBrowsedBundle(std::optional<BundleSelection> value) override;
    std::optional<SceneId> downloadingTheme() const override;
    // Like the other optional ids, empty means that there is no such scene at present.
    std::optional<SceneId> pendingTheme() const override;
    bool downloadingAllScenes() const override;
    std::optional<std::string> downloadError() const override;
    void setDownloadError(std::optional<std::string> value) override;
    std::optional<ExportFormat> shareFormat() const override;
    void setShareFormat(std::optional<ExportFormat> value) override;
    int loginStatus() const override;
    bool loginFailed() const override;
    bool adaptationLive() const override;
    bool adaptationUnsupported() const override;
    bool desktopHasIcons() const override;
    SceneRenderer *preview() const override;
    bool previewReady() const override;
    bool previewFailed() const override;
    bool wallpaperFailed() const override;
    bool applyFailed() const override;
    bool saveFailed() const override;
    std::optional<SceneId> failedTheme() const override;
    bool retryRedownloads() const override;
    QString previewCaption() const override;
    // Width divided by height, empty when no display with a usable size is known, so callers need
    // a fallback shape.
    std::optional<double> displayAspect() const override;
    bool currentSceneAvailable() const override;
    bool canSelect(const SceneId &id) const override;
    bool needsDownload(const SceneId &id) const override;
    bool hasFailed(const SceneId &id) const override;
    QString sceneDisplayName(const SceneId &id) const override;
    std::vector<SceneControl> sceneControls(const SceneId &id) const override;
    // Returns a copy of the map, keyed by strings; later changes do not reach it, so read it again
    // after storedValuesChanged.
    std::map<std::string, double> storedValues(const SceneId &id) const override;
    const std::vector<SceneBundle> &bundles() const override;
    bool catalogRefreshing() const override;
    bool catalogUnavailable() const override;
    bool isNewScene(const SceneId &id) const override;
    void markSceneSeen(const SceneId &id) override;
    void refreshCatalog() override;
    QCoro::Task<QImage> previewImage(ProScene scene, async::CancellationToken token) override;
    bool isInstalled(const SceneId &id) const override;
    QImage thumbnail(const SceneId &id) const override;
    bool isPendingUpdate(const SceneId &id) const override;
    void switchScene(const SceneId &id, bool redownload) override;
    void downloadAllScenes(const std::string &bundleId) override;
    void setValue(double value, const SceneControl &control) override;
    void shuffleScene() override;
    void resetThemeSettings() override;
    void moveExampleIcon() override;
    void startPreview() override;
    void stopPreview() override;
    void retryWallpaper() override;
    void saveNow() override;
    void resetExporter() override;
    void quitApplication() override;
    void openLoginSettings() override;

private:
    Veltrane &app_;
    // This callback and the next may be empty, in which case the matching request does nothing.
    std::function<void()> quit_;
    std::function<void()> openLoginSettings_;
    // The theme and language as of the last settings notification. They exist for comparison only:
    // theme() and language() read the settings directly, so do not answer from these.
    SceneId lastTheme_;
    AppLanguage lastLanguage_;
};

} // namespace veltrane
