/*
 * Derives what the scene browser shows from a BrowserSource: three row lists plus strings and
 * flags computed on each call. Every source signal ends in update(), which rebuilds the rows,
 * raises the revision and emits changed(); user actions travel the other way, into the source's
 * operations. The model's main state of its own is previewed_, a scene being looked at that need
 * not be the one on the desktop. It excludes a browsed bundle: opening a bundle clears it, and
 * selecting a scene clears the bundle.
 */
#include "Veltrane/views/SceneBrowserModel.hpp"

#include "Veltrane/model/Localized.hpp"
#include "Veltrane/views/VeltraneBrowserSource.hpp"
#include "Veltrane/host/SceneView.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/system/ColorContrast.hpp"

#include <cmath>
#include <utility>

// Declared outside the namespace, since a declaration inside veltrane would name a different
// function.
void qml_register_types_Veltrane_Views();

namespace veltrane {

namespace {

// isKnown() spells out the same two ids, so a change here has to be made there as well.
const std::vector<SceneId> freeBundleScenes = {"beach", "forest"};

QString q(const std::string &text) { return QString::fromStdString(text); }

} // namespace

// The control's step picks the precision: below 1 the value gets up to two decimals, otherwise it
// is rounded to a whole number.
QString controlValueText(const SceneControl &control, double value, AppLanguage language) {
    const QLocale numbers = locale(language);
    QString text;
    if (control.step < 1) {
        text = numbers.toString(value, 'f', 2);
        // Drop trailing zeros, then a bare decimal separator.
        const QString point = numbers.decimalPoint();
        // In an English locale 0.50 becomes "0.5", and 10.00 becomes "10." and then "10". The loop
        // stops at the separator, so the zeros of the whole part survive.
        if (text.contains(point)) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            // The separator is removed by its own length, as a locale may use more than one
            // character for it.
            if (text.endsWith(point))
                text.chop(point.size());
        }
    } else {
        text = numbers.toString(std::round(value), 'f', 0);
    }
    // "pt" is translated and set off by a space, as in "12 pt". Any other unit follows the number
    // directly, so "%" gives "50%".
    if (control.unit == "pt")
        return text + QLatin1Char(' ') + localized("pt", language);
    return text + q(control.unit);
}

QString symbolGlyph(std::string_view symbol) {
    // A fixed table: a symbol name from a manifest never becomes a path or a source.
    static const std::pair<std::string_view, const char *> glyphs[] = {
        {"square.stack", "\u2750"},          {"photo", "\u25A8"},
        {"arrow.down.circle", "\u21E9"},     {"arrow.clockwise.circle", "\u21BB"},
        {"checkmark.circle.fill", "\u2714"}, {"exclamationmark.triangle", "\u26A0"},
        {"info.circle", "\u24D8"},           {"gearshape", "\u2699"},
        {"ellipsis", "\u22EF"},              {"sun.max", "\u2600"},
        {"moon", "\u263E"},                  {"cloud", "\u2601"},
        {"drop", "\u25CB"},                  {"wind", "\u2248"},
        {"leaf", "\u2618"},                  {"sparkles", "\u2728"},
        {"speedometer", "\u25D4"},           {"textformat.size", "A"},
        {"water.waves", "\u223F"},           {"bird", "\u2767"},
        {"tree", "\u2663"},                  {"star", "\u2605"},
    };
    for (const auto &[name, glyph] : glyphs)
        if (name == symbol)
            return QString::fromUtf8(glyph);
    // An unlisted symbol gets a filled circle, so its row still has a glyph.
    return QString::fromUtf8("\u25CF");
}

// The source is kept by reference and must outlive the model, whose destructor may still call it.
SceneBrowserModel::SceneBrowserModel(BrowserSource &source, std::function<void(SettingsPage)> openSettings, QObject *parent)
    : QObject(parent), source_(source), openSettings_(std::move(openSettings)), sidebar_(this), grid_(this),
      customize_(this) {
    // The three change handlers run before the redraw that the same change causes.
    connect(&source, &BrowserSource::bundlesChanged, this, &SceneBrowserModel::onBundlesChanged);
    connect(&source, &BrowserSource::browsedBundleChanged, this, &SceneBrowserModel::onBrowsedBundleChanged);
    connect(&source, &BrowserSource::themeChanged, this, &SceneBrowserModel::onThemeChanged);
    // The three signals above are left out because their handlers call update() themselves;
    // listing them here would rebuild twice. The signals can share one array because none takes an
    // argument, which gives them the same type.
    for (auto signal : {&BrowserSource::languageChanged, &BrowserSource::downloadingThemeChanged,
                        &BrowserSource::pendingThemeChanged, &BrowserSource::downloadingAllScenesChanged,
                        &BrowserSource::downloadErrorChanged, &BrowserSource::shareFormatChanged,
                        &BrowserSource::loginChanged, &BrowserSource::adaptationChanged,
                        &BrowserSource::previewChanged, &BrowserSource::previewReadyChanged,
                        &BrowserSource::previewFailedChanged, &BrowserSource::failuresChanged,
                        &BrowserSource::displayChanged, &BrowserSource::storedValuesChanged,
                        &BrowserSource::catalogStateChanged, &BrowserSource::seenChanged,
                        &BrowserSource::installedChanged, &BrowserSource::pendingUpdatesChanged})
        connect(&source, signal, this, &SceneBrowserModel::update);
    // Fills the lists at once, so they hold rows before the source has signalled anything.
    rebuildRows();
}

// Balances a startPreview() still in effect. An owned source is alive here too, because members
// are destroyed only after this body has run.
SceneBrowserModel::~SceneBrowserModel() {
    if (livePreviewShown_)
        source_.stopPreview();
}

SceneBrowserModel *SceneBrowserModel::make(Veltrane &app, std::function<void(SettingsPage)> openSettings,
                                           std::function<void()> quit, std::function<void()> openLoginSettings,
                                           QObject *parent) {
    // The QML types are registered before a model exists that could be shown with them.
    registerTypes();
    auto source = std::make_unique<VeltraneBrowserSource>(app, std::move(quit), std::move(openLoginSettings));
    // The constructor takes the source by reference and connects to it; ownership follows on the
    // next line. The object itself does not move, so reference and connections stay good.
    auto *model = new SceneBrowserModel(*source, std::move(openSettings), parent);
    model->ownedSource_ = std::move(source);
    model->increasedContrast_ = ::veltrane::increasedContrast();
    if (const auto bundle = Bundle::main())
        if (const auto version = bundle->infoString("CFBundleShortVersionString"))
            model->version_ = q(*version);
    return model;
}

void SceneBrowserModel::registerTypes() {
    // The initializer of a local static runs once, so repeated calls to make() register the types
    // a single time.
    static const bool registered = [] {
        // Named here so that the linker keeps this library's QML types.
        qml_register_types_Veltrane_Views();
        SceneView::registerQmlType();
        return true;
    }();
    (void)registered;
}

QString SceneBrowserModel::localeName() const { return locale(source_.language()).bcp47Name(); }

// Rows are rebuilt before the revision rises and changed() goes out, so a handler finds lists that
// match the values it reads.
void SceneBrowserModel::update() {
    rebuildRows();
    ++revision_;
    emit changed();
}

// Drops selections that the new catalog no longer backs, then redraws.
void SceneBrowserModel::onBundlesChanged() {
    if (previewed_ && !source_.catalogScene(*previewed_))
        previewed_.reset();
    const auto browsed = source_.browsedBundle();
    // The free bundle is exempt: it is not looked up in the catalog, so its absence there means
    // nothing.
    if (browsed && !browsed->free() && !selectedCatalogBundle())
        source_.setBrowsedBundle(std::nullopt);
    emit catalogChanged();
    update();
}

// Opening a bundle ends the single-scene preview. A cleared bundle leaves previewed_ alone, since
// selectScene() clears the bundle on its way to showing a scene.
void SceneBrowserModel::onBrowsedBundleChanged() {
    if (source_.browsedBundle())
        previewed_.reset();
    update();
}

// Once the previewed scene is the theme, it is shown as the current scene with its controls
// instead of as an offer.
void SceneBrowserModel::onThemeChanged() {
    if (previewed_ && *previewed_ == source_.theme())
        previewed_.reset();
    update();
}

bool SceneBrowserModel::isKnown(const SceneId &id) const {
    return id == "beach" || id == "forest" || source_.bundleContaining(id).has_value();
}

// Empty in three cases: nothing is browsed, the free bundle is browsed, or the browsed id is not
// in the catalog.
std::optional<SceneBundle> SceneBrowserModel::selectedCatalogBundle() const {
    const auto browsed = source_.browsedBundle();
    if (!browsed || browsed->free())
        return std::nullopt;
    return source_.catalogBundle(browsed->id);
}

// A browsed id that the catalog lacks counts as browsing nothing, so the view falls back to the
// current or previewed scene.
bool SceneBrowserModel::hasBrowsedBundle() const {
    const auto browsed = source_.browsedBundle();
    if (!browsed)
        return false;
    return browsed->free() || selectedCatalogBundle().has_value();
}

// Chooses the picture's origin. A scene both listed and installed gives "catalog" at full size but
// "thumbnail" when compact. An installed built-in scene missing from the catalog gives "thumbnail"
// at either size, and a scene with neither picture gives "photo".
QString SceneBrowserModel::thumbnailKind(const SceneId &id, bool compact) const {
    const bool listed = source_.catalogScene(id).has_value();
    if (!compact && listed)
        return QStringLiteral("catalog");
    if (isKnown(id) && source_.isInstalled(id))
        return QStringLiteral("thumbnail");
    if (listed)
        return QStringLiteral("catalog");
    return QStringLiteral("photo");
}

// Rebuilds the sidebar, the bundle grid and the customize controls from the source's present
// values. The lists are made anew each time, so no row carries state over from an earlier call.
void SceneBrowserModel::rebuildRows() {
    const AppLanguage language = source_.language();
    const bool browsing = hasBrowsedBundle();
    const auto browsed = source_.browsedBundle();
    const SceneId theme = source_.theme();
    const auto downloading = source_.downloadingTheme();
    const auto pending = source_.pendingTheme();
    const bool busyDownloads = source_.downloadingAllScenes() || downloading.has_value();

    std::vector<SidebarRow> rows;
    auto sceneRow = [&](const SceneId &id) {
        SidebarRow row;
        row.kind = QStringLiteral("scene");
        row.sceneId = q(id);
        row.title = source_.sceneDisplayName(id);
        // While a bundle is browsed its own row is the selected one, so no scene row is. Otherwise
        // a previewed scene takes the selection from the theme.
        row.selected = !browsing && id == (previewed_ ? *previewed_ : theme);
        // Both are optionals, and an empty one equals no id, so an idle source leaves every row
        // free.
        row.busy = id == pending || id == downloading;
        row.enabled = source_.canSelect(id);
        row.isNew = source_.isNewScene(id);
        // A row has one badge, and the first match wins: busy, restart, download, check. The
        // current theme with an update waiting therefore shows "restart" and not the check mark.
        if (row.busy) {
            row.badge = QStringLiteral("busy");
            // A scene that is both downloading and pending is labelled as downloading.
            row.badgeLabel = localized(id == downloading ? "Downloading Scene…" : "Applying…", language);
        } else if (source_.isPendingUpdate(id)) {
            row.badge = QStringLiteral("restart");
            row.badgeLabel = localized("Scene ready after restart", language);
        } else if (source_.needsDownload(id)) {
            row.badge = QStringLiteral("download");
            row.badgeLabel = localized("Download scene", language);
        } else if (id == theme) {
            row.badge = QStringLiteral("check");
        }
        row.thumbnail = thumbnailKind(id, true);
        const auto listed = source_.catalogScene(id);
        // Downloading again is offered only for a listed scene with an archive checksum that is
        // installed and has no update waiting for a restart.
        row.redownload = listed && listed->archiveSHA256 && source_.isInstalled(id) && !source_.isPendingUpdate(id);
        // Any running download disables this on all rows, not just on the row being downloaded.
        row.redownloadEnabled = !busyDownloads;
        rows.push_back(std::move(row));
    };

    // The free bundle comes first, without a divider and with an empty bundleId, which sets it
    // apart from catalog bundles.
    SidebarRow free;
    free.kind = QStringLiteral("bundle");
    free.title = localized("Free Bundle", language);
    free.selected = browsed && browsed->free();
    rows.push_back(free);
    for (const SceneId &id : freeBundleScenes)
        sceneRow(id);
    for (const SceneBundle &bundle : source_.bundles()) {
        SidebarRow row;
        row.kind = QStringLiteral("bundle");
        row.title = q(bundle.title);
        row.bundleId = q(bundle.id);
        row.divider = true;
        // The free selection is ruled out before ids are compared, so a catalog row cannot light
        // up for it.
        row.selected = browsed && !browsed->free() && browsed->id == bundle.id;
        rows.push_back(std::move(row));
        for (const ProScene &scene : bundle.scenes)
            sceneRow(scene.id);
    }
    sidebar_.setRows(std::move(rows));

    std::vector<GridTile> tiles;
    // Stays empty unless a bundle is browsed, which also clears tiles left from the previous one.
    std::vector<SceneId> gridScenes;
    if (browsed && browsed->free())
        gridScenes = freeBundleScenes;
    else if (const auto bundle = selectedCatalogBundle())
        for (const ProScene &scene : bundle->scenes)
            gridScenes.push_back(scene.id);
    for (const SceneId &id : gridScenes)
        tiles.push_back({q(id), source_.sceneDisplayName(id), source_.canSelect(id), thumbnailKind(id, false)});
    grid_.setRows(std::move(tiles));

    std::vector<CustomizeRow> controls;
    // The controls act on the theme, so they are listed only while the block describes the scene
    // on the desktop, not a previewed scene or a bundle.
    if (sceneBlock() == QLatin1String("scene")) {
        // The list is held in a variable because each row compares its id with the last one to
        // learn whether it closes the list.
        const auto list = source_.sceneControls(theme);
        for (const SceneControl &control : list) {
            const double value = currentValue(control);
            controls.push_back({q(control.id), localized(control.title, language), symbolGlyph(control.symbol),
                                control.range.lower, control.range.upper, control.step, value,
                                controlValueText(control, value, language), control.id == list.back().id});
        }
    }
    customize_.setRows(std::move(controls));
}

// A refresh is reported only while there are no bundles to show; with bundles present it runs
// silently. During such a first refresh "checking" takes precedence over "error".
QString SceneBrowserModel::storeStatus() const {
    if (source_.catalogRefreshing() && source_.bundles().empty())
        return QStringLiteral("checking");
    if (source_.catalogUnavailable())
        return QStringLiteral("error");
    return {};
}

QString SceneBrowserModel::loginHint() const {
    // Status 2 means approval is required. It is tested first, so a failure reported at the same
    // time does not hide what the user has to do.
    if (source_.loginStatus() == 2)
        return QStringLiteral("approval");
    if (source_.loginFailed())
        return QStringLiteral("failed");
    return {};
}

// The placeholder is for an unavailable current scene only; a previewed scene or a browsed bundle
// has something of its own to show.
bool SceneBrowserModel::showPlaceholder() const {
    return !source_.currentSceneAvailable() && !previewed_ && !hasBrowsedBundle();
}

QString SceneBrowserModel::headerTitle() const { return source_.sceneDisplayName(previewed_ ? *previewed_ : source_.theme()); }

// The source's caption describes the current scene, so a previewed scene or a bundle gets the
// fixed example text instead.
QString SceneBrowserModel::headerSubtitle() const {
    if (previewed_ || hasBrowsedBundle())
        return localized("Example preview", source_.language());
    return source_.previewCaption();
}

// A bundle missing from the catalog falls through to "preview", in step with hasBrowsedBundle().
QString SceneBrowserModel::subject() const {
    const auto browsed = source_.browsedBundle();
    if (browsed && browsed->free())
        return QStringLiteral("free");
    if (selectedCatalogBundle())
        return QStringLiteral("bundle");
    return QStringLiteral("preview");
}

// Without a catalog bundle this is the free bundle's title, even when nothing is browsed, so it
// has meaning only when subject() is not "preview".
QString SceneBrowserModel::bundleTitle() const {
    if (const auto bundle = selectedCatalogBundle())
        return q(bundle->title);
    return localized("Free Bundle", source_.language());
}

QString SceneBrowserModel::bundleCountText() const {
    const auto bundle = selectedCatalogBundle();
    const int count = bundle ? int(bundle->scenes.size()) : int(freeBundleScenes.size());
    // One scene has its own phrase and other counts share a pattern, so the two built-in scenes
    // read "2 scenes" in English.
    return count == 1 ? localized("1 scene", source_.language()) : countText(QStringLiteral("%1 scenes"), count);
}

QString SceneBrowserModel::bundleId() const {
    const auto bundle = selectedCatalogBundle();
    return bundle ? q(bundle->id) : QString();
}

QString SceneBrowserModel::noIconsNote() const {
    // The note concerns the current scene on a desktop whose adaptation is live, so any other
    // view, or a single reported icon, suppresses it.
    if (previewed_ || hasBrowsedBundle() || !source_.adaptationLive() || source_.desktopHasIcons())
        return {};
    // "distance" is the room a scene keeps around each icon: with no icon it has nothing to act on.
    for (const SceneControl &control : source_.sceneControls(source_.theme()))
        if (control.id == "distance")
            return text(QStringLiteral("%1 shapes the scene around your desktop icons. With no desktop icons, it changes nothing."))
                .arg(localized(control.title, source_.language()));
    return {};
}

// Decides which block is shown: "actions" for a previewed scene found in a catalog bundle, nothing
// for another previewed scene or a browsed bundle, and "scene" for the one on the desktop.
// rebuildRows() and sceneWarning() rely on this answer.
QString SceneBrowserModel::sceneBlock() const {
    if (previewed_ && source_.bundleContaining(*previewed_))
        return QStringLiteral("actions");
    if (previewed_ || hasBrowsedBundle())
        return {};
    return QStringLiteral("scene");
}

QString SceneBrowserModel::actionBundleTitle() const {
    const auto bundle = previewed_ ? source_.bundleContaining(*previewed_) : std::nullopt;
    return bundle ? q(bundle->title) : QString();
}

QString SceneBrowserModel::actionRow() const {
    // This check must come first: the comparisons below are between optionals, and two empty ones
    // are equal, so without it an idle source would report "downloading".
    if (!previewed_)
        return {};
    // A waiting update outranks a download or a switch in progress here, while the sidebar badge
    // puts busy first.
    if (source_.isPendingUpdate(*previewed_))
        return QStringLiteral("restart");
    if (source_.downloadingTheme() == previewed_)
        return QStringLiteral("downloading");
    if (source_.pendingTheme() == previewed_)
        return QStringLiteral("applying");
    return QStringLiteral("offer");
}

// "offer" is returned only with a previewed scene, so previewed_ can be dereferenced after that
// test. The functions below depend on the same rule.
bool SceneBrowserModel::actionShowsFailure() const {
    return actionRow() == QLatin1String("offer") && source_.hasFailed(*previewed_);
}

QString SceneBrowserModel::actionFallback() const {
    // A failed switch leaves the scene that showed, or the beach after a broken download (applyFailed);
    // after the last retry nothing shows (wallpaperFailed).
    if (!actionShowsFailure() || !source_.applyFailed() || source_.wallpaperFailed() || source_.theme() == *previewed_)
        return {};
    return text(QStringLiteral("%1 stays on your desktop.")).arg(source_.sceneDisplayName(source_.theme()));
}

// The label follows actionRow() and matches what runAction() does: quit for "restart", and for
// "offer" a fresh download after a failure or a plain switch otherwise. The two progress states
// have no button.
QString SceneBrowserModel::actionButton() const {
    const QString row = actionRow();
    if (row == QLatin1String("restart"))
        return localized("Quit Veltrane", source_.language());
    if (row != QLatin1String("offer"))
        return {};
    return localized(source_.hasFailed(*previewed_) ? "Redownload Scene" : "Use as Wallpaper", source_.language());
}

bool SceneBrowserModel::actionEnabled() const {
    const QString row = actionRow();
    // Quitting does not depend on the scene, so canSelect() is not asked.
    if (row == QLatin1String("restart"))
        return true;
    return row == QLatin1String("offer") && source_.canSelect(*previewed_);
}

void SceneBrowserModel::runAction() {
    // The state is worked out again at the click, so the action fits the source's present values.
    // A scene that has failed is selected with redownload set, as its button says.
    const QString row = actionRow();
    if (row == QLatin1String("restart"))
        source_.quitApplication();
    else if (row == QLatin1String("offer"))
        selectScene(q(*previewed_), source_.hasFailed(*previewed_));
}

QString SceneBrowserModel::sceneWarning() const {
    if (sceneBlock() != QLatin1String("scene"))
        return {};
    const auto failed = source_.failedTheme();
    // The scene whose switch failed counts as well as the current one: if its update waits for a
    // restart, trying again is not offered. This is why "restart" is tested before "load".
    if (source_.isPendingUpdate(source_.theme()) || (failed && source_.isPendingUpdate(*failed)))
        return QStringLiteral("restart");
    if (source_.wallpaperFailed() || source_.applyFailed())
        return QStringLiteral("load");
    return {};
}

QString SceneBrowserModel::sceneWarningButton() const {
    const QString warning = sceneWarning();
    if (warning == QLatin1String("restart"))
        return localized("Quit Veltrane", source_.language());
    // The label comes from the source because retryWallpaper() takes no argument: the source
    // decides whether the retry downloads again.
    if (warning == QLatin1String("load"))
        return localized(source_.retryRedownloads() ? "Redownload Scene" : "Retry Wallpaper", source_.language());
    return {};
}

QString SceneBrowserModel::sceneWarningText() const {
    const QString warning = sceneWarning();
    if (warning == QLatin1String("restart"))
        return text(QStringLiteral("Quit and reopen Veltrane to finish updating the scene."));
    if (warning != QLatin1String("load"))
        return {};
    // The block shows the scene on the desktop; a switch that failed while it stayed names the scene that
    // failed, or the warning would seem to be about the one that works.
    const auto failed = source_.failedTheme();
    if (source_.applyFailed() && failed && *failed != source_.theme())
        return text(QStringLiteral("Couldn’t load %1. %2 stays on your desktop."))
            .arg(source_.sceneDisplayName(*failed), source_.sceneDisplayName(source_.theme()));
    return text(QStringLiteral("Couldn’t load this scene."));
}

// Repeats the choice made for the button, so label and effect stay paired. With no warning the
// call does nothing.
void SceneBrowserModel::runSceneWarning() {
    const QString warning = sceneWarning();
    if (warning == QLatin1String("restart"))
        source_.quitApplication();
    else if (warning == QLatin1String("load"))
        source_.retryWallpaper();
}

// "catalog" needs a previewed scene that is listed; everything else is drawn live.
QString SceneBrowserModel::previewForm() const {
    return previewed_ && source_.catalogScene(*previewed_) ? QStringLiteral("catalog") : QStringLiteral("live");
}

// A previewed scene gets a fixed 16:9 frame. The live preview takes the shape of the desktop's
// screen, or 1.6 while that is unknown.
double SceneBrowserModel::previewAspect() const {
    if (previewed_)
        return 16.0 / 9.0;
    return source_.displayAspect().value_or(1.6);
}

QString SceneBrowserModel::downloadError() const {
    const auto error = source_.downloadError();
    return error ? q(*error) : QString();
}

// An empty string stands for no share in progress.
QString SceneBrowserModel::shareFormat() const {
    const auto format = source_.shareFormat();
    return format ? q(rawValue(*format)) : QString();
}

QString SceneBrowserModel::text(const QString &key) const {
    return localized(key.toStdString(), source_.language());
}

QString SceneBrowserModel::countText(const QString &key, int count) const {
    return text(key).arg(locale(source_.language()).toString(count));
}

// Puts a scene on view and asks the source to switch to it. A scene that cannot be selected
// changes nothing, not even its new mark.
void SceneBrowserModel::selectScene(const QString &sceneId, bool redownload) {
    const SceneId id = sceneId.toStdString();
    if (!source_.canSelect(id))
        return;
    source_.setBrowsedBundle(std::nullopt);
    source_.markSceneSeen(id);
    // A scene that is ready to show needs no preview, as it is about to become the theme. One that
    // must be downloaded or waits for a restart stays previewed so that its progress is visible,
    // provided the catalog lists it.
    if (!redownload && !source_.needsDownload(id) && !source_.isPendingUpdate(id))
        previewed_.reset();
    else
        previewed_ = source_.catalogScene(id) ? std::optional<SceneId>(id) : std::nullopt;
    // Clearing the bundle above may already have caused a redraw with the old previewed_, so the
    // rows are rebuilt here. The switch comes last, and whatever the source signals from it meets
    // finished state.
    update();
    source_.switchScene(id, redownload);
}

void SceneBrowserModel::browseFreeBundle() {
    // Cleared before the source is told, so a redraw caused by its signal does not see the old
    // preview. The update() at the end covers a source that stays silent because the bundle was
    // already selected.
    previewed_.reset();
    source_.setBrowsedBundle(BundleSelection::builtIn());
    update();
}

void SceneBrowserModel::browseCatalogBundle(const QString &bundleId) {
    previewed_.reset();
    source_.setBrowsedBundle(BundleSelection::catalogBundle(bundleId.toStdString()));
    update();
}

void SceneBrowserModel::startBundleDownload(const QString &bundleId) {
    source_.downloadAllScenes(bundleId.toStdString());
}

void SceneBrowserModel::openSettings() {
    // The callback may be empty, and the request is then ignored.
    if (openSettings_)
        openSettings_(SettingsPage::General);
}

void SceneBrowserModel::dismissAlert() { source_.setDownloadError(std::nullopt); }

void SceneBrowserModel::dismissShareSheet() {
    // Any dismissal resets the export once, also when the format was already cleared elsewhere.
    source_.setShareFormat(std::nullopt);
    source_.resetExporter();
}

// Text that names no export format is ignored and leaves the current share as it is.
void SceneBrowserModel::share(const QString &format) {
    if (const auto value = exportFormat(format.toStdString()))
        source_.setShareFormat(*value);
}

// Searches only the current theme's controls, so an id that belongs to another scene finds nothing
// and its callers do nothing.
std::optional<SceneControl> SceneBrowserModel::control(const QString &controlId) const {
    for (const SceneControl &control : source_.sceneControls(source_.theme()))
        if (q(control.id) == controlId)
            return control;
    return std::nullopt;
}

// The stored value wins over the control's initial one, and either passes through snapped() before
// use.
double SceneBrowserModel::currentValue(const SceneControl &control) const {
    const auto stored = source_.storedValues(source_.theme());
    const auto found = stored.find(control.id);
    return control.snapped(found != stored.end() ? found->second : control.initial);
}

void SceneBrowserModel::setControlValue(const QString &controlId, double value) {
    if (const auto found = control(controlId))
        source_.setValue(value, *found);
}

// Steps count from the value now in effect, and negative ones go down: at 0.5 with a step of 0.1,
// -2 asks for 0.3. The sum is handed on without a range check here.
void SceneBrowserModel::stepControl(const QString &controlId, int steps) {
    if (const auto found = control(controlId))
        source_.setValue(currentValue(*found) + steps * found->step, *found);
}

// Repeated calls with the same value are dropped, so starts and stops reach the source in strict
// alternation. The flag also tells the destructor whether a stop is still due.
void SceneBrowserModel::setLivePreviewShown(bool shown) {
    if (shown == livePreviewShown_)
        return;
    livePreviewShown_ = shown;
    if (shown)
        source_.startPreview();
    else
        source_.stopPreview();
}

} // namespace veltrane
