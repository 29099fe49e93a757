#pragma once
// The scene browser's view model: the browser's own state (the catalog scene previewed instead of the
// selected scene), every value the browser's views draw, and the actions its buttons run. It reads one
// BrowserSource and recomputes everything from it whenever one of its values changes; QML only draws what
// it publishes. One per opening of the browser window; closing the window cancels no switch or download.

#include "Veltrane/model/SettingsPage.hpp"
#include "Veltrane/views/BrowserSource.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "Veltrane/views/SceneRows.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace veltrane {

class Veltrane;

// The localised value text of a control: 0 to 2 fraction digits (trailing zeros dropped) when its step is
// below 1, none otherwise, in the language's number format; the unit "pt" translated after a space, any
// other unit appended as it is.
QString controlValueText(const SceneControl &control, double value, AppLanguage language);

// The glyph shown for a symbol name of the fixed icon table; a generic dot for any other name.
QString symbolGlyph(std::string_view symbol);

class SceneBrowserModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the browser window")

    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString localeName READ localeName NOTIFY changed)
    Q_PROPERTY(QObject *sidebar READ sidebar CONSTANT)
    Q_PROPERTY(QObject *grid READ grid CONSTANT)
    Q_PROPERTY(QObject *customize READ customize CONSTANT)
    Q_PROPERTY(QString previewedProScene READ previewedProScene NOTIFY changed)
    Q_PROPERTY(bool hasBrowsedBundle READ hasBrowsedBundle NOTIFY changed)
    // Sidebar
    Q_PROPERTY(QString storeStatus READ storeStatus NOTIFY changed)       // "checking", "error" or empty
    Q_PROPERTY(bool bundleDownloading READ bundleDownloading NOTIFY changed)
    Q_PROPERTY(QString loginHint READ loginHint NOTIFY changed)           // "approval", "failed" or empty
    Q_PROPERTY(QString version READ version CONSTANT)
    // The desktop's contrast setting when the window opened.
    Q_PROPERTY(bool increasedContrast READ increasedContrast CONSTANT)
    // Detail column
    Q_PROPERTY(bool showPlaceholder READ showPlaceholder NOTIFY changed)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
    Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY changed)
    Q_PROPERTY(bool showOptionsButton READ showOptionsButton NOTIFY changed)
    Q_PROPERTY(bool showMoveExampleIcon READ showMoveExampleIcon NOTIFY changed)
    Q_PROPERTY(QString subject READ subject NOTIFY changed)                // "free", "bundle" or "preview"
    Q_PROPERTY(QString bundleTitle READ bundleTitle NOTIFY changed)
    Q_PROPERTY(QString bundleCountText READ bundleCountText NOTIFY changed)
    Q_PROPERTY(QString bundleId READ bundleId NOTIFY changed)
    Q_PROPERTY(bool downloadBundleEnabled READ downloadBundleEnabled NOTIFY changed)
    Q_PROPERTY(bool showDesktopHint READ showDesktopHint NOTIFY changed)
    // Why the control that keeps room around the icons changes nothing now; empty while it does something.
    Q_PROPERTY(QString noIconsNote READ noIconsNote NOTIFY changed)
    Q_PROPERTY(QString sceneBlock READ sceneBlock NOTIFY changed)          // "actions", "scene" or empty
    Q_PROPERTY(QString actionBundleTitle READ actionBundleTitle NOTIFY changed)
    Q_PROPERTY(QString actionRow READ actionRow NOTIFY changed)    // "restart", "downloading", "applying", "offer"
    Q_PROPERTY(bool actionShowsFailure READ actionShowsFailure NOTIFY changed)
    // With the failure: what the desktop shows instead, in the interface language; empty when nothing shows.
    Q_PROPERTY(QString actionFallback READ actionFallback NOTIFY changed)
    Q_PROPERTY(QString actionButton READ actionButton NOTIFY changed)      // localised button title
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY changed)
    Q_PROPERTY(QString sceneWarning READ sceneWarning NOTIFY changed)      // "restart", "load" or empty
    Q_PROPERTY(QString sceneWarningButton READ sceneWarningButton NOTIFY changed)
    Q_PROPERTY(QString sceneWarningText READ sceneWarningText NOTIFY changed) // localised
    Q_PROPERTY(bool settingsWarning READ settingsWarning NOTIFY changed)
    Q_PROPERTY(QString previewForm READ previewForm NOTIFY changed)        // "catalog" or "live"
    Q_PROPERTY(double previewAspect READ previewAspect NOTIFY changed)
    Q_PROPERTY(veltrane::SceneRenderer *previewRenderer READ previewRenderer NOTIFY changed)
    Q_PROPERTY(bool previewReady READ previewReady NOTIFY changed)
    Q_PROPERTY(bool previewFailed READ previewFailed NOTIFY changed)
    Q_PROPERTY(bool liveThumbnail READ liveThumbnail NOTIFY changed)
    Q_PROPERTY(QString currentTheme READ currentTheme NOTIFY changed)
    // Sheets
    Q_PROPERTY(bool alertShown READ alertShown NOTIFY changed)
    Q_PROPERTY(QString downloadError READ downloadError NOTIFY changed)
    Q_PROPERTY(QString shareFormat READ shareFormat NOTIFY changed)        // "png", "mp4" or empty

public:
    // `openSettings` opens the settings window on a page.
    SceneBrowserModel(BrowserSource &source, std::function<void(SettingsPage page)> openSettings,
                      QObject *parent = nullptr);
    ~SceneBrowserModel() override;

    // A model over the real application object; it owns its source.
    static SceneBrowserModel *make(Veltrane &app, std::function<void(SettingsPage page)> openSettings,
                                   std::function<void()> quit, std::function<void()> openLoginSettings,
                                   QObject *parent = nullptr);

    BrowserSource &source() const { return source_; }
    int revision() const { return revision_; }
    QString localeName() const;
    QObject *sidebar() { return &sidebar_; }
    QObject *grid() { return &grid_; }
    QObject *customize() { return &customize_; }
    const SidebarListModel &sidebarRows() const { return sidebar_; }
    const SceneGridModel &gridTiles() const { return grid_; }
    const CustomizeModel &customizeRows() const { return customize_; }

    QString previewedProScene() const { return previewed_ ? QString::fromStdString(*previewed_) : QString(); }
    bool hasBrowsedBundle() const;
    std::optional<SceneBundle> selectedCatalogBundle() const;
    QString storeStatus() const;
    bool bundleDownloading() const { return source_.downloadingAllScenes(); }
    QString loginHint() const;
    QString version() const { return version_; }
    void setVersion(QString version) { version_ = std::move(version); }
    bool increasedContrast() const { return increasedContrast_; }
    void setIncreasedContrast(bool increased) { increasedContrast_ = increased; }
    bool showPlaceholder() const;
    QString headerTitle() const;
    QString headerSubtitle() const;
    bool showOptionsButton() const { return !previewed_ && !hasBrowsedBundle(); }
    bool showMoveExampleIcon() const { return !source_.adaptationLive(); }
    QString subject() const;
    QString bundleTitle() const;
    QString bundleCountText() const;
    QString bundleId() const;
    bool downloadBundleEnabled() const { return !source_.downloadingAllScenes() && !source_.downloadingTheme(); }
    bool showDesktopHint() const { return !previewed_ && !hasBrowsedBundle() && source_.adaptationUnsupported(); }
    QString noIconsNote() const;
    QString sceneBlock() const;
    QString actionBundleTitle() const;
    QString actionRow() const;
    bool actionShowsFailure() const;
    QString actionFallback() const;
    QString actionButton() const;
    bool actionEnabled() const;
    QString sceneWarning() const;
    QString sceneWarningButton() const;
    QString sceneWarningText() const;
    bool settingsWarning() const { return source_.saveFailed(); }
    QString previewForm() const;
    double previewAspect() const;
    SceneRenderer *previewRenderer() const { return source_.preview(); }
    bool previewReady() const { return source_.previewReady(); }
    bool previewFailed() const { return source_.previewFailed(); }
    bool liveThumbnail() const { return source_.isInstalled(source_.theme()); }
    QString currentTheme() const { return QString::fromStdString(source_.theme()); }
    bool alertShown() const { return source_.downloadError().has_value(); }
    QString downloadError() const;
    QString shareFormat() const;

    // The text of a localisation key in the browser's language; `count` fills %1 with a formatted number.
    Q_INVOKABLE QString text(const QString &key) const;
    Q_INVOKABLE QString countText(const QString &key, int count) const;
    // Makes the types the views use available to QML (SceneView of the host); repeat calls do nothing.
    static void registerTypes();
    Q_INVOKABLE QString glyph(const QString &symbol) const { return symbolGlyph(symbol.toStdString()); }
    // The picture of an installed scene (null when none) and the catalog record of a scene, for the image items.
    QImage thumbnailImage(const QString &sceneId) const { return source_.thumbnail(sceneId.toStdString()); }
    std::optional<ProScene> catalogScene(const QString &sceneId) const {
        return source_.catalogScene(sceneId.toStdString());
    }

    // Actions.
    Q_INVOKABLE void selectScene(const QString &sceneId, bool redownload);
    Q_INVOKABLE void browseFreeBundle();
    Q_INVOKABLE void browseCatalogBundle(const QString &bundleId);
    Q_INVOKABLE void startBundleDownload(const QString &bundleId);
    Q_INVOKABLE void retryStore() { source_.refreshCatalog(); }
    Q_INVOKABLE void openLoginSettings() { source_.openLoginSettings(); }
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void dismissAlert();
    Q_INVOKABLE void dismissShareSheet();
    Q_INVOKABLE void share(const QString &format);
    Q_INVOKABLE void shuffleScene() { source_.shuffleScene(); }
    Q_INVOKABLE void moveExampleIcon() { source_.moveExampleIcon(); }
    Q_INVOKABLE void resetThemeSettings() { source_.resetThemeSettings(); }
    Q_INVOKABLE void quitApplication() { source_.quitApplication(); }
    Q_INVOKABLE void retryWallpaper() { source_.retryWallpaper(); }
    Q_INVOKABLE void saveNow() { source_.saveNow(); }
    Q_INVOKABLE void runAction(); // the action row's button
    Q_INVOKABLE void runSceneWarning();
    Q_INVOKABLE void setControlValue(const QString &controlId, double value);
    // Writes the current value plus `steps` steps (arrow keys, accessibility increment and decrement).
    Q_INVOKABLE void stepControl(const QString &controlId, int steps);
    // The live preview came on screen (true) or left it (false).
    Q_INVOKABLE void setLivePreviewShown(bool shown);
    // "Retry" of a failed live preview: a fresh renderer.
    Q_INVOKABLE void retryPreview() { source_.startPreview(); }

signals:
    // Any value changed.
    void changed();
    // The catalog's record of a scene may have changed: preview images reload when theirs did.
    void catalogChanged();

private:
    void update();
    void onBundlesChanged();
    void onBrowsedBundleChanged();
    void onThemeChanged();
    void rebuildRows();
    std::optional<SceneControl> control(const QString &controlId) const;
    double currentValue(const SceneControl &control) const;
    QString thumbnailKind(const SceneId &id, bool compact) const;
    bool isKnown(const SceneId &id) const;

    BrowserSource &source_;
    std::unique_ptr<BrowserSource> ownedSource_;
    std::function<void(SettingsPage)> openSettings_;
    std::optional<SceneId> previewed_;
    SidebarListModel sidebar_;
    SceneGridModel grid_;
    CustomizeModel customize_;
    QString version_;
    int revision_ = 0;
    bool livePreviewShown_ = false;
    bool increasedContrast_ = false;
};

} // namespace veltrane
