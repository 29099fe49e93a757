/*
 * Presents the application object, its catalog and the shared plug-in store to the scene browser
 * as one BrowserSource. The constructor relays their change signals to the signals of the
 * interface, sometimes several onto one, so a listener learns that something changed and then
 * reads the current value through a getter. The getters ask the owning object at the moment of the
 * call and keep no copy. Commands are handed on in the same way; refreshing the catalog, switching
 * a scene and downloading a bundle start coroutines and return nothing to wait for.
 */
#include "Veltrane/views/VeltraneBrowserSource.hpp"

#include "Veltrane/app/Veltrane.hpp"
#include "Veltrane/export/ExportSession.hpp"
#include "Veltrane/store/ScenePlugins.hpp"

#include <QPointer>

namespace veltrane {

// The remembered theme and language start from the current settings, so the first
// preferencesChanged is compared with what was already in force and an unrelated change does not
// announce a new theme. Each connection names this object as its receiver, so Qt drops them all
// when it is destroyed.
VeltraneBrowserSource::VeltraneBrowserSource(Veltrane &app, std::function<void()> quit,
                                             std::function<void()> openLoginSettings, QObject *parent)
    : BrowserSource(parent), app_(app), quit_(std::move(quit)), openLoginSettings_(std::move(openLoginSettings)),
      lastTheme_(app.preferences().theme.id()), lastLanguage_(app.preferences().language) {
    // The settings notify as a whole: tell apart what changed.
    connect(&app, &Veltrane::preferencesChanged, this, [this] {
        const Preferences &preferences = app_.preferences();
        if (preferences.theme.id() != lastTheme_) {
            // Stored before the signal goes out: a directly connected slot that changes the
            // settings again re-enters this lambda, and must find the new id here or the same
            // change would be announced twice.
            lastTheme_ = preferences.theme.id();
            emit themeChanged();
        }
        if (preferences.language != lastLanguage_) {
            lastLanguage_ = preferences.language;
            emit languageChanged();
        }
        // Sent on each notification, because no earlier copy of the stored values is held to
        // compare with. Changing the theme therefore gives themeChanged and then this signal,
        // while changing neither theme nor language gives this one alone.
        emit storedValuesChanged();
    });
    connect(&app, &Veltrane::browsedBundleChanged, this, &BrowserSource::browsedBundleChanged);
    connect(&app, &Veltrane::downloadingThemeChanged, this, &BrowserSource::downloadingThemeChanged);
    connect(&app, &Veltrane::pendingThemeChanged, this, &BrowserSource::pendingThemeChanged);
    connect(&app, &Veltrane::downloadingAllScenesChanged, this, &BrowserSource::downloadingAllScenesChanged);
    connect(&app, &Veltrane::downloadErrorChanged, this, &BrowserSource::downloadErrorChanged);
    connect(&app, &Veltrane::shareFormatChanged, this, &BrowserSource::shareFormatChanged);
    // The login status and its failure flag share one signal, so a listener has to read both
    // loginStatus() and loginFailed() again.
    connect(&app, &Veltrane::loginStatusChanged, this, &BrowserSource::loginChanged);
    connect(&app, &Veltrane::loginFailedChanged, this, &BrowserSource::loginChanged);
    connect(&app, &Veltrane::adaptationChanged, this, &BrowserSource::adaptationChanged);
    // Desktop icons have no signal of their own here: a listener to adaptationChanged must also
    // read desktopHasIcons() again.
    connect(&app, &Veltrane::iconsChanged, this, &BrowserSource::adaptationChanged);
    connect(&app, &Veltrane::previewChanged, this, &BrowserSource::previewChanged);
    connect(&app, &Veltrane::previewReadyChanged, this, &BrowserSource::previewReadyChanged);
    connect(&app, &Veltrane::previewFailedChanged, this, &BrowserSource::previewFailedChanged);
    // These four sources end in one signal that does not say which of them fired, so a listener
    // re-reads all the failure getters it shows.
    connect(&app, &Veltrane::wallpaperFailedChanged, this, &BrowserSource::failuresChanged);
    connect(&app, &Veltrane::applyFailedChanged, this, &BrowserSource::failuresChanged);
    connect(&app, &Veltrane::saveFailedChanged, this, &BrowserSource::failuresChanged);
    connect(&app, &Veltrane::brokenProScenesChanged, this, &BrowserSource::failuresChanged);
    connect(&app, &Veltrane::displayChanged, this, &BrowserSource::displayChanged);
    ProCatalog &catalog = app.catalog();
    connect(&catalog, &ProCatalog::bundlesChanged, this, &BrowserSource::bundlesChanged);
    connect(&catalog, &ProCatalog::refreshingChanged, this, &BrowserSource::catalogStateChanged);
    connect(&catalog, &ProCatalog::unavailableChanged, this, &BrowserSource::catalogStateChanged);
    connect(&catalog, &ProCatalog::seenChanged, this, &BrowserSource::seenChanged);
    ScenePlugins &plugins = ScenePlugins::shared();
    connect(&plugins, &ScenePlugins::installedChanged, this, &BrowserSource::installedChanged);
    connect(&plugins, &ScenePlugins::pendingUpdatesChanged, this, &BrowserSource::pendingUpdatesChanged);
}

SceneId VeltraneBrowserSource::theme() const { return app_.preferences().theme.id(); }
AppLanguage VeltraneBrowserSource::language() const { return app_.preferences().language; }

std::optional<BundleSelection> VeltraneBrowserSource::browsedBundle() const { return app_.browsedBundle(); }

// Emits nothing here: browsedBundleChanged follows from the application object's own signal,
// relayed by the constructor's connection.
void VeltraneBrowserSource::setBrowsedBundle(std::optional<BundleSelection> value) {
    app_.setBrowsedBundle(std::move(value));
}

// Turns an optional theme into an optional id and keeps "none" as none, so callers need not unwrap
// the theme before reading its id.
static std::optional<SceneId> idOf(const std::optional<Theme> &theme) {
    return theme ? std::optional<SceneId>(theme->id()) : std::nullopt;
}

std::optional<SceneId> VeltraneBrowserSource::downloadingTheme() const { return idOf(app_.downloadingTheme()); }
std::optional<SceneId> VeltraneBrowserSource::pendingTheme() const { return idOf(app_.pendingTheme()); }
bool VeltraneBrowserSource::downloadingAllScenes() const { return app_.downloadingAllScenes(); }
std::optional<std::string> VeltraneBrowserSource::downloadError() const { return app_.downloadError(); }
void VeltraneBrowserSource::setDownloadError(std::optional<std::string> value) { app_.setDownloadError(std::move(value)); }
std::optional<ExportFormat> VeltraneBrowserSource::shareFormat() const { return app_.shareFormat(); }
void VeltraneBrowserSource::setShareFormat(std::optional<ExportFormat> value) { app_.setShareFormat(value); }
// Passes on the enumerator's number, so renumbering the application's login states changes what
// the browser receives.
int VeltraneBrowserSource::loginStatus() const { return static_cast<int>(app_.loginStatus()); }
bool VeltraneBrowserSource::loginFailed() const { return app_.loginFailed(); }
// This getter and the next test the same value, so at most one of them is true; both are false in
// any other adaptation state.
bool VeltraneBrowserSource::adaptationLive() const { return app_.adaptation() == Adaptation::live; }
bool VeltraneBrowserSource::adaptationUnsupported() const { return app_.adaptation() == Adaptation::unsupported; }
bool VeltraneBrowserSource::desktopHasIcons() const { return !app_.icons().empty(); }
// Null while there is no preview. The pointer comes from the current preview, so ask again after
// previewChanged instead of keeping it.
SceneRenderer *VeltraneBrowserSource::preview() const { return app_.preview() ? app_.preview()->renderer() : nullptr; }
bool VeltraneBrowserSource::previewReady() const { return app_.previewReady(); }
bool VeltraneBrowserSource::previewFailed() const { return app_.previewFailed(); }
bool VeltraneBrowserSource::wallpaperFailed() const { return app_.wallpaperFailed(); }
bool VeltraneBrowserSource::applyFailed() const { return app_.applyFailed(); }
bool VeltraneBrowserSource::saveFailed() const { return app_.saveFailed(); }
std::optional<SceneId> VeltraneBrowserSource::failedTheme() const { return idOf(app_.failedTheme()); }
bool VeltraneBrowserSource::retryRedownloads() const { return app_.retryRedownloads(); }
QString VeltraneBrowserSource::previewCaption() const { return app_.previewCaption(); }

std::optional<double> VeltraneBrowserSource::displayAspect() const {
    const auto &display = app_.display();
    // A missing display and a frame without a positive width and height both give no aspect, which
    // also keeps the division below from dividing by zero. A frame of 2000 by 1000 gives 2.
    if (!display || display->frame.size.width <= 0 || display->frame.size.height <= 0)
        return std::nullopt;
    return display->frame.size.width / display->frame.size.height;
}

bool VeltraneBrowserSource::currentSceneAvailable() const { return app_.currentSceneAvailable(); }
bool VeltraneBrowserSource::canSelect(const SceneId &id) const { return app_.canSelect(Theme{id}); }
bool VeltraneBrowserSource::needsDownload(const SceneId &id) const { return app_.needsDownload(Theme{id}); }
bool VeltraneBrowserSource::hasFailed(const SceneId &id) const { return app_.hasFailed(Theme{id}); }
QString VeltraneBrowserSource::sceneDisplayName(const SceneId &id) const { return app_.sceneDisplayName(Theme{id}); }
std::vector<SceneControl> VeltraneBrowserSource::sceneControls(const SceneId &id) const {
    return app_.sceneControls(Theme{id});
}
std::map<std::string, double> VeltraneBrowserSource::storedValues(const SceneId &id) const {
    return app_.sceneOptions(Theme{id}).values;
}

// Returned by reference, without copying the list; a caller that needs the bundles beyond the next
// catalog change should take a copy.
const std::vector<SceneBundle> &VeltraneBrowserSource::bundles() const { return app_.catalog().bundles(); }
bool VeltraneBrowserSource::catalogRefreshing() const { return app_.catalog().refreshing(); }
bool VeltraneBrowserSource::catalogUnavailable() const { return app_.catalog().unavailable(); }
bool VeltraneBrowserSource::isNewScene(const SceneId &id) const { return app_.catalog().isNewScene(id); }
void VeltraneBrowserSource::markSceneSeen(const SceneId &id) { app_.catalog().markSceneSeen(id); }

void VeltraneBrowserSource::refreshCatalog() {
    // The outcome is not awaited: the catalog's own state redraws the list.
    [](QPointer<ProCatalog> catalog) -> QCoro::Task<> {
        // The lambda captures nothing and receives the catalog as a parameter, because the lambda
        // object is gone once this statement ends while a suspended coroutine lives on with its
        // parameters. The QPointer turns null if the catalog is destroyed.
        if (!catalog)
            co_return;
        try {
            // The task is discarded, so nobody could receive an exception from it; that is why the
            // catch stands inside the coroutine.
            co_await catalog->refresh(async::CancellationToken());
        } catch (const std::exception &) {
            // The catalog shows its failure through `unavailable`.
        }
    }(QPointer(&app_.catalog()));
}

// Unlike the commands that start their own coroutine, this hands the task to the caller, who
// awaits the image and can cancel through the token.
QCoro::Task<QImage> VeltraneBrowserSource::previewImage(ProScene scene, async::CancellationToken token) {
    return app_.catalog().previewImage(std::move(scene), std::move(token));
}

bool VeltraneBrowserSource::isInstalled(const SceneId &id) const { return app_.installedPlugin(Theme{id}).has_value(); }
// Gives a null QImage when the scene is not installed, so test isNull() before drawing.
QImage VeltraneBrowserSource::thumbnail(const SceneId &id) const {
    const auto plugin = app_.installedPlugin(Theme{id});
    return plugin ? plugin->thumbnail() : QImage();
}
bool VeltraneBrowserSource::isPendingUpdate(const SceneId &id) const {
    return ScenePlugins::shared().pendingUpdates().contains(Theme{id});
}

// The id is a reference that may not outlive this call, so the coroutine gets its own Theme by
// value and can still use it after a suspension.
void VeltraneBrowserSource::switchScene(const SceneId &id, bool redownload) {
    // Not kept: the outcome shows in the application object's values.
    [](QPointer<Veltrane> app, Theme theme, bool redownload) -> QCoro::Task<> {
        if (!app)
            co_return;
        auto switching = app->switchScene(theme, redownload);
        co_await std::move(switching);
    }(QPointer(&app_), Theme{id}, redownload);
}

// The bundle id is copied into the coroutine's parameter for the same reason as the theme in
// switchScene.
void VeltraneBrowserSource::downloadAllScenes(const std::string &bundleId) {
    [](QPointer<Veltrane> app, std::string bundleId) -> QCoro::Task<> {
        if (!app)
            co_return;
        auto downloading = app->downloadAllScenes(bundleId);
        co_await std::move(downloading);
    }(QPointer(&app_), bundleId);
}

void VeltraneBrowserSource::setValue(double value, const SceneControl &control) { app_.setValue(value, control); }
void VeltraneBrowserSource::shuffleScene() { app_.shuffleScene(); }
void VeltraneBrowserSource::resetThemeSettings() { app_.resetThemeSettings(); }
void VeltraneBrowserSource::moveExampleIcon() {
    // Flips the flag first, as pushing the scene state before it would go out with the old setting
    // still in place. A second call puts the icon back.
    app_.setSampleMoved(!app_.sampleMoved());
    app_.pushSceneState();
}
void VeltraneBrowserSource::startPreview() { app_.startPreview(); }
void VeltraneBrowserSource::stopPreview() { app_.stopPreview(); }
void VeltraneBrowserSource::retryWallpaper() { app_.retryWallpaper(); }
void VeltraneBrowserSource::saveNow() { app_.saveNow(); }
void VeltraneBrowserSource::resetExporter() { app_.exporter().reset(); }
void VeltraneBrowserSource::quitApplication() {
    // Calling an empty std::function throws std::bad_function_call; with this test a source built
    // without the callback ignores the request.
    if (quit_)
        quit_();
}
void VeltraneBrowserSource::openLoginSettings() {
    if (openLoginSettings_)
        openLoginSettings_();
}

} // namespace veltrane
