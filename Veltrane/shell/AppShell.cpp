/*
 * Runs the program's windows and tray item from launch to quit. Launch first decides whether the
 * desktop set-up must be shown; once access is settled, startRunning() creates the tray item and
 * starts the model, and until then the browser and settings refuse to open. Requests to open a
 * window first bring forward whatever blocks it. Closing a window drops its content, re-checks
 * whether the program still needs its taskbar entry, and schedules a delayed memory release. The
 * export sheet follows the model's share format: setting it opens the sheet, clearing it closes
 * it.
 */
#include "Veltrane/shell/AppShell.hpp"

#include "Veltrane/shell/DesktopSetupModel.hpp"
#include "Veltrane/shell/NoticePopover.hpp"
#include "Veltrane/shell/ShellImage.hpp"
#include "Veltrane/shell/ShellWindow.hpp"
#include "Veltrane/shell/StatusItem.hpp"
#include "Veltrane/app/Veltrane.hpp"
#include "Veltrane/shell/ApplicationSheetSource.hpp"
#include "Veltrane/export/ExportSession.hpp"
#include "Veltrane/export/ExportSheetModel.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "Veltrane/host/SceneView.hpp"
#include "platform/log/Log.hpp"
#include "Veltrane/model/Localized.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/sharing/SavePanel.hpp"
#include "platform/system/MemoryRelease.hpp"

#include <QCursor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTimer>
#include <QWindow>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <cmath>
#include <mutex>
#include <sstream>

namespace veltrane {
namespace {

constexpr int setupWidth = 768, setupHeight = 430, textColumnWidth = 324;
constexpr int browserWidth = 1056, browserHeight = 800, browserMinWidth = 750, browserMinHeight = 550;
constexpr int settingsWidth = 486, settingsHeight = 242;
// The stored browser frame is found under this text, so changing it loses the frame users already
// have.
constexpr const char *browserFrameKey = "Veltrane Scene Browser";

// A resource that cannot be opened gives an empty array, not an error.
QByteArray resource(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `name` is pasted into the QML text unescaped, so it must hold no quotes or backslashes.
QByteArray minimalRoot(const char *name) {
    return QByteArray("import QtQuick\nRectangle { objectName: \"") + name + "\"; color: \"#ececec\" }\n";
}

} // namespace

// The callbacks keep references to `model` and `finder`, so both must outlive the services and the
// shell that holds them.
ShellServices ShellServices::system(Veltrane &model, FinderGeometry &finder) {
    ShellServices services;
    services.finderAccess = [&finder](bool prompt) { return finder.access(prompt); };
    services.activeScreen = &AppShell::systemActiveScreen;
    ScenePlugins *plugins = &ScenePlugins::shared();
    services.makePreview = [plugins](double width, double height) {
        return makeOnboardingPreview(width, height, *plugins);
    };
    services.modalWindow = [] { return QGuiApplication::modalWindow(); };
    Veltrane *app = &model;
    // A pending save can exist before its panel does, so both are tested.
    services.savePanelOpen = [app] {
        const auto &pending = app->exporter().pendingSave();
        return pending && pending->panel;
    };
    services.bringSavePanelForward = [app] {
        if (const auto &pending = app->exporter().pendingSave(); pending && pending->panel)
            pending->panel->bringToFront();
    };
    services.purgeStaleExports = [] { ExportSession::purgeStaleExports(); };
    services.terminate = [] { QCoreApplication::quit(); };
    services.openLoginItemsSettings = [] {};
    services.defaults = UserDefaults::standard();
    return services;
}

AppShell::AppShell(Veltrane &model, ShellServices services, QObject *parent)
    : QObject(parent), model_(model), services_(std::move(services)), engine_(std::make_unique<QQmlEngine>()) {
    registerShellQmlTypes();
    engine_->addImportPath(QStringLiteral("qrc:/")); // QML modules linked into the program
    noticePopover_ = std::make_unique<NoticePopover>(*this);
    connect(&model_, &Veltrane::shareFormatChanged, this, &AppShell::shareFormatChanged);
}

// The order matters. The browser frame is saved while the window still exists, and the exporter's
// callback is cleared because the model outlives this object. The sheet and windows then go before
// engine_, which as a member is destroyed after this body.
AppShell::~AppShell() {
    if (browser_)
        saveBrowserFrame();
    model_.exporter().onSavePanelDismissed = nullptr;
    dropExportSheet(); // before the engine that built its view
    // Windows go before the engine that built their content.
    item_.reset();
    noticePopover_.reset();
    desktopSetup_.reset();
    browser_.reset();
    preferencesWindow_.reset();
}

void AppShell::launch() {
    if (services_.configureCrashReporting)
        services_.configureCrashReporting();
#if QT_CONFIG(sessionmanager)
    // The session must not start Veltrane again on its own; opening at login is the autostart item's job.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [](QSessionManager &manager) { manager.setRestartHint(QSessionManager::RestartNever); });
#endif
    installMainMenu();
    // The decision waits for the event loop, so launch() returns before any window is built; the
    // weak pointer covers a shell destroyed in between.
    QTimer::singleShot(0, this, [self = QPointer(this)] {
        if (self)
            self->decideSetup();
    });
}

// Shows the set-up unless it was completed and adaptation is on. In that case the current access
// is asked for, and the set-up returns only when consent is missing or was denied.
QCoro::Task<> AppShell::decideSetup() {
    QPointer<AppShell> self(this);
    const Preferences &preferences = model_.preferences();
    if (!(preferences.desktopIconSetupComplete && preferences.adaptation)) {
        co_await showDesktopSetup(FinderAccess::needsConsent);
        co_return;
    }
    // False means no prompt: a normal start must not raise a permission question by itself.
    const FinderAccess access = co_await services_.finderAccess(false);
    if (!self)
        co_return;
    switch (access) {
    case FinderAccess::needsConsent:
    case FinderAccess::denied:
        co_await showDesktopSetup(access);
        break;
    case FinderAccess::granted:
    case FinderAccess::unavailable:
        // Unavailable access does not hold up the start. The browser opens by itself only when the
        // current scene is not available, so that the user can choose another.
        finishLaunching(!model_.currentSceneAvailable());
        break;
    }
}

void AppShell::installMainMenu() {
    const AppLanguage language = model_.preferences().language;
    mainMenu_ = {
        {localized(QT_TRANSLATE_NOOP("Veltrane", "Settings…"), language), QStringLiteral("Ctrl+,"),
         [this] { showSettings(); }},
        {localized(QT_TRANSLATE_NOOP("Veltrane", "Close"), language), QStringLiteral("Ctrl+W"),
         [this] { closeWindow(); }},
        {localized(QT_TRANSLATE_NOOP("Veltrane", "Quit Veltrane"), language), QStringLiteral("Ctrl+Q"),
         [this] { terminate(); }},
    };
}

// A QShortcut owned by a QWindow never fires in a QApplication (its context is matched against widgets
// only), so the shell windows' key presses are read here before their content sees them.
bool AppShell::eventFilter(QObject *watched, QEvent *event) {
    // The filter is installed on shell windows, so sheets and other windows do not react to these
    // shortcuts.
    if (event->type() != QEvent::KeyPress || !qobject_cast<ShellWindow *>(watched))
        return QObject::eventFilter(watched, event);
    const auto *press = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(press->keyCombination());
    for (const MenuEntry &entry : mainMenu_) {
        if (QKeySequence(entry.shortcut) == pressed) {
            // One turn later: the action may close the window whose event this is.
            QMetaObject::invokeMethod(this, [action = entry.action] { action(); }, Qt::QueuedConnection);
            // Returning true consumes the press, so the window's content does not handle the same
            // shortcut again.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The window has no owner yet: the caller must put it in a unique_ptr. Its close callback holds
// the shell weakly, since a window may be deleted later than the shell that made it.
ShellWindow *AppShell::makeWindow(const QString &title) {
    auto *window = new ShellWindow(engine_.get(), title);
    window->onClose = [self = QPointer(this)](ShellWindow *closing) {
        if (self)
            self->windowWillClose(closing);
    };
    window->installEventFilter(this);
    return window;
}

// Builds the set-up window in a local pointer, and desktopSetup_ is set only after the preview has
// been awaited. Until then nothing is shown and the shell does not count the set-up as open.
QCoro::Task<> AppShell::showDesktopSetup(FinderAccess access) {
    QPointer<AppShell> self(this);
    const std::optional<QRect> screen = services_.activeScreen();
    const QSize content = screen ? QSize(std::min(setupWidth, screen->width()), std::min(setupHeight, screen->height()))
                                 : QSize(setupWidth, setupHeight);
    const AppLanguage language = model_.preferences().language;
    noteWindowOpening();
    auto window = std::unique_ptr<ShellWindow>(makeWindow(localized(QT_TRANSLATE_NOOP("Veltrane", "Set Up Your Desktop"), language)));
    window->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setContentSize(content);
    centerWindow(window.get(), screen);
    // Centring may have shrunk the window to fit the screen, so the size is read back here. The
    // preview is rendered for it, less the text column: at full size 768 - 324 = 444 wide.
    const QSize taken = window->size();

    std::optional<QImage> still;
    if (services_.makePreview) {
        auto preview = co_await services_.makePreview(taken.width() - textColumnWidth, taken.height());
        if (preview)
            still = std::move(preview->image);
    }
    // The shell may have been destroyed during the await; no member may be touched before this
    // test.
    if (!self)
        co_return;

    auto *setupModel = new DesktopSetupModel([self] { return requestAccessOf(self); }, std::move(still), access,
                                             language, window.get());
    // With setupModel as the context, Qt drops this connection when the model is destroyed, so the
    // captured pointer is not used afterwards.
    connect(&model_, &Veltrane::preferencesChanged, setupModel,
            [this, setupModel] { setupModel->setLanguage(model_.preferences().language); });
    window->setContent(resource(QStringLiteral(":/Veltrane/Shell/DesktopSetupView.qml")),
                       {{QStringLiteral("model"), QVariant::fromValue<QObject *>(setupModel)}});
    // Sets the measured size again after the content is loaded, so that the view matches the still
    // made for it.
    window->setContentSize(taken);
    centerWindow(window.get(), screen);
    desktopSetup_ = std::move(window);
    bringToFront(desktopSetup_.get());
}

// Static, with the shell passed weakly: the set-up model can call it after the shell has gone and
// then gets `unavailable`.
QCoro::Task<FinderAccess> AppShell::requestAccessOf(QPointer<AppShell> shell) {
    if (!shell)
        co_return FinderAccess::unavailable;
    co_return co_await shell->requestAccess();
}

// Asks with a prompt. Any answer but granted goes back to the set-up view and leaves its window
// open; granted closes the set-up, starts the shell and opens the browser.
QCoro::Task<FinderAccess> AppShell::requestAccess() {
    QPointer<AppShell> self(this);
    const FinderAccess answer = co_await services_.finderAccess(true);
    if (!self)
        co_return FinderAccess::unavailable;
    if (answer != FinderAccess::granted)
        co_return answer;
    model_.completeDesktopSetup();
    if (desktopSetup_) {
        // Taken out of the shell first, so that its close does not end the application.
        std::unique_ptr<ShellWindow> window = std::move(desktopSetup_);
        window->onClose = nullptr;
        window->close();
        // The request came from the model inside this window, so deleting it at once would destroy
        // objects that are still in use.
        release(window);
        releaseMemorySoon(); // the set-up's preview still and its window
    }
    startRunning(true);
    co_return FinderAccess::granted;
}

// Empties the pointer at once, so tests such as anyWindowOpen() see the window as gone, while the
// object itself lives until the event loop deletes it.
void AppShell::release(std::unique_ptr<ShellWindow> &window) {
    if (window)
        window.release()->deleteLater();
}

void AppShell::releaseMemorySoon() {
    // Merges calls that come close together, since only the newest number passes the test in the
    // timer. Closing two windows 400 ms apart makes requests 1 and 2: at 1000 ms the first finds 2
    // and returns, and the second does the work at 1400 ms.
    const std::uint64_t request = ++releaseRequests_;
    QTimer::singleShot(1000, Qt::PreciseTimer, this, [this, request] {
        if (request != releaseRequests_)
            return;
        // Garbage goes first, so components held only by dead objects can count as unused when the
        // cache is trimmed.
        engine_->collectGarbage();
        engine_->trimComponentCache();
        // The font cache keeps every font a window's text opened (FreeType faces, HarfBuzz tables, glyph
        // metrics; a CJK fallback's alone is megabytes) for as long as the thread lives; the desktop
        // draws no text. Once no window is left it goes: text still shown keeps its own fonts, and the
        // next text drawn opens what it needs again.
        if (!anyWindowOpen())
            QFont::cleanup();
        model_.releaseSpareRenderMemory();
        releaseFreedMemory();
        // The driver frees the pipelines of the scenes that went (the browser's preview, an export's)
        // only at its next submission: their memory is returned once it has, on the queue's waiter
        // thread (the allocator's trim is safe on any thread and touches no state of ours).
        SceneGPU::afterDriverReleases(releaseFreedMemory);
        // The baseline is kept while a window is open and cleared once used, so the next first
        // window records a new one.
        if (filePagesBefore_ && !anyWindowOpen()) {
            MappedFilePages::releaseSince(*filePagesBefore_);
            filePagesBefore_.reset();
        }
    });
}

// Must be called before the window is created. Only the first window records the mapped pages;
// later ones keep that baseline, so the release covers everything since no window was open.
void AppShell::noteWindowOpening() {
    if (!filePagesBefore_ && !anyWindowOpen())
        filePagesBefore_ = MappedFilePages::current();
}

// The browser window object survives its close, so its content tells whether it is open; the
// settings and set-up pointers are emptied instead.
bool AppShell::anyWindowOpen() const {
    return desktopSetup_ || (browser_ && browser_->hasContent()) || preferencesWindow_ || exportSheet_;
}

void AppShell::finishLaunching(bool openBrowser) { startRunning(openBrowser); }

// started_ is set before anything else because openBrowserWindow() returns early without it. The
// tray item exists before the model starts, and the browser comes last, when the model is running.
void AppShell::startRunning(bool openBrowser) {
    started_ = true;
    item_ = std::make_unique<StatusItem>(*this, services_.trayItem);
    if (services_.startUpdater)
        services_.startUpdater();
    // A closed save panel may have been the last thing keeping the taskbar entry.
    model_.exporter().onSavePanelDismissed = [self = QPointer(this)] {
        if (self)
            self->updateActivationPolicy();
    };
    if (services_.purgeStaleExports)
        services_.purgeStaleExports();
    model_.start();
    if (openBrowser)
        openBrowserWindow();
}

bool AppShell::hasSheet(QWindow *owner) const { return sheetOf(owner) != nullptr; }

// Returns true when something else must be dealt with first, having brought it forward. The order
// is a modal window, then the set-up, then an open save panel; callers then give up their own
// request.
bool AppShell::bringBlockingWindowForward() {
    if (QWindow *modal = services_.modalWindow ? services_.modalWindow() : nullptr)
        bringToFront(modal);
    else if (desktopSetup_)
        bringToFront(desktopSetup_.get());
    else if (services_.savePanelOpen && services_.savePanelOpen())
        services_.bringSavePanelForward();
    else
        return false;
    return true;
}

// Covers three cases: a closed browser gets new content in its old window, a first opening creates
// the window, and an open one is just brought forward.
void AppShell::openBrowserWindow() {
    if (bringBlockingWindowForward())
        return;
    if (!started_)
        return;
    noteWindowOpening();
    const std::optional<QRect> screen = services_.activeScreen();
    if (browser_ && !browser_->hasContent()) {
        // Read before the content is built and applied after it, so loading the content cannot
        // change the size the user left.
        const QRect frame = browser_->lastFrame();
        buildBrowserContent();
        browser_->setGeometry(frame);
        centerWindow(browser_.get(), screen);
    } else if (!browser_) {
        const QSize content = screen ? QSize(std::min(screen->width(), browserWidth), std::min(screen->height(), browserHeight))
                                     : QSize(browserWidth, browserHeight);
        browser_.reset(makeWindow(QStringLiteral("Veltrane")));
        // centerWindow() may still ask for less than this on a screen smaller than the minimum.
        browser_->setMinimumSize(QSize(browserMinWidth, browserMinHeight));
        buildBrowserContent();
        browser_->setContentSize(content);
        if (services_.defaults) {
            // The text is "x y width height", as saveBrowserFrame() writes it, for example "100 80
            // 1056 800". A missing key reads as empty text, the extraction fails and the default
            // size stays.
            std::istringstream saved(services_.defaults->string(browserFrameKey).value_or(""));
            int x = 0, y = 0, width = 0, height = 0;
            if (saved >> x >> y >> width >> height && width > 0 && height > 0)
                browser_->setGeometry(x, y, width, height);
        }
        // Centring replaces the saved position whenever a screen is known, so the saved frame
        // mainly supplies the size.
        centerWindow(browser_.get(), screen);
    }
    bringToFront(browser_.get());
}

void AppShell::buildBrowserContent() {
    QObject *viewModel = services_.makeBrowserModel ? services_.makeBrowserModel(*this) : nullptr;
    QVariantMap properties;
    if (viewModel)
        properties.insert(QStringLiteral("model"), QVariant::fromValue(viewModel));
    browser_->setContent(services_.browserRoot, properties, minimalRoot("SceneBrowserView"), viewModel);
}

// Uses lastFrame(), and the field order must match the reading order in openBrowserWindow().
void AppShell::saveBrowserFrame() const {
    if (!services_.defaults || !browser_)
        return;
    const QRect frame = browser_->lastFrame();
    std::ostringstream text;
    text << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height();
    services_.defaults->setString(browserFrameKey, text.str());
}

// Sheets are checked before started_ and before the settings window itself: a sheet on either
// window takes the request, because its owner cannot be used until it closes.
void AppShell::openSettingsWindow(SettingsPage page) {
    if (bringBlockingWindowForward())
        return;
    if (QWindow *sheet = sheetOf(preferencesWindow_.get()))
        return bringToFront(sheet);
    if (QWindow *sheet = sheetOf(browser_.get()))
        return bringToFront(sheet);
    if (!started_)
        return;
    // Asking for General leaves an open window on the page it shows. Another page replaces the
    // content in the same window.
    if (preferencesWindow_ && page == SettingsPage::General)
        return bringToFront(preferencesWindow_.get());
    const bool made = !preferencesWindow_;
    noteWindowOpening();
    if (made) {
        preferencesWindow_.reset(makeWindow(localized(QT_TRANSLATE_NOOP("Veltrane", "Veltrane Settings"),
                                                      model_.preferences().language)));
        preferencesWindow_->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    }
    buildSettingsContent(page);
    // Size and position are set only for a new window, so switching pages does not move one the
    // user has placed.
    if (made) {
        preferencesWindow_->setContentSize(QSize(settingsWidth, settingsHeight));
        centerWindow(preferencesWindow_.get());
    }
    bringToFront(preferencesWindow_.get());
}

void AppShell::buildSettingsContent(SettingsPage page) {
    settingsPage_ = page;
    QObject *viewModel = services_.makeSettingsModel ? services_.makeSettingsModel(*this, page) : nullptr;
    QVariantMap properties;
    if (viewModel)
        properties.insert(QStringLiteral("model"), QVariant::fromValue(viewModel));
    preferencesWindow_->setContent(services_.settingsRoot, properties, minimalRoot("AppSettingsView"), viewModel);
}

// Favours the browser: settings come forward only when they are visible and the browser is not.
// With neither or both shown, the browser is opened or raised.
void AppShell::reopen() {
    const bool settingsShown = preferencesWindow_ && preferencesWindow_->isVisible();
    const bool browserShown = browser_ && browser_->isVisible();
    if (settingsShown && !browserShown)
        openSettingsWindow(SettingsPage::General);
    else
        openBrowserWindow();
}

void AppShell::setRegular(bool regular) {
    if (regular_ == regular)
        return;
    regular_ = regular;
    emit regularChanged();
}

// The one way windows are shown here. It makes the program regular before showing the window;
// updateActivationPolicy() undoes that once nothing is left open.
void AppShell::bringToFront(QWindow *window) {
    if (!window)
        return;
    setRegular(true);
    // Clears just the minimized flag, so a maximized window comes back maximized.
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

// Only ever turns the regular state off, and only when no shell window, modal window or save panel
// remains. It is therefore harmless to call after any close.
void AppShell::updateActivationPolicy() {
    if (desktopSetup_ || (browser_ && browser_->hasContent()) || preferencesWindow_)
        return;
    if (services_.modalWindow && services_.modalWindow())
        return;
    if (services_.savePanelOpen && services_.savePanelOpen())
        return;
    setRegular(false);
}

// Called while the window is still handling its close, so the settings window is released for
// later deletion and the policy check waits one turn.
void AppShell::windowWillClose(ShellWindow *window) {
    auto afterClose = [self = QPointer(this)] {
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->updateActivationPolicy();
        });
    };
    if (window == desktopSetup_.get()) {
        // Closing the set-up by hand quits, because the shell has not been started and has no tray
        // item to return to.
        terminate();
    } else if (window == preferencesWindow_.get()) {
        release(preferencesWindow_);
        afterClose();
        releaseMemorySoon();
    } else if (window == browser_.get()) {
        // The frame is saved and the export and preview are stopped before the content goes.
        // Clearing the share format also closes an open export sheet through shareFormatChanged().
        saveBrowserFrame();
        model_.exporter().reset();
        if (model_.shareFormat())
            model_.setShareFormat(std::nullopt);
        model_.stopPreview();
        // The window object stays, empty, so the next opening can reuse it and its last frame.
        browser_->dropContent();
        afterClose();
        releaseMemorySoon();
    }
}

// Closes the focused window only if it is one of the shell's three; a focused sheet or panel
// matches none and nothing happens.
void AppShell::closeWindow() {
    QWindow *focused = QGuiApplication::focusWindow();
    for (ShellWindow *window : {desktopSetup_.get(), browser_.get(), preferencesWindow_.get()})
        if (window && window == focused)
            return void(window->close());
}

// Ties a sheet to its owner for sheetOf() and makes it modal to that window. Pairs with a null
// side are removed here, so the list does not grow with each sheet shown.
void AppShell::registerSheet(QWindow *sheet, QWindow *owner) {
    std::erase_if(sheets_, [](const auto &pair) { return !pair.first || !pair.second; });
    sheets_.emplace_back(owner, sheet);
    // Must come before place(), which finds the screen through the transient parent.
    sheet->setTransientParent(owner);
    sheet->setModality(Qt::WindowModal);
    // Placed again whenever its size settles (a sheet often learns its size from its content).
    const auto place = [self = QPointer(this), sheet = QPointer(sheet)] {
        if (self && sheet)
            self->positionSheet(sheet);
    };
    connect(sheet, &QWindow::widthChanged, this, place);
    connect(sheet, &QWindow::heightChanged, this, place);
    place();
}

// Follows changes of the share format. A new sheet also waits for exportSheetView_ to be gone:
// between hiding and teardown exportSheet_ is already null while the old view still exists.
void AppShell::shareFormatChanged() {
    if (!model_.shareFormat()) {
        if (exportSheet_)
            exportSheet_->close();
    } else if (!exportSheet_ && !exportSheetView_ && browser_ && browser_->hasContent()) {
        presentExportSheet();
    }
}

void AppShell::presentExportSheet() {
    // The sheet shows the scene in a SceneView; the browser registers that too, but may not have been built.
    static std::once_flag registered;
    // QML types need registering once per process, not once per sheet or shell.
    std::call_once(registered, [] {
        SceneView::registerQmlType();
        ExportSheetModel::registerQmlTypes();
    });

    // Requires a share format to be set; shareFormatChanged() checks this before calling.
    const ExportFormat format = *model_.shareFormat();
    auto *dialog = new QQuickWindow;
    dialog->setFlags(Qt::Dialog);
    // The sheet's own title, not the menu label that opened it.
    dialog->setTitle(localized(format == ExportFormat::mp4 ? QT_TRANSLATE_NOOP("Veltrane", "Share an Animation")
                                                           : QT_TRANSLATE_NOOP("Veltrane", "Share an Image"),
                               model_.preferences().language));
    // The dialog is the parent of the model, so deleting the dialog frees it on both the failure
    // path and the normal one.
    auto *sheet = new ExportSheetModel(new ApplicationSheetSource(model_, dialog), format, dialog);
    QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/Veltrane/Export/ExportSheet.qml")));
    // `sheet` is given as an initial property so that it is set before the view's bindings are
    // first evaluated.
    QObject *made = component.isReady() ? component.createWithInitialProperties(
                                              {{QStringLiteral("sheet"), QVariant::fromValue(sheet)}})
                                        : nullptr;
    auto *view = qobject_cast<QQuickItem *>(made);
    if (!view) {
        log("shell", "The export sheet did not load: " + component.errorString().toStdString());
        // `made` may be an object that is not an item, or null, and deleting null does nothing.
        // Clearing the format lets the same choice count as a change next time; exportSheet_ is
        // still unset, so the resulting signal finds nothing to close.
        delete made;
        delete dialog;
        model_.setShareFormat(std::nullopt);
        model_.exporter().reset();
        return;
    }
    // The first call sets ownership, which dropExportSheet() uses to find the dialog; the second
    // makes the item appear in the window. Neither implies the other.
    view->setParent(dialog);
    view->setParentItem(dialog->contentItem());
    exportSheet_ = dialog;
    exportSheetView_ = view;

    // Rounds the height up so that a fractional one is not cut off: 412.3 becomes 413.
    const auto fit = [dialog, view] { dialog->resize(int(view->width()), int(std::ceil(view->implicitHeight()))); };
    fit();
    connect(view, &QQuickItem::implicitHeightChanged, dialog, fit);
    connect(view, SIGNAL(dismissed()), dialog, SLOT(close()));
    // Torn down a turn later: the close may come from inside the view (its Cancel or Done).
    connect(dialog, &QWindow::visibleChanged, this, [this, dialog](bool visible) {
        // Hiding is the signal that the sheet is finished. The pointer test ignores a dialog that
        // is no longer the current one, so teardown is not queued twice.
        if (visible || exportSheet_ != dialog)
            return;
        exportSheet_ = nullptr;
        QTimer::singleShot(0, this, &AppShell::endExportSheet);
    });
    // Registered after the first fit, so it is placed at its real size, and before it is shown, so
    // that it opens as a modal sheet.
    registerSheet(dialog, browser_.get());
    bringToFront(dialog);
}

// Returns false when there is no sheet left, which keeps endExportSheet() from resetting things
// twice. The dialog is fetched before the view is deleted, and the view goes first because it is
// bound to the model the dialog owns.
bool AppShell::dropExportSheet() {
    QQuickItem *view = exportSheetView_;
    if (!view)
        return false;
    QObject *dialog = view->parent(); // owns the sheet's model
    delete view;
    delete dialog;
    return true;
}

// Tears the sheet down before clearing the format, so shareFormatChanged() finds no sheet to
// close.
void AppShell::endExportSheet() {
    if (!dropExportSheet())
        return;
    model_.setShareFormat(std::nullopt);
    model_.exporter().reset();
    releaseMemorySoon();
}

// Closed sheets can stay in the list until the next registration, so visibility is tested too.
QWindow *AppShell::sheetOf(QWindow *owner) const {
    if (!owner)
        return nullptr;
    for (const auto &[from, sheet] : sheets_)
        if (from == owner && sheet && sheet->isVisible())
            return sheet;
    return nullptr;
}

// Centres a sheet in the usable screen area, rounding down. A 401 by 300 sheet in a 1920 by 1055
// area starting at (0, 25) goes to x 759.5, so 759, and y 402.5, so 402. No area or an empty size
// gives nothing.
std::optional<QPoint> AppShell::sheetOrigin(QSize size, std::optional<QRect> visible) {
    if (!visible || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    return QPoint(int(std::floor(visible->x() + (visible->width() - size.width()) / 2.0)),
                  int(std::floor(visible->y() + (visible->height() - size.height()) / 2.0)));
}

// Centres on the owner's screen, not on the owner itself; without an owner or a screen the sheet
// stays where it is.
void AppShell::positionSheet(QWindow *sheet) const {
    QWindow *owner = sheet->transientParent();
    const auto visible = owner && owner->screen() ? std::optional(owner->screen()->availableGeometry()) : std::nullopt;
    if (const auto origin = sheetOrigin(sheet->size(), visible))
        sheet->setPosition(*origin);
}

void AppShell::togglePause() { model_.togglePause(); }

// While approval is pending, a toggle changes nothing and only asks for the system's login
// settings. Otherwise the state is flipped.
void AppShell::toggleLogin() {
    if (model_.loginStatus() == LoginItemStatus::requiresApproval) {
        if (services_.openLoginItemsSettings)
            services_.openLoginItemsSettings();
        return;
    }
    model_.setOpenAtLogin(model_.loginStatus() != LoginItemStatus::enabled);
    // The status is read again because the change may have needed approval or failed; the browser
    // is then opened to bring that to the user's attention.
    if (model_.loginStatus() == LoginItemStatus::requiresApproval || model_.loginFailed())
        openBrowserWindow();
}

void AppShell::retryWallpaper() { model_.retryWallpaper(); }

void AppShell::checkForUpdates() {
    if (services_.hasUpdater && services_.hasUpdater() && services_.checkForUpdates)
        services_.checkForUpdates();
}

void AppShell::terminate() {
    if (services_.terminate)
        services_.terminate();
}

// True while a window or sheet needs an answer from the user; an ordinary open browser or settings
// window does not count.
bool AppShell::busyForNotices() const {
    return desktopSetup_ || (services_.modalWindow && services_.modalWindow()) || hasSheet(browser_.get()) ||
           hasSheet(preferencesWindow_.get()) || (services_.savePanelOpen && services_.savePanelOpen());
}

// A presentNotice service replaces the whole method. Otherwise the notice appears at the tray
// icon, so nothing happens before the item exists.
void AppShell::presentNotice(bool automatic) {
    if (services_.presentNotice)
        return services_.presentNotice(automatic);
    if (!item_ || !services_.notice)
        return;
    const std::optional<UpdateNotice> notice = services_.notice();
    if (!notice)
        return;
    // Only automatic notices give way to a busy shell; one the user asked for is shown regardless.
    if (automatic && busyForNotices())
        return;
    // Closes an earlier notice first, since the one popover is reused. The callbacks check the
    // shell again because the user may answer much later.
    noticePopover_->close();
    QPointer<AppShell> self(this);
    noticePopover_->show(*notice, item_->iconGeometry(),
                         [self] { if (self && self->services_.replyToNotice) self->services_.replyToNotice(false); },
                         [self] { if (self && self->services_.replyToNotice) self->services_.replyToNotice(true); },
                         [self] { if (self && self->item_) self->item_->showStatusMenu(); });
}

// Also shrinks a window that is larger than the area. At 1056 by 800 on a 1366 by 768 screen at
// (0, 0) the height becomes 768, x is 683 - 528 = 155 and y is 0. Without a known screen the
// window is left as it is.
void AppShell::centerWindow(QWindow *window, std::optional<QRect> visible) const {
    if (!visible)
        visible = services_.activeScreen ? services_.activeScreen() : std::nullopt;
    if (!visible || window->width() <= 0 || window->height() <= 0)
        return;
    const int width = std::min(visible->width(), window->width());
    const int height = std::min(visible->height(), window->height());
    const double middleX = visible->x() + visible->width() / 2.0, middleY = visible->y() + visible->height() / 2.0;
    window->setGeometry(int(std::floor(middleX - width / 2.0)), int(std::floor(middleY - height / 2.0)), width, height);
}

std::optional<QRect> AppShell::systemActiveScreen() {
    if (QScreen *screen = activeScreen())
        return screen->availableGeometry();
    return std::nullopt;
}

} // namespace veltrane
