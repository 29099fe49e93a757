/*
 * Takes the place of the application object behind SceneBrowserModel and keeps its state in public
 * fields, which the getters mostly hand out unchanged. Writing a field directly is silent and
 * suits the set-up before a model exists; later changes go through a setter, or are followed by
 * notifyAll(), to reach a listening model. Operations such as switching a scene are recorded but
 * not carried out, so a test decides their outcome itself. Preview images come from a coroutine
 * that answers at once or waits until the test releases it.
 */
#pragma once
// A BrowserSource whose values the tests set directly; each setter notifies like the application object
// (only on a real change), and each operation is counted.

#include "Veltrane/model/Localized.hpp"
#include "Veltrane/views/BrowserSource.hpp"

#include <QCoroSignal>

#include <functional>
#include <map>

namespace veltrane::test {

// It declares a signal of its own, so moc has to run on this header even though it is used by
// tests alone.
class FakeBrowserSource : public BrowserSource {
    Q_OBJECT
public:
    // The defaults describe a quiet application: beach in use, beach and forest installed, nothing
    // downloading and nothing failed. A test writes down only what differs.
    SceneId theme_ = "beach";
    AppLanguage language_ = AppLanguage::english;
    std::optional<BundleSelection> browsed_;
    std::optional<SceneId> downloading_;
    std::optional<SceneId> pending_;
    bool downloadingAll_ = false;
    std::optional<std::string> downloadError_;
    std::optional<ExportFormat> shareFormat_;
    int loginStatus_ = 0;
    bool loginFailed_ = false;
    bool live_ = false;
    bool unsupported_ = false;
    bool icons_ = true;
    bool previewReady_ = false;
    bool previewFailed_ = false;
    bool wallpaperFailed_ = false;
    bool applyFailed_ = false;
    bool saveFailed_ = false;
    std::optional<SceneId> failedTheme_;
    bool retryRedownloads_ = false;
    std::optional<double> aspect_;
    std::set<SceneId> installed_ = {"beach", "forest"};
    std::set<SceneId> pendingUpdates_;
    std::set<SceneId> needsDownload_;
    std::set<SceneId> failed_;
    // Starts empty, so each catalog scene counts as new until it is marked.
    std::set<SceneId> seen_;
    std::map<SceneId, std::vector<SceneControl>> controls_;
    // Keyed by the control's id alone and returned for any scene, so controls of two scenes with
    // the same id share one value here.
    std::map<std::string, double> stored_;
    std::vector<SceneBundle> bundles_;
    bool refreshing_ = false;
    bool unavailable_ = false;
    // Preview images: the test answers each request through `answerPreview`.
    int previewRequests = 0;
    std::function<QImage(const ProScene &)> previewAnswer; // null: the request waits for `releasePreviews`
    int switches = 0, bundleDownloads = 0, starts = 0, stops = 0, resets = 0, quits = 0, refreshes = 0;
    // One entry for each switchScene call, in call order: the scene and whether a redownload was
    // asked for.
    std::vector<std::pair<SceneId, bool>> switched;
    std::vector<double> values;

    // Changes that notify.
    void setTheme(SceneId id) { change(theme_, std::move(id), &BrowserSource::themeChanged); }
    void setDownloading(std::optional<SceneId> id) { change(downloading_, std::move(id), &BrowserSource::downloadingThemeChanged); }
    void setPending(std::optional<SceneId> id) { change(pending_, std::move(id), &BrowserSource::pendingThemeChanged); }
    void setBundles(std::vector<SceneBundle> bundles) { change(bundles_, std::move(bundles), &BrowserSource::bundlesChanged); }
    void setLanguage(AppLanguage language) { change(language_, language, &BrowserSource::languageChanged); }
    void setInstalled(std::set<SceneId> ids) { change(installed_, std::move(ids), &BrowserSource::installedChanged); }
    // Emits failuresChanged alone. The action row test calls it after writing other fields
    // directly, such as downloading_ and pending_, and so relies on the model reading those again
    // on this signal.
    void notifyAll() { emit failuresChanged(); }

    SceneId theme() const override { return theme_; }
    AppLanguage language() const override { return language_; }
    std::optional<BundleSelection> browsedBundle() const override { return browsed_; }
    void setBrowsedBundle(std::optional<BundleSelection> value) override {
        change(browsed_, std::move(value), &BrowserSource::browsedBundleChanged);
    }
    std::optional<SceneId> downloadingTheme() const override { return downloading_; }
    std::optional<SceneId> pendingTheme() const override { return pending_; }
    bool downloadingAllScenes() const override { return downloadingAll_; }
    std::optional<std::string> downloadError() const override { return downloadError_; }
    void setDownloadError(std::optional<std::string> value) override {
        change(downloadError_, std::move(value), &BrowserSource::downloadErrorChanged);
    }
    std::optional<ExportFormat> shareFormat() const override { return shareFormat_; }
    void setShareFormat(std::optional<ExportFormat> value) override {
        change(shareFormat_, value, &BrowserSource::shareFormatChanged);
    }
    int loginStatus() const override { return loginStatus_; }
    bool loginFailed() const override { return loginFailed_; }
    bool adaptationLive() const override { return live_; }
    bool adaptationUnsupported() const override { return unsupported_; }
    bool desktopHasIcons() const override { return icons_; }
    // There is no renderer behind these tests, so the model has to work with a null preview.
    SceneRenderer *preview() const override { return nullptr; }
    bool previewReady() const override { return previewReady_; }
    bool previewFailed() const override { return previewFailed_; }
    bool wallpaperFailed() const override { return wallpaperFailed_; }
    bool applyFailed() const override { return applyFailed_; }
    bool saveFailed() const override { return saveFailed_; }
    std::optional<SceneId> failedTheme() const override { return failedTheme_; }
    bool retryRedownloads() const override { return retryRedownloads_; }
    QString previewCaption() const override { return localized("Example preview", language_); }
    std::optional<double> displayAspect() const override { return aspect_; }
    // Being installed is not enough: the scene must also be built in or listed by the catalog. An
    // installed catalog scene becomes unavailable once its bundle is dropped.
    bool currentSceneAvailable() const override {
        return installed_.contains(theme_) && (theme_ == "beach" || theme_ == "forest" || catalogScene(theme_));
    }
    // During a bundle download, a known scene can be chosen only if it is installed: forest can, a
    // listed but missing reef cannot, and an unknown id passes. Otherwise a single download blocks
    // every scene, including the one being downloaded; a pending switch blocks none.
    bool canSelect(const SceneId &id) const override {
        if (downloadingAll_) {
            const bool known = id == "beach" || id == "forest" || catalogScene(id);
            return !known || installed_.contains(id);
        }
        return !downloading_;
    }
    bool needsDownload(const SceneId &id) const override { return needsDownload_.contains(id); }
    bool hasFailed(const SceneId &id) const override { return failed_.contains(id); }
    QString sceneDisplayName(const SceneId &id) const override {
        if (const auto scene = catalogScene(id))
            return QString::fromStdString(scene->title);
        // As the application does: a built-in scene's name in the chosen language.
        return localized(id == "beach" ? "Beach" : id == "forest" ? "Forest" : id, language_);
    }
    std::vector<SceneControl> sceneControls(const SceneId &id) const override {
        const auto found = controls_.find(id);
        return found == controls_.end() ? std::vector<SceneControl>{} : found->second;
    }
    std::map<std::string, double> storedValues(const SceneId &) const override { return stored_; }
    const std::vector<SceneBundle> &bundles() const override { return bundles_; }
    bool catalogRefreshing() const override { return refreshing_; }
    bool catalogUnavailable() const override { return unavailable_; }
    bool isNewScene(const SceneId &id) const override { return catalogScene(id) && !seen_.contains(id); }
    // insert() reports true only for a new entry, so marking a scene twice signals once. Built-in
    // scenes are not in the catalog and are ignored.
    void markSceneSeen(const SceneId &id) override {
        if (catalogScene(id) && seen_.insert(id).second)
            emit seenChanged();
    }
    void refreshCatalog() override { ++refreshes; }
    // The scene and the token are taken by value because the coroutine can be suspended after the
    // caller's arguments are gone.
    QCoro::Task<QImage> previewImage(ProScene scene, async::CancellationToken token) override {
        ++previewRequests;
        // Whether to wait is decided when the request starts, but the answer is fetched after it
        // resumes. A test therefore sets previewAnswer before it emits previewsReleased, and one
        // emission wakes all waiting requests.
        if (!previewAnswer)
            co_await qCoro(this, &FakeBrowserSource::previewsReleased);
        // Comes after the wait, so a request cancelled in the meantime ends with an exception and
        // never asks for an image.
        token.throwIfCancelled();
        const QImage image = previewAnswer(scene);
        if (image.isNull())
            throw std::runtime_error("preview failed");
        co_return image;
    }
    bool isInstalled(const SceneId &id) const override { return installed_.contains(id); }
    // A scene that is not installed has a null image, which lets the model fall back to the
    // catalog's picture.
    QImage thumbnail(const SceneId &id) const override {
        if (!installed_.contains(id))
            return {};
        QImage image(32, 18, QImage::Format_RGB32);
        image.fill(id == "beach" ? Qt::cyan : Qt::darkGreen);
        return image;
    }
    bool isPendingUpdate(const SceneId &id) const override { return pendingUpdates_.contains(id); }
    // Only records the call: theme_, pending_ and downloading_ keep their values until the test
    // changes them.
    void switchScene(const SceneId &id, bool redownload) override {
        ++switches;
        switched.emplace_back(id, redownload);
    }
    void downloadAllScenes(const std::string &) override { ++bundleDownloads; }
    // Stores the snapped value and not the one passed in, and signals even when it equals the
    // stored one, unlike the setters built on change().
    void setValue(double value, const SceneControl &control) override {
        values.push_back(control.snapped(value));
        stored_[control.id] = control.snapped(value);
        emit storedValuesChanged();
    }
    void shuffleScene() override {}
    void resetThemeSettings() override {}
    void moveExampleIcon() override {}
    // As the application object does, starting the preview may tell of changed values at once.
    bool notifyOnPreviewStart_ = false;
    void startPreview() override {
        ++starts;
        if (notifyOnPreviewStart_)
            notifyAll();
    }
    void stopPreview() override { ++stops; }
    void retryWallpaper() override {}
    void saveNow() override {}
    void resetExporter() override { ++resets; }
    void quitApplication() override { ++quits; }
    void openLoginSettings() override {}

signals:
    void previewsReleased();

private:
    // The field is assigned before the signal goes out, so a directly connected slot already reads
    // the new value. An equal value returns early, which also ends the loop when a slot sets the
    // same value again.
    template <typename T> void change(T &field, T value, void (BrowserSource::*signal)()) {
        if (field == value)
            return;
        field = std::move(value);
        emit(this->*signal)();
    }
};

// A catalog scene record with a digest.
inline ProScene proScene(std::string id, std::string title) {
    ProScene scene;
    scene.id = std::move(id);
    scene.title = std::move(title);
    // As long as a SHA-256 digest in hex, and the same for each scene made here; a test that needs
    // a changed record has to alter another field.
    scene.archiveSHA256 = std::string(64, 'a');
    return scene;
}

} // namespace veltrane::test
