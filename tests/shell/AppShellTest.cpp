// The shell's rules on fakes: the Finder's answers, the screen, the save panel and the modal window are the
// test's; the windows are real Qt Quick windows on the offscreen platform; the application object runs on
// the fakes of AppFixture.

#include "Veltrane/shell/AppShell.hpp"
#include "Veltrane/shell/DesktopSetupModel.hpp"
#include "Veltrane/shell/NoticePopover.hpp"
#include "Veltrane/shell/ShellWindow.hpp"
#include "Veltrane/shell/StatusItem.hpp"
#include "Veltrane/export/ExportFormat.hpp"
#include "Veltrane/export/ExportSession.hpp"
#include "tests/shell/ShellFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QCoro/QCoroSignal>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

namespace veltrane::testing {
namespace {

// The offscreen platform keeps a window's frame (2 points) on its screen, so a window that fills the
// screen's width moves by up to that much.
void expectCentred(QWindow *window, QRect visible) {
    // Centres are compared, not corners, so the check holds for any window size. A 700-point
    // window on a screen starting at x 0 should have its centre at 349; pushed to x 2 by the frame
    // it has 351, just inside the tolerance.
    EXPECT_NEAR(window->geometry().center().x(), visible.center().x(), 2);
    EXPECT_NEAR(window->geometry().center().y(), visible.center().y(), 2);
}

// Walks the launch decision row by row. With no settings file, or with adaptation off, the set-up
// window opens and the Finder isn't asked; otherwise the answer decides. Denied and needs-consent
// open set-up in that state, while granted and unavailable start the shell. The first two rows
// hold a granted answer on purpose: had the Finder been asked, the shell would have started
// instead.
TEST(AppShell, LaunchChoosesSetUpOrStart) {
    struct Row {
        const char *name;
        std::optional<std::pair<bool, bool>> settings; // set-up complete, adaptation; none: no settings file
        std::vector<std::string> builtIn;
        FinderAccess answer;
        // An entry per question, holding the flag it was asked with: launch asks with false, the
        // Continue button with true (see the Continue tests). An empty list means that nothing was
        // asked.
        std::vector<bool> prompts;            // the Finder questions asked
        std::optional<FinderAccess> setup;    // the set-up window's state, none: no window
        // In this table the browser opens by itself just where the Finder is granted and no scene
        // is built in.
        bool browser;
    };
    const std::vector<Row> rows = {
        {"first launch: set-up without asking the Finder", std::nullopt, {"beach", "forest"}, FinderAccess::granted,
         {}, FinderAccess::needsConsent, false},
        {"adaptation switched off: set-up without asking", std::pair{true, false}, {"beach", "forest"},
         FinderAccess::granted, {}, FinderAccess::needsConsent, false},
        {"permission withdrawn: denied set-up", std::pair{true, true}, {"beach", "forest"}, FinderAccess::denied,
         {false}, FinderAccess::denied, false},
        {"not decided: needs-consent set-up", std::pair{true, true}, {"beach", "forest"}, FinderAccess::needsConsent,
         {false}, FinderAccess::needsConsent, false},
        {"granted with the scene installed: no window", std::pair{true, true}, {"beach", "forest"},
         FinderAccess::granted, {false}, std::nullopt, false},
        {"granted without the scene: the browser", std::pair{true, true}, {}, FinderAccess::granted, {false},
         std::nullopt, true},
        {"Finder not running: a normal start", std::pair{true, true}, {"beach", "forest"}, FinderAccess::unavailable,
         {false}, std::nullopt, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ShellFixture fixture(row.builtIn);
        // Skipping the call leaves no settings file, which is how a first launch looks. Settings
        // and answer have to be in place before launch() runs, because launch() decides on them.
        if (row.settings)
            fixture.settings(row.settings->first, row.settings->second);
        fixture.answer = row.answer;
        AppShell &shell = fixture.make();
        fixture.launch();
        EXPECT_EQ(fixture.prompts, row.prompts);
        // This has to be an ASSERT: setupModel() is dereferenced below when a set-up window is
        // expected. A failure here ends the whole test, so later rows don't run.
        ASSERT_EQ(shell.desktopSetup() != nullptr, row.setup.has_value());
        // Set-up and a started shell exclude each other: the tray's status item exists exactly
        // when no set-up window does.
        EXPECT_EQ(shell.started(), !row.setup);
        EXPECT_EQ(shell.statusItem() != nullptr, !row.setup);
        if (row.setup) {
            EXPECT_EQ(fixture.setupModel()->access(), *row.setup);
            EXPECT_TRUE(shell.regular());
        }
        EXPECT_EQ(shell.browser() != nullptr, row.browser);
    }
}

// Takes the path from a first launch through Continue to a running shell. No answer is set here,
// so the test depends on the fixture's default being granted.
TEST(AppShell, ContinueGrantedStartsAndOpensTheBrowser) {
    ShellFixture fixture;
    AppShell &shell = fixture.make();
    fixture.launch();
    ASSERT_NE(fixture.setupModel(), nullptr);
    fixture.setupModel()->requestContinue();
    // The answer comes back through a coroutine, so events have to run before the shell can be
    // started.
    ASSERT_TRUE(runEventsUntil([&] { return shell.started(); }));
    EXPECT_EQ(fixture.prompts, std::vector<bool>{true});
    EXPECT_EQ(shell.desktopSetup(), nullptr);
    // The shell closes the set-up window itself here. The same window closed by the user does
    // quit, as ClosingTheSetUpWindowQuits checks, so the two closes must stay distinguishable.
    EXPECT_EQ(fixture.terminated, 0) << "closing the set-up window after a grant must not quit";
    EXPECT_NE(shell.statusItem(), nullptr);
    ASSERT_NE(shell.browser(), nullptr);
    EXPECT_TRUE(shell.browser()->isVisible());
    // Both flags are stored, so the next launch asks the Finder at once instead of opening set-up,
    // as in the {true, true} rows of the launch table.
    EXPECT_TRUE(fixture.app.app->preferences().adaptation);
    EXPECT_TRUE(fixture.app.app->preferences().desktopIconSetupComplete);
}

TEST(AppShell, ContinueOtherAnswersKeepTheWindow) {
    for (FinderAccess answer : {FinderAccess::denied, FinderAccess::needsConsent, FinderAccess::unavailable}) {
        SCOPED_TRACE(int(answer));
        ShellFixture fixture;
        AppShell &shell = fixture.make();
        fixture.launch();
        // The answer can be set after launch because a launch without a settings file doesn't ask.
        // That also leaves `prompts` empty until Continue is pressed.
        fixture.answer = answer;
        // Holds the answer back until the gate opens, so the second press surely falls within the
        // first request and checking() can be seen as true.
        fixture.holdAnswer = true;
        DesktopSetupModel *model = fixture.setupModel();
        ASSERT_NE(model, nullptr);
        model->requestContinue();
        model->requestContinue(); // a second press while the first is in flight
        EXPECT_TRUE(model->checking());
        // Lets the held request finish; until then the model stays in its checking state.
        emit fixture.gate.opened();
        ASSERT_TRUE(runEventsUntil([&] { return !model->checking(); }));
        EXPECT_EQ(fixture.prompts, std::vector<bool>{true}) << "one request for two presses";
        EXPECT_EQ(model->access(), answer);
        EXPECT_EQ(model->statusLine().toStdString(), DesktopSetupModel::statusKey(answer));
        EXPECT_NE(shell.desktopSetup(), nullptr);
        EXPECT_FALSE(shell.started());
    }
}

TEST(AppShell, ContinueWithoutItsOwnerAnswersUnavailable) {
    // Starts from granted, the opposite of what is expected, so a coroutine that never assigned
    // the answer would fail the test.
    FinderAccess answer = FinderAccess::granted;
    // The answer is read straight after this statement with no events run in between, so
    // requestAccessOf(nullptr) must finish without suspending.
    [&]() -> QCoro::Task<> { answer = co_await AppShell::requestAccessOf(nullptr); }();
    EXPECT_EQ(answer, FinderAccess::unavailable);
}

// With set-up still unfinished, closing its window ends the application. Exactly one termination
// is expected, and at once, since no events run after close().
TEST(AppShell, ClosingTheSetUpWindowQuits) {
    ShellFixture fixture;
    AppShell &shell = fixture.make();
    fixture.launch();
    ASSERT_NE(shell.desktopSetup(), nullptr);
    shell.desktopSetup()->close();
    EXPECT_EQ(fixture.terminated, 1);
}

TEST(AppShell, SetUpWindowFitsANarrowScreen) {
    ShellFixture fixture;
    // The visible area has to be set before launch(), which sizes and places the set-up window
    // from it.
    fixture.screen = QRect(0, 25, 700, 300);
    AppShell &shell = fixture.make();
    fixture.launch();
    ASSERT_NE(shell.desktopSetup(), nullptr);
    // 700 wide: the pane is 700 − 324 = 376; 300 high: the content is cut to the visible height.
    ASSERT_TRUE(fixture.previewAsked);
    EXPECT_EQ(*fixture.previewAsked, QSizeF(376, 300));
    EXPECT_EQ(shell.desktopSetup()->size(), QSize(700, 300));
    expectCentred(shell.desktopSetup(), *fixture.screen);
}

// Checks the order of precedence when a window is asked for: a modal window, then an open save
// panel, then an unfinished set-up, and last the window itself. The first row has both a modal
// window and a save panel, so it shows which of the two wins.
TEST(AppShell, OpeningAWindowHonoursWhatComesFirst) {
    struct Row {
        const char *name;
        bool modal, savePanel, started;
        const char *forward; // "modal", "save panel", "window" or "nothing"
    };
    const std::vector<Row> rows = {
        {"a modal window first", true, true, true, "modal"},
        {"then the save panel", false, true, true, "save panel"},
        {"set-up open: it comes forward", false, false, false, "nothing"},
        {"started: the window asked for", false, false, true, "window"},
    };
    // The browser and the settings window give way alike.
    struct Opener {
        const char *name;
        void (*open)(AppShell &);
        // Gives the opener's window, or null while it hasn't been made.
        ShellWindow *(*window)(const AppShell &);
    };
    const std::vector<Opener> openers = {
        {"browser", [](AppShell &shell) { shell.openBrowserWindow(); },
         [](const AppShell &shell) { return shell.browser(); }},
        {"settings", [](AppShell &shell) { shell.openSettingsWindow(SettingsPage::General); },
         [](const AppShell &shell) { return shell.settingsWindow(); }},
    };
    for (const Opener &opener : openers) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(opener.name) + ": " + row.name);
            ShellFixture fixture;
            fixture.settings(true, true);
            // With set-up complete and adaptation on, a denied answer makes launch open the set-up
            // window, which leaves the shell not started.
            fixture.answer = row.started ? FinderAccess::granted : FinderAccess::denied;
            AppShell &shell = fixture.make();
            fixture.launch();
            QWindow modal;
            // The modal window and the save panel are put in place after launch, so they bear on
            // the opening request and not on the launch.
            if (row.modal)
                fixture.modal = &modal;
            fixture.savePanel = row.savePanel;
            if (!row.started) {
                // With the set-up window open, it comes forward instead of anything else.
                opener.open(shell);
                EXPECT_EQ(opener.window(shell), nullptr);
                continue;
            }
            opener.open(shell);
            // The modal window starts hidden, so its being visible shows that the shell brought it
            // forward. If it stayed hidden the result is "?", which matches no row and fails. The
            // other cases are looked at in the order of precedence.
            const std::string forward = row.modal                  ? (modal.isVisible() ? "modal" : "?")
                                        : fixture.savePanelForward ? "save panel"
                                        : opener.window(shell)     ? "window"
                                                                   : "nothing";
            EXPECT_EQ(forward, row.forward);
        }
    }
}

// Settings has a single window whose page changes. Asking for CrashPrivacy switches the page,
// while asking for General afterwards leaves it alone, so the order of these calls matters.
TEST(AppShell, SettingsPagesSwapInOneWindow) {
    ShellFixture fixture;
    fixture.settings(true, true);
    AppShell &shell = fixture.make();
    fixture.launch();
    ASSERT_TRUE(shell.started());
    shell.openSettingsWindow(SettingsPage::General);
    ShellWindow *window = shell.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(486, 242));
    shell.openSettingsWindow(SettingsPage::CrashPrivacy);
    EXPECT_EQ(shell.settingsWindow(), window);
    EXPECT_EQ(shell.settingsPage(), SettingsPage::CrashPrivacy);
    shell.openSettingsWindow(SettingsPage::General);
    EXPECT_EQ(shell.settingsPage(), SettingsPage::CrashPrivacy) << "general only brings the window forward";
}

// The settings window gives way to a sheet on another window, here the browser's, as well as to
// the save panel. Neither request is remembered: the settings window is still absent after the
// sheet is hidden and the second request is made.
TEST(AppShell, SettingsWaitsForSheetsAndTheSavePanel) {
    ShellFixture fixture;
    fixture.settings(true, true);
    AppShell &shell = fixture.make();
    fixture.launch();
    shell.openBrowserWindow();
    QWindow sheet;
    shell.registerSheet(&sheet, shell.browser());
    sheet.show();
    shell.openSettingsWindow(SettingsPage::General);
    EXPECT_EQ(shell.settingsWindow(), nullptr) << "the browser's sheet comes forward first";
    // Hiding is enough to stop the sheet from blocking, though it stays registered; the next
    // request gets as far as the save panel.
    sheet.hide();
    fixture.savePanel = true;
    shell.openSettingsWindow(SettingsPage::General);
    EXPECT_EQ(shell.settingsWindow(), nullptr);
    EXPECT_EQ(fixture.savePanelForward, 1);
}

TEST(AppShell, ARegisteredSheetIsPlacedWhenItGetsASize) {
    ShellFixture fixture;
    fixture.settings(true, true);
    AppShell &shell = fixture.make();
    fixture.launch();
    shell.openBrowserWindow();
    QWindow sheet;
    // sheetOrigin() gives no place for a zero side, so the sheet can't be placed on registration.
    // The later resize has to trigger it.
    sheet.resize(0, 0);
    shell.registerSheet(&sheet, shell.browser());
    EXPECT_EQ(sheet.transientParent(), shell.browser());
    EXPECT_EQ(sheet.modality(), Qt::WindowModal);
    sheet.resize(400, 300);
    const QRect visible = shell.browser()->screen()->availableGeometry();
    // The right side is an optional, so this also fails if no origin could be worked out. No
    // events run after the resize, so the sheet must be moved within it.
    EXPECT_EQ(sheet.position(), AppShell::sheetOrigin(QSize(400, 300), visible));
}

TEST(AppShell, TaskbarStateFollowsTheManagedWindows) {
    struct Row {
        const char *name;
        bool settingsOpen, savePanel;
        bool regularAfterBrowserCloses;
    };
    const std::vector<Row> rows = {
        {"only the browser: back to the tray", false, false, false},
        {"the settings window stays", true, false, true},
        {"an open save panel stays", false, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ShellFixture fixture;
        fixture.settings(true, true);
        AppShell &shell = fixture.make();
        fixture.launch();
        // A started shell with no windows lives in the tray alone.
        EXPECT_FALSE(shell.regular());
        shell.openBrowserWindow();
        if (row.settingsOpen)
            shell.openSettingsWindow(SettingsPage::General);
        EXPECT_TRUE(shell.regular());
        // Set after the windows are opened, because an open save panel would have stopped both
        // openers.
        fixture.savePanel = row.savePanel;
        shell.browser()->close();
        // A fixed wait rather than a condition, since two of the rows expect no change and so have
        // no event to wait for.
        runEventsFor(std::chrono::milliseconds(20));
        EXPECT_EQ(shell.regular(), row.regularAfterBrowserCloses);
    }
}

// Closing drops the browser's content, the preview and the share format, but keeps the window
// object and its size. Reopening fills the same window again and centres it.
TEST(AppShell, ClosingTheBrowserResetsItsState) {
    ShellFixture fixture;
    fixture.settings(true, true);
    AppShell &shell = fixture.make();
    fixture.launch();
    Veltrane &model = *fixture.app.app;
    shell.openBrowserWindow();
    ShellWindow *browser = shell.browser();
    ASSERT_TRUE(browser->hasContent());
    model.startPreview();
    model.setShareFormat(ExportFormat::png);
    // The place is off-centre on purpose, so that the centring on reopening can be told from a
    // position that was merely kept.
    browser->setGeometry(10, 10, 900, 600);
    ASSERT_TRUE(runEventsUntil([&] { return browser->size() == QSize(900, 600); }));
    browser->close();
    EXPECT_FALSE(browser->hasContent());
    EXPECT_FALSE(model.shareFormat());
    EXPECT_EQ(model.preview(), nullptr);
    shell.openBrowserWindow();
    EXPECT_EQ(shell.browser(), browser) << "the window is kept";
    EXPECT_TRUE(browser->hasContent());
    EXPECT_EQ(browser->size(), QSize(900, 600));
    expectCentred(browser, *fixture.screen);
}

// Once the last window has gone, the shell lets go of the fonts its text used; text drawn after that opens
// them again and must look as it did (a font kept in use past the release would draw from freed glyphs).
TEST(AppShell, TextAfterTheLastWindowsReleaseLooksAsBefore) {
    ShellFixture fixture;
    fixture.settings(true, true);
    // Latin text and text the fallback fonts draw.
    fixture.browserRoot = "import QtQuick\nRectangle { color: \"#ececec\"\n"
                          "  Column { x: 20; y: 20; spacing: 8\n"
                          "    Text { text: \"Beach — Forest\"; font.pixelSize: 28 }\n"
                          "    Text { text: \"\u65e5\u672c\u8a9e \u4e2d\u6587 \ud55c\uad6d\uc5b4\"; font.pixelSize: 28 }\n"
                          "    Text { text: \"Bold 12\"; font.bold: true; font.pixelSize: 12 } } }\n";
    AppShell &shell = fixture.make();
    fixture.launch();
    shell.openBrowserWindow();
    ShellWindow *browser = shell.browser();
    // Both grabs are taken at this size, since images of different sizes never compare equal.
    browser->setGeometry(10, 10, 900, 600);
    ASSERT_TRUE(runEventsUntil([&] { return browser->size() == QSize(900, 600); }));
    runEventsFor(std::chrono::milliseconds(300));
    const QImage before = browser->grabWindow();
    browser->close();
    runEventsFor(std::chrono::milliseconds(1500)); // the release runs a second after the close
    shell.openBrowserWindow();
    ASSERT_TRUE(runEventsUntil([&] { return browser->hasContent() && browser->size() == QSize(900, 600); }));
    runEventsFor(std::chrono::milliseconds(300));
    const QImage after = browser->grabWindow();
    // Saved before the comparison, so the picture is there to look at when the test fails.
    after.save(QString::fromStdString(testArtifactPath("shell-browser-after-font-release.png").string()));
    // Compares pixel for pixel with no tolerance, so even one glyph drawn differently fails.
    EXPECT_EQ(after, before);
}

// Setting a share format opens the sheet at once. The three ways to dismiss it must end alike:
// sheet destroyed, format cleared and export state reset. The cleared format also lets the next
// row's setShareFormat() open a new sheet.
TEST(AppShell, ShareFormatShowsTheExportSheetUntilAnyDismissal) {
    ShellFixture fixture;
    fixture.settings(true, true);
    AppShell &shell = fixture.make();
    fixture.launch();
    Veltrane &model = *fixture.app.app;
    shell.openBrowserWindow();
    struct Row {
        const char *name;
        std::function<void(QQuickWindow &sheet)> dismiss;
    };
    const Row rows[] = {
        {"the sheet's Cancel", [](QQuickWindow &sheet) {
             // Calls the method by name on the sheet's QML root. The result isn't checked here: if
             // the call doesn't get through, the sheet stays and the wait below fails.
             QMetaObject::invokeMethod(sheet.contentItem()->childItems().value(0), "dismissSheet");
         }},
        {"the window's close button", [](QQuickWindow &sheet) { sheet.close(); }},
        {"the format cleared elsewhere", [&model](QQuickWindow &) { model.setShareFormat(std::nullopt); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        model.setShareFormat(ExportFormat::png);
        // A QPointer turns null when its object is deleted, so the wait below checks that the
        // sheet is destroyed and not just hidden.
        QPointer<QQuickWindow> sheet = shell.exportSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(shell.sheetOf(shell.browser()), sheet.data());
        EXPECT_EQ(sheet->transientParent(), shell.browser());
        EXPECT_EQ(sheet->modality(), Qt::WindowModal);
        EXPECT_EQ(sheet->title(), "Share an Image") << "the sheet's title, not the menu label with its ellipsis";
        EXPECT_EQ(sheet->width(), 570) << "the sheet's own width";
        EXPECT_GT(sheet->height(), 100) << "the sheet's content height";
        if (&row == &rows[0])
            sheet->grabWindow().save(QString::fromStdString(testArtifactPath("shell-export-sheet.png").string()));
        // Marks the export as failed first; without this the flag would be false anyway and the
        // check for a reset would prove nothing.
        model.exporter().setActionFailed(true);
        row.dismiss(*sheet);
        ASSERT_TRUE(runEventsUntil([&] { return !sheet; }));
        EXPECT_FALSE(model.shareFormat());
        EXPECT_FALSE(model.exporter().actionFailed()) << "the export was reset";
        EXPECT_EQ(shell.exportSheet(), nullptr);
    }
}

TEST(AppShell, BrowserFrameIsRestoredAndFitted) {
    ShellFixture fixture;
    fixture.settings(true, true);
    AppShell &shell = fixture.make();
    // The stored frame, 3000 by 2000, is larger than the visible area both ways, so both sides
    // have to shrink. It must be written before the browser is first opened, which is when it is
    // restored.
    UserDefaults(fixture.app.home.path() / "defaults.json").setString("Veltrane Scene Browser", "0 0 3000 2000");
    fixture.launch();
    shell.openBrowserWindow();
    EXPECT_EQ(shell.browser()->size(), QSize(1440, 875)) << "shrunk to the visible frame";
}

// While the settings window is visible, reopen() keeps to it and its page and makes no browser.
// Once it is closed, the same call opens the browser.
TEST(AppShell, ReopenPrefersAVisibleSettingsWindow) {
    ShellFixture fixture;
    fixture.settings(true, true);
    AppShell &shell = fixture.make();
    fixture.launch();
    shell.openSettingsWindow(SettingsPage::CrashPrivacy);
    shell.reopen();
    EXPECT_EQ(shell.browser(), nullptr);
    EXPECT_EQ(shell.settingsPage(), SettingsPage::CrashPrivacy);
    shell.settingsWindow()->close();
    shell.reopen();
    EXPECT_NE(shell.browser(), nullptr);
}

// sheetOrigin() needs no shell: it works from the sheet's size and the visible area alone. An
// empty result means that the sheet isn't to be moved, which is what lets a sheet be registered
// before it has a size.
TEST(AppShell, SheetsAreCentredOnceTheyHaveASize) {
    const QRect visible(0, 25, 1440, 875);
    EXPECT_EQ(AppShell::sheetOrigin(QSize(0, 300), visible), std::nullopt) << "a zero side: the system's place";
    EXPECT_EQ(AppShell::sheetOrigin(QSize(400, 300), std::nullopt), std::nullopt) << "no screen";
    // (1440 − 400) / 2 = 520; 25 + (875 − 300) / 2 = 312.5, floored.
    EXPECT_EQ(AppShell::sheetOrigin(QSize(400, 300), visible), QPoint(520, 312));
}

} // namespace
} // namespace veltrane::testing

