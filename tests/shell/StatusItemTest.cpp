// The tray item on a shell without a tray button: the indicator, the menu's rows, the open-at-login
// branches and how clicks are routed.

#include "Veltrane/shell/NoticePopover.hpp"
#include "Veltrane/shell/StatusItem.hpp"
#include "tests/shell/ShellFixture.hpp"

#include <QAction>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace veltrane::testing {
namespace {

namespace fs = std::filesystem;

// A row's text as the menu draws it: "&&" is one "&", a lone "&" marks the next letter as the mnemonic
// and is not drawn.
std::string drawn(const QString &text) {
    QString shown;
    for (qsizetype at = 0; at < text.size(); ++at) {
        // The first "&" of a pair is skipped and the character after it is kept: "Rock&&Roll"
        // gives "Rock&Roll", while "&Quit" gives "Quit". An "&" at the very end has nothing after
        // it and is kept as it is.
        if (text[at] == u'&' && at + 1 < text.size())
            ++at;
        shown += text[at];
    }
    return shown.toStdString();
}

// The menu as text: one entry a row, "-" for a separator, "(x)" for a disabled row, "[v]" for a check.
std::vector<std::string> rows(QMenu &menu) {
    std::vector<std::string> text;
    for (QAction *action : menu.actions()) {
        if (action->isSeparator()) {
            text.push_back("-");
            continue;
        }
        std::string row = drawn(action->text());
        if (!action->isEnabled())
            row = "(" + row + ")";
        // The check mark is added after the brackets, so a row both disabled and checked reads
        // "(x) [v]".
        if (action->isChecked())
            row += " [v]";
        text.push_back(row);
    }
    return text;
}

// Settings are written before the shell is made and launched. Tests that need newScenes, a notice
// or a login item set them on the fixture before calling this, so that they are in place at
// launch.
AppShell &running(ShellFixture &fixture) {
    fixture.settings(true, true);
    AppShell &shell = fixture.make();
    fixture.launch();
    EXPECT_TRUE(shell.started());
    return shell;
}

// All four combinations of the two signals are covered. Either one lights the dot, but a pending
// notice also detaches the menu, since a left click then has to present the notice instead of
// opening the menu.
TEST(StatusItem, IndicatorShowsNoticeAndNewScenes) {
    struct Row {
        const char *name;
        bool notice, fresh;
        bool dot;
        const char *label;
        bool menuAttached;
    };
    const std::vector<Row> table = {
        {"nothing new", false, false, false, "Veltrane", true},
        {"an unseen catalog scene", false, true, true, "Veltrane, new scenes available", true},
        {"an update", true, false, true, "Veltrane, app update available", false},
        {"both: the update wins the label", true, true, true, "Veltrane, app update available", false},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        ShellFixture fixture;
        fixture.newScenes = row.fresh;
        if (row.notice)
            fixture.notice = UpdateNotice{"2.1", ""};
        AppShell &shell = running(fixture);
        StatusItem &item = *shell.statusItem();
        EXPECT_EQ(item.dotShown(), row.dot);
        EXPECT_EQ(item.label().toStdString(), row.label);
        EXPECT_EQ(item.menuAttached(), row.menuAttached);
    }
}

TEST(StatusItem, LabelFollowsTheLanguage) {
    ShellFixture fixture;
    fixture.newScenes = true;
    AppShell &shell = running(fixture);
    // The preferences are copied, changed in one field and handed back whole, so the other fields
    // keep their values.
    Preferences preferences = fixture.app.app->preferences();
    preferences.language = AppLanguage::chinese;
    fixture.app.app->setPreferences(preferences);
    // The label may change in a later turn of the event loop, so the test waits for it instead of
    // reading it straight after the change.
    EXPECT_TRUE(runEventsUntil([&] { return shell.statusItem()->label() == QStringLiteral("Veltrane，有新场景可用"); }));
}

TEST(StatusItem, MenuRowsFollowTheState) {
    struct Row {
        const char *name;
        bool paused, updater, chinese;
        std::vector<std::string> menu;
    };
    // An updater adds its row between Settings and the pause row, which moves every later row down
    // by one; a paused app swaps the text of the pause row in place.
    const std::vector<Row> table = {
        {"running, no updater", false, false, false,
         {"(Selected Scene: beach title)", "-", "Browse Scenes…", "Settings…", "Pause Animation", "Open at Login", "-",
          "Quit Veltrane"}},
        {"paused with an updater", true, true, false,
         {"(Selected Scene: beach title)", "-", "Browse Scenes…", "Settings…", "Check for Updates…",
          "Resume Animation", "Open at Login", "-", "Quit Veltrane"}},
        {"in Chinese", false, false, true,
         {"(已选场景：beach title)", "-", "浏览场景…", "设置…", "暂停动画", "登录时打开", "-", "退出 Veltrane"}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        ShellFixture fixture;
        fixture.updater = row.updater;
        // The settings are written as JSON because each row picks its own pause state and
        // language; the second row, for example, ends in "paused":true,"language":"english". The
        // shared helper running() is not used, as it puts in settings of its own.
        fixture.app.writeSettings(std::string(R"({"desktopIconSetupComplete":true,"adaptation":true,"paused":)") +
                                  (row.paused ? "true" : "false") + R"(,"language":")" +
                                  (row.chinese ? "chinese" : "english") + "\"}");
        AppShell &shell = fixture.make();
        fixture.launch();
        StatusItem &item = *shell.statusItem();
        // The rows are built on request, so a rebuild comes before each reading of the menu.
        item.rebuildStatusMenu();
        EXPECT_EQ(rows(item.menu()), row.menu);
    }
}

// A title must be escaped for the menu so that its "&" is not taken for a mnemonic mark. Put in
// unescaped, "Rock&Roll" would be drawn as "RockRoll" and "&&&" as "&&".
TEST(StatusItem, SceneTitlesAreShownAsWritten) {
    for (const std::string title : {"Sun & Sea", "Rock&Roll", "&&&"}) {
        SCOPED_TRACE(title);
        ShellFixture fixture({"beach", "forest"}, {{"beach", title}}); // the selected scene
        fixture.settings(true, true);
        AppShell &shell = fixture.make();
        fixture.launch();
        StatusItem &item = *shell.statusItem();
        item.rebuildStatusMenu();
        EXPECT_EQ(rows(item.menu()).front(), "(Selected Scene: " + title + ")");
    }
}

TEST(StatusItem, PauseRowTogglesTheAnimation) {
    ShellFixture fixture;
    AppShell &shell = running(fixture);
    StatusItem &item = *shell.statusItem();
    item.rebuildStatusMenu();
    // Index 4 is the pause row while there is no updater: scene, separator, Browse, Settings,
    // Pause. With an updater, "Check for Updates…" would sit at that index.
    item.menu().actions().at(4)->trigger();
    EXPECT_TRUE(fixture.app.app->preferences().paused);
    // The text is read from a freshly built menu, and the action is looked up again instead of
    // being kept from before the rebuild.
    item.rebuildStatusMenu();
    EXPECT_EQ(item.menu().actions().at(4)->text(), "Resume Animation");
}

TEST(StatusItem, RetryRowShowsAfterTheWallpaperFailed) {
    ShellFixture fixture({"beach"});
    AppShell &shell = running(fixture);
    // One failure need not be the end, so the newest renderer is failed again on each pass until
    // the app gives up. The bound of four keeps the loop finite if it never does, and the
    // assertion after it reports that.
    for (int attempt = 0; attempt < 4 && !fixture.app.app->wallpaperFailed(); ++attempt)
        if (FakeRenderer *renderer = fixture.app.lastRenderer())
            renderer->fail();
    ASSERT_TRUE(fixture.app.app->wallpaperFailed());
    StatusItem &item = *shell.statusItem();
    item.rebuildStatusMenu();
    const std::vector<std::string> menu = rows(item.menu());
    // The size is checked first because the rows below are read by index. The retry row comes
    // straight after "Open at Login", and the failure text takes the place of the selected scene.
    ASSERT_GE(menu.size(), 7u);
    EXPECT_EQ(menu[0], "(Wallpaper unavailable)");
    EXPECT_EQ(menu[5], "Open at Login");
    EXPECT_EQ(menu[6], "Retry Wallpaper");
}

TEST(StatusItem, OpenAtLoginBranches) {
    struct Row {
        const char *name;
        bool inApplicationFolder; // else registering fails
        bool registeredBefore;
        bool enabledAfter;
        bool browserOpened;
    };
    const std::vector<Row> table = {
        {"registers", true, false, true, false},
        {"unregisters", true, true, false, false},
        {"a failed registration opens the browser", false, false, false, true},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        ShellFixture fixture;
        // Where the program lies decides the outcome: inside Veltrane.app registering works, under
        // bin it fails. The files need not exist for the test to name such a path.
        const fs::path program = fixture.app.home.path() /
                                 (row.inApplicationFolder ? "Veltrane.app/Contents/MacOS/Veltrane" : "bin/Veltrane");
        // Registrations go to a folder inside the fixture's temporary home, so the login items of
        // the account running the tests are left alone.
        LoginItem item(program, fixture.app.home.path() / "autostart");
        if (row.registeredBefore)
            item.registerItem();
        // The item goes into the services before running() launches the shell, so that toggleLogin
        // acts on it.
        fixture.app.services.loginItem = item;
        AppShell &shell = running(fixture);
        shell.toggleLogin();
        EXPECT_EQ(item.status() == LoginItemStatus::enabled, row.enabledAfter);
        // A failed login and an open browser go together: both are expected in the third row and
        // neither in the others. The system's login settings are not opened in any of them.
        EXPECT_EQ(fixture.app.app->loginFailed(), row.browserOpened);
        EXPECT_EQ(shell.browser() != nullptr, row.browserOpened);
        EXPECT_EQ(fixture.loginSettingsOpened, 0);
    }
}

TEST(StatusItem, ClicksRouteToTheNoticeOrTheMenu) {
    ShellFixture fixture;
    fixture.notice = UpdateNotice{"2.1", "Faster scenes"};
    AppShell &shell = running(fixture);
    StatusItem &item = *shell.statusItem();
    NoticePopover &popover = *shell.noticePopover();
    // The argument tells the buttons apart: false is a left click and true a right click.
    item.pressed(false);
    ASSERT_TRUE(popover.isShown()) << "a left click presents the notice";
    item.pressed(false);
    EXPECT_FALSE(popover.isShown()) << "a second left click closes it";
    item.pressed(false);
    ASSERT_TRUE(popover.isShown());
    item.pressed(true);
    EXPECT_FALSE(popover.isShown()) << "a right click closes it and opens the menu";
    EXPECT_TRUE(item.menu().isVisible());
    // The menu is closed between the steps, so that the later check for a visible menu can be met
    // only by the press just before it.
    item.menu().close();

    fixture.notice.reset();
    // The notice was removed behind the item's back, so the item is told to look again before the
    // next click is routed.
    item.refreshNoticeIndicator();
    item.pressed(false);
    EXPECT_FALSE(popover.isShown());
    EXPECT_TRUE(item.menu().isVisible()) << "without a notice a left click opens the menu";
    item.menu().close();
}

TEST(StatusItem, PopoverButtonsRunOneActionEach) {
    ShellFixture fixture;
    fixture.notice = UpdateNotice{"2.1", ""};
    AppShell &shell = running(fixture);
    shell.presentNotice(false);
    QQuickItem *view = shell.noticePopover()->view();
    ASSERT_NE(view, nullptr);
    // The two buttons are pressed in turn on the same view. Each must add exactly one reply, false
    // for "later" and true for "update", so a button that answered twice or not at all would
    // change the list.
    for (const char *button : {"later", "update"}) {
        QObject *control = view->findChild<QObject *>(button);
        ASSERT_NE(control, nullptr) << button;
        QMetaObject::invokeMethod(control, "clicked");
    }
    EXPECT_EQ(fixture.replies, (std::vector<bool>{false, true}));
    QMetaObject::invokeMethod(view->findChild<QObject *>("menu"), "clicked");
    EXPECT_FALSE(shell.noticePopover()->isShown()) << "the menu button closes the popover before the menu opens";
    // The menu opened by the last press is closed again, so that it does not stay open while the
    // fixture is torn down.
    shell.statusItem()->menu().close();
}

} // namespace
} // namespace veltrane::testing
