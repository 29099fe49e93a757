#pragma once
// The application shell: launch (the choice between the desktop set-up window and a normal start), the
// main-menu shortcuts, the three windows (set-up, scene browser, settings) with the rules for which comes
// forward, the taskbar state, sheets, the tray item and the notice popover. One instance, made by main()
// with the application object and kept for the process. Main thread only.
//
// The shell is *launched* (shortcuts only), then *in set-up* (the set-up window is open) or *running*
// (`started`: tray item, updater, application object started); running is never left. Callbacks handed to
// views and other objects hold the shell weakly.

#include "Veltrane/shell/OnboardingPreview.hpp"
#include "Veltrane/desktop/FinderGeometry.hpp"
#include "Veltrane/model/SettingsPage.hpp"
#include "platform/bundle/UserDefaults.hpp"
#include "platform/system/MemoryRelease.hpp"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QQmlEngine;
class QWindow;

namespace veltrane {

class AppShell;
class ShellWindow;
class StatusItem;
class NoticePopover;
class Veltrane;

// An application update waiting for the user's choice, as the notice popover shows it.
struct UpdateNotice {
    QString version;
    QString notes;
};

// What the shell works with besides the application object. `system()` gives the real ones; tests
// replace single members.
struct ShellServices {
    // The Finder's answer to the automation-permission question; with `prompt` the user may be asked.
    std::function<QCoro::Task<FinderAccess>(bool prompt)> finderAccess;
    // The visible frame of the screen new windows go to (key window's, else under the pointer, else the
    // primary screen); none without a screen.
    std::function<std::optional<QRect>()> activeScreen;
    // The set-up window's still for a pane of this size in points.
    std::function<QCoro::Task<std::optional<OnboardingPreview>>(double width, double height)> makePreview;
    // The application-modal window, if one is open.
    std::function<QWindow *()> modalWindow;
    // The export's save panel: whether one is open, and bringing it forward.
    std::function<bool()> savePanelOpen;
    std::function<void()> bringSavePanelForward;
    std::function<void()> purgeStaleExports;
    // Ends the event loop.
    std::function<void()> terminate;
    // The desktop's settings for applications started at login.
    std::function<void()> openLoginItemsSettings;
    // Where the browser's frame is kept.
    std::optional<UserDefaults> defaults;
    // Make a real tray item (tests of the window rules leave it out).
    bool trayItem = true;
    // The view models of the browser's and the settings window's roots, made afresh for each content and
    // dropped with it; empty: the roots get none.
    std::function<QObject *(AppShell &shell)> makeBrowserModel;
    std::function<QObject *(AppShell &shell, SettingsPage page)> makeSettingsModel;
    // The QML of the browser's and the settings window's roots; each falls back to a minimal root.
    QByteArray browserRoot = "import Veltrane.Views\nSceneBrowserView {}\n";
    QByteArray settingsRoot = "import Veltrane.Views\nAppSettingsView {}\n";

    // Some catalog scene has not been seen yet; empty: the application object's catalog says.
    std::function<bool()> newScenes;

    // Crash reports and updates: empty until those parts are wired in.
    std::function<void()> configureCrashReporting;
    std::function<void()> startUpdater;
    std::function<std::optional<UpdateNotice>()> notice;
    std::function<bool()> hasUpdater;
    std::function<void()> checkForUpdates;
    // The popover's "Later" (false) and "Update" (true).
    std::function<void(bool install)> replyToNotice;
    // Presents the pending notice under its own rules; empty: the shell's (the set-up window, a modal
    // window, a sheet or the save panel hold back an automatic presentation).
    std::function<void(bool automatic)> presentNotice;

    static ShellServices system(Veltrane &model, FinderGeometry &finder);
};

class AppShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool regular READ regular NOTIFY regularChanged)

public:
    AppShell(Veltrane &model, ShellServices services, QObject *parent = nullptr);
    ~AppShell() override;

    Veltrane &model() const { return model_; }
    const ShellServices &services() const { return services_; }
    QQmlEngine &engine() const { return *engine_; }

    // The start: crash reporting, no session restart, the shortcuts, then (in a later turn) the set-up
    // decision.
    void launch();
    // The set-up decision: the set-up window or a normal start. Public for tests.
    QCoro::Task<> decideSetup();
    QCoro::Task<> showDesktopSetup(FinderAccess access);
    void finishLaunching(bool openBrowser);
    // The set-up window's "Continue": asks with the prompt; granted completes the set-up and starts.
    QCoro::Task<FinderAccess> requestAccess();
    // The same for a shell that may be gone by then: unavailable when it is.
    static QCoro::Task<FinderAccess> requestAccessOf(QPointer<AppShell> shell);

    void openBrowserWindow();
    void openSettingsWindow(SettingsPage page);
    // A second launch (the taskbar's or the menu's "open" again).
    void reopen();
    void bringToFront(QWindow *window);
    void updateActivationPolicy();
    // A shell window is closing.
    void windowWillClose(ShellWindow *window);
    // Ctrl+W: closes the focused shell window.
    void closeWindow();

    // Sheets (window-modal dialogs) over the browser or the settings window: a sheet registered here is
    // made transient and window-modal, placed now and whenever its size changes, and holds back the
    // settings window and automatic notices while it is shown. The caller owns the sheet.
    void registerSheet(QWindow *sheet, QWindow *owner);
    QWindow *sheetOf(QWindow *owner) const;
    // The export sheet over the browser, shown while the application object has a share format.
    QQuickWindow *exportSheet() const { return exportSheet_; }
    // Places a sheet centred on the owner's screen (no screen or a size of zero: left where it is).
    void positionSheet(QWindow *sheet) const;
    // Where a sheet of `size` goes: its top-left corner with the sheet centred on `visible`; none (the
    // system's place) without a screen or while a side is still zero.
    static std::optional<QPoint> sheetOrigin(QSize size, std::optional<QRect> visible);

    // The tray item's actions.
    void showBrowser() { openBrowserWindow(); }
    void showSettings() { openSettingsWindow(SettingsPage::General); }
    void togglePause();
    void toggleLogin();
    void retryWallpaper();
    void checkForUpdates();
    void terminate();
    void presentNotice(bool automatic);
    // Something more important than an update notice is on screen: an application-modal window, the
    // set-up window, a sheet on the browser or the settings window, or the export's save panel.
    bool busyForNotices() const;

    // Centres `window` on `visible` (else the active screen), shrunk to fit; nothing without a screen.
    void centerWindow(QWindow *window, std::optional<QRect> visible = std::nullopt) const;
    static std::optional<QRect> systemActiveScreen();

    bool started() const { return started_; }
    bool regular() const { return regular_; }
    ShellWindow *desktopSetup() const { return desktopSetup_.get(); }
    ShellWindow *browser() const { return browser_.get(); }
    ShellWindow *settingsWindow() const { return preferencesWindow_.get(); }
    StatusItem *statusItem() const { return item_.get(); }
    NoticePopover *noticePopover() const { return noticePopover_.get(); }
    SettingsPage settingsPage() const { return settingsPage_; }

signals:
    void regularChanged();

protected:
    // The main menu's shortcuts in every shell window, whatever item of its content has the focus.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The main menu's entries as built at launch: title, shortcut, action.
    struct MenuEntry {
        QString title;
        QString shortcut;
        std::function<void()> action;
    };

    // An application-modal window, the set-up window or the export's save panel holds back every other
    // window: brings the first of them that is open forward; false when none is.
    bool bringBlockingWindowForward();
    void installMainMenu();
    ShellWindow *makeWindow(const QString &title);
    void buildBrowserContent();
    void buildSettingsContent(SettingsPage page);
    void saveBrowserFrame() const;
    void setRegular(bool regular);
    bool hasSheet(QWindow *owner) const;
    void shareFormatChanged();
    void presentExportSheet();
    // After the export sheet's close: the view, then its model, then the format and the export.
    void endExportSheet();
    // Deletes the sheet's view, then its window with the model; false when there is none.
    bool dropExportSheet();
    void startRunning(bool openBrowser);
    // Lets a closed window go once its close has finished.
    static void release(std::unique_ptr<ShellWindow> &window);
    // Once what a closed window, sheet or set-up held has gone (a second after the last such close): the
    // QML engine's unused components and garbage, the renderers' spare frame buffers, then the allocator's
    // freed pages, back to the system; and once no shell window is left, the pages of libraries and fonts
    // that came in since the first of them opened. Closes in quick succession (the export sheet, then its
    // browser) are released together, after the last.
    void releaseMemorySoon();
    // A shell window (set-up, browser, settings) opens: when none was open, notes the file pages the
    // desktop alone has in memory.
    void noteWindowOpening();
    bool anyWindowOpen() const;

    Veltrane &model_;
    ShellServices services_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<StatusItem> item_;
    std::unique_ptr<NoticePopover> noticePopover_;
    std::unique_ptr<ShellWindow> desktopSetup_;
    std::unique_ptr<ShellWindow> browser_;
    std::unique_ptr<ShellWindow> preferencesWindow_;
    SettingsPage settingsPage_ = SettingsPage::General;
    std::vector<std::pair<QPointer<QWindow>, QPointer<QWindow>>> sheets_; // owner, sheet
    QPointer<QQuickWindow> exportSheet_;
    QPointer<QQuickItem> exportSheetView_;
    std::vector<MenuEntry> mainMenu_;
    bool started_ = false;
    bool regular_ = false;
    std::uint64_t releaseRequests_ = 0; // the release runs for the last request only
    // The file pages in memory before the first of the shell windows now open (or closed since the last
    // release) opened.
    std::optional<MappedFilePages> filePagesBefore_;
};

} // namespace veltrane
