/*
 * Follows an update from the moment it is reported to the answer the updater gets back. The driver
 * holds the pending notice and its reply, UpdateNotices decides whether to present it, and a
 * recording shell stands in for the tray and the popover. A press in the popover travels the other
 * way, through the callbacks in the notice's content to the reply. NoticeFixture connects these
 * parts, and the connection must exist before a find is reported. Two further tests cover how
 * release notes are shortened and which Info.plist entries let the updater start.
 */
#include "Veltrane/shell/UpdateNotices.hpp"

#include "platform/log/Log.hpp"
#include "platform/network/UrlSession.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace veltrane;
using updates::CheckState;
using updates::Reply;
using updates::UpdateItem;
using updates::UserChoice;
namespace support = veltrane::testing;
namespace fs = std::filesystem;

TEST(MenuBarUpdateDriver, CondensesReleaseNotes) {
    const QString emoji = QStringLiteral("\U0001F44D");        // two UTF-16 units, one character
    const QString combined = QStringLiteral("e\u0301");        // two code points, one character
    // A missing format is treated as HTML; "markdown" and "plain-text" are kept as written, and
    // the match is exact in case. In HTML an opening li becomes a bullet, while closing tags and
    // br end a line. In every format, blank lines go, lines are trimmed and at most three remain:
    // "A\r\nB\rC\vD\fE" gives A, B and C.
    const struct {
        const char *name;
        std::optional<QString> description;
        std::optional<QString> format;
        QString expected;
    } rows[] = {
        {"HTML list, no format", QStringLiteral("<ul><li>Faster <b>scenes</b></li><li class=\"x\">Fixes</li></ul>"),
         std::nullopt, QStringLiteral("• Faster scenes\n• Fixes")},
        {"line breaks of three spellings, cut to three lines", QStringLiteral("One<br/>Two<br>Three<br />Four"),
         std::nullopt, QStringLiteral("One\nTwo\nThree")},
        {"an opening paragraph tag only goes", QStringLiteral("A<p>B</p>C"), std::nullopt, QStringLiteral("AB\nC")},
        {"tags in capitals", QStringLiteral("<LI>One</LI><BR>Two"), std::nullopt, QStringLiteral("• One\nTwo")},
        {"markdown stays as it is", QStringLiteral("**bold** &amp; more"), QStringLiteral("markdown"),
         QStringLiteral("**bold** &amp; more")},
        {"plain-text stays as it is", QStringLiteral("<b>x</b>"), QStringLiteral("plain-text"), QStringLiteral("<b>x</b>")},
        {"Plain-Text is not plain-text", QStringLiteral("<b>x</b>"), QStringLiteral("Plain-Text"), QStringLiteral("x")},
        {"entities", QStringLiteral("Fish &amp; Chips &#39;24"), std::nullopt, QStringLiteral("Fish & Chips \u201924")},
        {"&amp; last: an encoded entity stays encoded once", QStringLiteral("&amp;lt; &quot;q&quot;&nbsp;&gt;"),
         QStringLiteral("html"), QStringLiteral("&lt; \"q\" >")},
        {"no description", std::nullopt, std::nullopt, QString()},
        {"blank lines and lines of spaces and tabs", QStringLiteral("\n \t \n\nA\n\t\nB\n  C  \nD"),
         QStringLiteral("plain-text"), QStringLiteral("A\nB\nC")},
        {"CRLF counts once, CR, VT, FF", QStringLiteral("A\r\nB\rC\vD\fE"), QStringLiteral("plain-text"),
         QStringLiteral("A\nB\nC")},
        {"next line, line and paragraph separators", QStringLiteral("A\u0085B\u2028C\u2029D"),
         QStringLiteral("plain-text"), QStringLiteral("A\nB\nC")},
        {"other Unicode spaces are trimmed", QStringLiteral("\u3000A\u00a0"), QStringLiteral("plain-text"),
         QStringLiteral("A")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Without a description the expected value is a null string. QString treats null and empty
        // as equal, so this row holds for either.
        EXPECT_EQ(MenuBarUpdateDriver::condensedNotes(row.description, row.format), row.expected);
    }

    // Cuts count characters, not UTF-16 units or code points.
    const struct {
        const char *name;
        QString description;
        QString expected;
    } cuts[] = {
        {"3000 characters on one line: 400 kept", QString(3000, u'x'), QString(400, u'x')},
        {"an emoji at the 400th place stays whole", QString(399, u'x') + emoji + QStringLiteral("yy"),
         QString(399, u'x') + emoji},
        {"a combining mark at the 400th place stays whole", QString(399, u'x') + combined + QStringLiteral("yy"),
         QString(399, u'x') + combined},
        {"an emoji at the 2048th place is read whole",
         QString(2047, u' ') + emoji + QStringLiteral("lost"), emoji},
        {"a combining mark at the 2048th place is read whole",
         QString(2047, u' ') + combined + QStringLiteral("lost"), combined},
    };
    // Two limits apply in turn: 2048 characters are read, then 400 are kept. With 2047 spaces, an
    // emoji and "lost", reading stops after the emoji, and trimming the spaces leaves it alone.
    // Counted in UTF-16 units, the same limit would split the emoji into half a pair.
    for (const auto &row : cuts) {
        SCOPED_TRACE(row.name);
        // Passed as plain text, so that no tag handling changes the lengths.
        EXPECT_EQ(MenuBarUpdateDriver::condensedNotes(row.description, QStringLiteral("plain-text")), row.expected);
    }
}

namespace {

// Stands in for the tray and the popover. Its calls are kept as text in the order they came, so a
// test can check both what was asked of the shell and in which order. By default the tray is
// visible and nothing else is going on, so a new notice is presented on its own.
class FakeShell : public NoticeShell {
public:
    bool visible = true;
    bool busy = false;
    bool shown = false;
    std::vector<std::string> calls;
    // Keeps the last content together with its callbacks, which is how tests press the popover's
    // buttons. Closing does not clear it, so a press that arrives after the answer can be tried as
    // well.
    std::optional<NoticeContent> content;

    bool trayButtonVisible() const override { return visible; }
    bool busyWithSomethingMoreImportant() const override { return busy; }
    bool popoverShown() const override { return shown; }
    void closePopover() override {
        // Logged whether or not a popover is showing, so the log reflects requests and not changes
        // of state.
        calls.push_back("close");
        shown = false;
    }
    void showPopover(NoticeContent c) override {
        // The version is read before the content is moved from on the next line.
        calls.push_back("show " + c.version.toStdString());
        content = std::move(c);
        shown = true;
    }
    void refreshNoticeIndicator() override { calls.push_back("indicator"); }
    void showStatusMenu() override { calls.push_back("menu"); }
};

// Records what each reply was answered with ("" while unanswered).
struct Answers {
    // Eight slots are made up front, so an index must lie between 0 and 7.
    std::vector<std::string> of = std::vector<std::string>(8);
    Reply reply(int index) {
        // The reply keeps a pointer to this object, which must therefore outlive every reply,
        // including one that answers only when it is dropped.
        return Reply([this, index](UserChoice choice) {
            // Answers are appended and not overwritten, so a second answer to the same reply would
            // show up as "dismissinstall". Any choice other than install is recorded as "dismiss".
            of[index] += choice == UserChoice::install ? "install" : "dismiss";
        });
    }
};

UpdateItem item(const char *version, bool informationOnly = false) {
    UpdateItem found;
    found.version = QString::fromLatin1(version);
    found.displayVersion = QString::fromLatin1(version);
    // Condensed by the driver to "• Faster", which the first routing row checks.
    found.description = QStringLiteral("<li>Faster</li>");
    found.informationOnly = informationOnly;
    return found;
}

struct NoticeFixture {
    Answers answers; // first in, last out: the driver's replies answer into it as they go
    MenuBarUpdateDriver driver{std::nullopt};
    FakeShell shell;
    // Holds on to the driver and the shell, so it is declared after both and destroyed before
    // them.
    UpdateNotices notices{driver, shell};
    NoticeFixture() {
        // Without these two connections a find would stay inside the driver and never reach the
        // shell. Both lambdas keep a pointer to the fixture, so it has to stay where it was built.
        driver.onNoticeChange = [this] { notices.noticeChanged(); };
        driver.onFocusNotice = [this] { notices.focusRequested(); };
    }
};

} // namespace

// Just one of the three finds becomes a notice in the tray: that of a scheduled check with
// something to install. The others go to the updater's own window, which stage() describes, and
// leave the shell alone.
TEST(UpdateNotices, RoutesFindsByHowTheCheckStarted) {
    const struct {
        const char *name;
        bool userInitiated;
        bool informationOnly;
        bool notice;          // a notice is pending afterwards
        const char *stage;    // what the updater's own window shows
    } rows[] = {
        {"scheduled check", false, false, true, ""},
        {"user-started check", true, false, false, "found"},
        {"information-only item", false, true, false, "informationOnly"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        NoticeFixture f;
        f.driver.showUpdateFound(item("2.1", row.informationOnly), CheckState{row.userInitiated}, f.answers.reply(0));
        EXPECT_EQ(f.driver.notice().has_value(), row.notice);
        EXPECT_EQ(f.driver.stage().toStdString(), row.stage);
        if (row.notice) {
            EXPECT_EQ(f.driver.notice()->notes, QStringLiteral("• Faster"));
            // The indicator is refreshed before the popover appears.
            EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"indicator", "show 2.1"}));
        } else {
            EXPECT_TRUE(f.shell.calls.empty());
            // With no notice pending, the reply is held for the updater's window, and its button
            // must reach that same reply.
            f.driver.install();
            EXPECT_EQ(f.answers.of[0], "install") << "the window's button answers the same reply";
        }
    }
}

TEST(UpdateNotices, AnswersTheUpdaterOnceThroughThePopover) {
    NoticeFixture f;
    f.driver.showUpdateFound(item("2.1"), CheckState{false}, f.answers.reply(0));
    ASSERT_TRUE(f.shell.content);
    // One press does three things: it answers the reply, clears the pending notice and closes the
    // popover.
    f.shell.content->dismiss(); // "Later"
    EXPECT_EQ(f.answers.of[0], "dismiss");
    EXPECT_FALSE(f.driver.notice());
    EXPECT_EQ(f.shell.calls.back(), "close");

    // Cleared so that the next check sees only calls made from here on.
    f.shell.calls.clear();
    // This uses the content of the popover that has just closed. The recorded answer must stay
    // "dismiss"; a second answer would be appended to it.
    f.shell.content->accept(); // a press after the answer: nothing pending
    EXPECT_EQ(f.answers.of[0], "dismiss");
    EXPECT_TRUE(f.shell.calls.empty());

    // The same version is pending again but already counts as presented, so the indicator changes
    // and no popover opens by itself. An explicit request still shows it, and accepting then
    // answers the new reply.
    f.driver.showUpdateFound(item("2.1"), CheckState{false}, f.answers.reply(1));
    EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"indicator"})) << "2.1 already presented on its own";
    f.notices.presentNotice(false); // a click on the tray item
    EXPECT_EQ(f.shell.calls.back(), "show 2.1");
    f.shell.content->accept();
    EXPECT_EQ(f.answers.of[1], "install");

    f.driver.showUpdateFound(item("2.2"), CheckState{false}, f.answers.reply(2));
    // The menu has to be the last call, after anything the popover does to make way for it.
    f.shell.content->showMenu();
    EXPECT_EQ(f.shell.calls.back(), "menu");
}

TEST(UpdateNotices, ANewReportReplacesThePendingOne) {
    NoticeFixture f;
    f.driver.showUpdateFound(item("2.1"), CheckState{false}, f.answers.reply(0));
    f.driver.showUpdateFound(item("2.2"), CheckState{false}, f.answers.reply(1));
    EXPECT_EQ(f.answers.of[0], "dismiss") << "the replaced reply is dropped, which answers dismiss, never install";
    EXPECT_EQ(f.driver.notice()->version, QStringLiteral("2.2"));
    // The answer goes to the newer reply alone. The older one keeps the single "dismiss" it got
    // when it was replaced.
    f.notices.replyToNotice(UserChoice::install);
    EXPECT_EQ(f.answers.of[0], "dismiss");
    EXPECT_EQ(f.answers.of[1], "install");
}

TEST(UpdateNotices, TheUpdaterEndsOrFocusesThePendingUpdate) {
    NoticeFixture f;
    f.driver.showUpdateFound(item("2.1"), CheckState{false}, f.answers.reply(0));
    f.shell.calls.clear();
    // Bringing the update into focus closes the popover and shows it again, without regard to 2.1
    // having been presented before.
    f.driver.showUpdateInFocus(); // e.g. the user asked to check while 2.1 waits
    EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"close", "show 2.1"})) << "shown though 2.1 was presented";
    EXPECT_EQ(f.driver.focusRequests(), 0) << "the updater's window stays closed";
    EXPECT_EQ(f.driver.stage(), QString());

    // When the updater ends the update itself, the waiting reply is answered with dismiss and the
    // notice is cleared, so a later choice finds nothing to answer.
    f.driver.dismissUpdateInstallation();
    EXPECT_FALSE(f.driver.notice());
    EXPECT_EQ(f.answers.of[0], "dismiss");
    f.notices.replyToNotice(UserChoice::install);
    EXPECT_EQ(f.answers.of[0], "dismiss") << "nothing pending any more";

    // The same call now takes the other branch: with no notice to show, the request goes to the
    // updater's own window and is counted.
    f.driver.showUpdateInFocus();
    EXPECT_EQ(f.driver.focusRequests(), 1) << "without a notice the updater's window comes forward";
}

// A notice held back is not recorded as presented. Recording it would use up its one showing by
// itself without anyone having seen it.
TEST(UpdateNotices, PresentsOnItsOwnOnlyWhenNothingMoreImportantShows) {
    const struct {
        const char *name;
        bool visible;
        bool busy;
        bool shownOnItsOwn;
        bool recorded;
    } rows[] = {
        {"free", true, false, true, true},
        {"something more important on screen", true, true, false, false},
        {"hidden tray: nothing recorded", false, false, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        NoticeFixture f;
        f.shell.visible = row.visible;
        f.shell.busy = row.busy;
        f.driver.showUpdateFound(item("2.1"), CheckState{false}, f.answers.reply(0));
        EXPECT_EQ(f.shell.content.has_value(), row.shownOnItsOwn);
        // The record is kept per version, under a key such as "update:2.1".
        EXPECT_EQ(f.notices.autoPresentedNotices().contains(QStringLiteral("update:2.1")), row.recorded);
        EXPECT_TRUE(f.driver.notice()) << "the notice is pending either way";

        // The tray is made visible for the hidden row, while busy keeps its value. The second row
        // therefore shows that a click presents the notice even when something else has priority.
        f.shell.visible = true;
        f.notices.presentNotice(false);
        EXPECT_TRUE(f.shell.content) << "a click on the tray item shows it";
    }
}

TEST(StartUpdater, StartsOnlyWithAnHttpsFeedAndAValidKey) {
    // An Ed25519 public key is 32 bytes long, so this has the right size; Info.plist carries it as
    // Base64.
    const std::string goodKey = QByteArray(32, '\x07').toBase64().toStdString();
    // The feed is judged first by its scheme, compared in lower case, and its host. A wrong feed
    // or an absent key means no updater and no log line. A key that is present but unusable is
    // logged, even when its entry is not a string.
    const struct {
        const char *name;
        std::string entries; // Info.plist dictionary entries
        bool started;
        const char *logged;
    } rows[] = {
        {"https feed and key", "<key>VeltraneUpdateFeedURL</key><string>https://updates.example.com/feed</string>"
                               "<key>VeltraneUpdatePublicKey</key><string>" + goodKey + "</string>", true, nullptr},
        {"http feed", "<key>VeltraneUpdateFeedURL</key><string>http://updates.example.com/feed</string>"
                      "<key>VeltraneUpdatePublicKey</key><string>" + goodKey + "</string>", false, nullptr},
        {"scheme in capitals", "<key>VeltraneUpdateFeedURL</key><string>HTTPS://updates.example.com/feed</string>"
                               "<key>VeltraneUpdatePublicKey</key><string>" + goodKey + "</string>", false, nullptr},
        {"no host", "<key>VeltraneUpdateFeedURL</key><string>https:///feed</string>"
                    "<key>VeltraneUpdatePublicKey</key><string>" + goodKey + "</string>", false, nullptr},
        {"feed not a string", "<key>VeltraneUpdateFeedURL</key><integer>3</integer>"
                              "<key>VeltraneUpdatePublicKey</key><string>" + goodKey + "</string>", false, nullptr},
        {"no key", "<key>VeltraneUpdateFeedURL</key><string>https://updates.example.com/feed</string>", false,
         nullptr},
        {"malformed key", "<key>VeltraneUpdateFeedURL</key><string>https://updates.example.com/feed</string>"
                          "<key>VeltraneUpdatePublicKey</key><string>c2hvcnQ=</string>", false,
         "Veltrane updater: The update signing key is not a valid Ed25519 public key."},
        {"key of another type", "<key>VeltraneUpdateFeedURL</key><string>https://updates.example.com/feed</string>"
                                "<key>VeltraneUpdatePublicKey</key><true/>", false,
         "Veltrane updater: The update signing key is not a valid Ed25519 public key."},
    };
    // Made once, outside the loop, so that it outlives every updater started with it.
    UrlSession session;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        support::TemporaryFolder folder;
        const fs::path app = folder.path() / "Veltrane.app";
        fs::create_directories(app / "Contents");
        // The bundle holds nothing but this property list: starting the updater depends on its
        // entries, and no program or signature is needed.
        support::writeFile(app / "Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleShortVersionString</key><string>2.0</string>" + row.entries +
                               "</dict></plist>");
        NoticeFixture f;
        // Capturing begins after the fixture is built and just before the start, so any line seen
        // comes from startUpdater.
        LogCapture logged;
        f.notices.startUpdater(*Bundle::open(app), session);
        EXPECT_EQ(f.notices.updater() != nullptr, row.started);
        if (row.logged) {
            EXPECT_TRUE(logged.contains(row.logged));
        } else {
            // This covers the successful start as well, which must not log anything either.
            EXPECT_TRUE(logged.lines().empty());
        }
    }
}
