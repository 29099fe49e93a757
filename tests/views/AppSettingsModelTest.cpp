#include "platform/log/Log.hpp"
#include "Veltrane/views/AppSettingsModel.hpp"
#include "tests/support/TestSupport.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace veltrane {
namespace {

namespace fs = std::filesystem;

// Holds an address from the start, so crash reporting counts as available until a test resets
// `address_`. The count shows both that a change was passed on and that nothing was called without
// one.
struct FakeCrash : CrashReportingControl {
    std::optional<std::string> address_ = "https://key@crash.example/1";
    int configures = 0;
    std::optional<std::string> address() const override { return address_; }
    void configure() override { ++configures; }
};

struct FakeOpener : LinkOpener {
    std::vector<QUrl> pages, mails;
    void openWebPage(const QUrl &url) override { pages.push_back(url); }
    void openMail(const QUrl &url) override { mails.push_back(url); }
};

AppSettingsModel::Settings settings() {
    return {"https://veltrane.app", "support@veltrane.app", "1.2", "45", operatingSystemLine("6.1.0-18-amd64")};
}

// A folder of its own for each test, inside one temporary folder that goes when the program ends.
fs::path freshFolder(const std::string &name) {
    static const testing::TemporaryFolder root;
    const fs::path folder = root.path() / name;
    // A name can come back, as "mail" does for each row of the mail test; clearing the folder
    // keeps one row's defaults file from reaching the next.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(AppSettingsModel, OperatingSystemLineTakesThreeNumbersOfTheKernelRelease) {
    struct Row {
        const char *release;
        const char *line;
    };
    // Missing numbers are filled with zero, so "5" gives 5.0.0, and whatever follows the third
    // number is dropped, so "4.19.260-rt114" gives 4.19.260. A release that does not start with a
    // number, or is empty, gives Unknown.
    for (const Row &row : {Row{"6.1.0-18-amd64", "Linux 6.1.0"}, Row{"6.8", "Linux 6.8.0"}, Row{"5", "Linux 5.0.0"},
                           Row{"4.19.260-rt114", "Linux 4.19.260"}, Row{"custom", "Linux Unknown"}, Row{"", "Linux Unknown"}}) {
        SCOPED_TRACE(row.release);
        EXPECT_EQ(operatingSystemLine(row.release), QString::fromUtf8(row.line));
    }
}

TEST(AppSettingsModel, IssueMailIsComposedExactly) {
    struct Row {
        const char *name;
        AppLanguage language;
        QString build;
        const char *expected; // worked out by hand from the composition rule and RFC 3986 unreserved characters
    };
    // In each row three CRLF pairs separate the prompt from the version line and one separates
    // that from the system line, with none at the end. Parentheses are escaped too, as %28 and
    // %29, and an empty build is written as Unknown inside them.
    const Row rows[] = {
        {"English", AppLanguage::english, "45",
         "mailto:support@veltrane.app?subject=Veltrane%20issue&body=Describe%20the%20issue%3A%0D%0A%0D%0A%0D%0A"
         "Veltrane%201.2%20%2845%29%0D%0ALinux%206.1.0"},
        {"no build", AppLanguage::english, "",
         "mailto:support@veltrane.app?subject=Veltrane%20issue&body=Describe%20the%20issue%3A%0D%0A%0D%0A%0D%0A"
         "Veltrane%201.2%20%28Unknown%29%0D%0ALinux%206.1.0"},
        // 问题 is E9 97 AE E9 A2 98 in UTF-8; 请描述问题： is E8 AF B7 E6 8F 8F E8 BF B0 E9 97 AE E9 A2 98 EF BC 9A.
        {"Chinese", AppLanguage::chinese, "45",
         "mailto:support@veltrane.app?subject=Veltrane%20%E9%97%AE%E9%A2%98&body="
         "%E8%AF%B7%E6%8F%8F%E8%BF%B0%E9%97%AE%E9%A2%98%EF%BC%9A%0D%0A%0D%0A%0D%0A"
         "Veltrane%201.2%20%2845%29%0D%0ALinux%206.1.0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeCrash crash;
        FakeOpener opener;
        auto values = settings();
        values.build = row.build;
        AppSettingsModel model(values, UserDefaults(freshFolder("mail") / "d.json"), crash, opener, row.language,
                               SettingsPage::General);
        model.reportIssue();
        ASSERT_EQ(opener.mails.size(), 1u);
        // The encoded form is compared because a decoded one would hide which characters were
        // escaped.
        EXPECT_EQ(opener.mails[0].toEncoded().toStdString(), row.expected);
        EXPECT_TRUE(opener.pages.empty());
    }
}

TEST(AppSettingsModel, IssueMailKeepsDelimitersInsideTheirValue) {
    // Left raw, the & would end the body early and the # would start a fragment, losing the
    // version lines. Reading both values back whole shows that each delimiter was escaped inside
    // its own value.
    const auto url = issueMailURL("support@veltrane.app", "a+b", "&=+#", "1.2", "45", "Linux 6.1.0");
    ASSERT_TRUE(url);
    const QUrlQuery query(*url);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "a+b");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
              QStringLiteral("&=+#\r\n\r\n\r\nVeltrane 1.2 (45)\r\nLinux 6.1.0"));
    EXPECT_FALSE(url->toEncoded().endsWith("%0D%0A")) << "no line break at the end";

    // A space, an empty address, or a ? or # that would turn the rest of the address into a query
    // or fragment must each yield no URL.
    for (const char *address : {"not an address", "a@b?subject=x", "", "a@b#c"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(issueMailURL(address, "s", "f", "1", "1", "Linux 6.1.0"));
    }
    FakeCrash crash;
    FakeOpener opener;
    auto values = settings();
    values.supportEmail = "not an address";
    AppSettingsModel model(values, UserDefaults(freshFolder("bad") / "d.json"), crash, opener, AppLanguage::english,
                           SettingsPage::General);
    model.reportIssue();
    EXPECT_TRUE(opener.mails.empty()) << "an address that forms no URL opens nothing";
}

TEST(AppSettingsModel, SwitchStoresTheDefaultAndConfiguresOncePerChange) {
    const fs::path file = freshFolder("switch") / "defaults.json";
    FakeCrash crash;
    FakeOpener opener;
    AppSettingsModel model(settings(), UserDefaults(file), crash, opener, AppLanguage::english,
                           SettingsPage::General);
    EXPECT_TRUE(model.sendCrashReports()) << "absent is on";
    EXPECT_EQ(crash.configures, 0) << "showing the page calls nothing";
    EXPECT_TRUE(model.crashReportingAvailable());

    model.setSendCrashReports(false);
    EXPECT_FALSE(model.sendCrashReports());
    EXPECT_EQ(crash.configures, 1);
    // The file itself is read here, so the switch is known to have reached the disk before the
    // setter returned.
    EXPECT_NE(testing::readFile(file).find("\"Veltrane.SendCrashReports\":false"), std::string::npos) << testing::readFile(file);
    model.setSendCrashReports(true);
    EXPECT_TRUE(model.sendCrashReports());
    EXPECT_EQ(crash.configures, 2);

    // A text under the key means on.
    std::ofstream(file) << R"({"Veltrane.SendCrashReports": "no"})";
    // The temporary stream above closes at the end of its statement, so the new text is on disk
    // before this read.
    EXPECT_TRUE(model.sendCrashReports());

    crash.address_.reset();
    EXPECT_FALSE(model.crashReportingAvailable());
}

TEST(AppSettingsModel, FailedWriteShowsTheStoredValueAndConfiguresNothing) {
    // A regular file where the defaults' folder should be: the write fails, even as root.
    const fs::path blocker = freshFolder("blocked") / "config";
    std::ofstream(blocker) << "not a folder";
    FakeCrash crash;
    FakeOpener opener;
    AppSettingsModel model(settings(), UserDefaults(blocker / "Veltrane" / "defaults.json"), crash, opener,
                           AppLanguage::english, SettingsPage::General);
    // Capturing starts after the model is built, so the single line expected below comes from the
    // failed switch alone.
    LogCapture logged;
    model.setSendCrashReports(false);
    // Nothing was stored, so the key is still absent and reads as on, although the caller asked
    // for off.
    EXPECT_TRUE(model.sendCrashReports());
    EXPECT_EQ(crash.configures, 0);
    EXPECT_EQ(logged.lines().size(), 1u);
}

TEST(AppSettingsModel, PagesMoveBetweenGeneralAndPrivacy) {
    FakeCrash crash;
    FakeOpener opener;
    AppSettingsModel model(settings(), UserDefaults(freshFolder("pages") / "d.json"), crash, opener,
                           AppLanguage::english, SettingsPage::CrashPrivacy);
    EXPECT_EQ(model.page(), SettingsPage::CrashPrivacy) << "the shell's initial page";
    model.backToSettings();
    EXPECT_EQ(model.page(), SettingsPage::General);
    model.showPrivacy();
    EXPECT_EQ(model.page(), SettingsPage::CrashPrivacy);

    model.openWebsite();
    model.openPrivacyPolicy();
    model.openTerms();
    // Must be an ASSERT: with fewer pages recorded, the indexing below would run past the end of
    // the vector.
    ASSERT_EQ(opener.pages.size(), 3u);
    EXPECT_EQ(opener.pages[0].toString(), "https://veltrane.app");
    EXPECT_EQ(opener.pages[1].toString(), "https://veltrane.app/privacy");
    EXPECT_EQ(opener.pages[2].toString(), "https://veltrane.app/terms");
}

TEST(AppSettingsModel, DesktopOpenerHandsEachURLToXdgOpenAsOneArgument) {
    // A stand-in xdg-open first on PATH records, in one write per run, its argument count and first argument.
    const fs::path folder = freshFolder("xdg");
    const fs::path record = folder / "arguments";
    {
        // The inner block closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream script(folder / "xdg-open");
        script << "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '" << record.string() << "'\n";
    }
    fs::permissions(folder / "xdg-open", fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    // The old PATH is kept behind the folder and put back after the wait. No ASSERT stands in
    // between, since its early return would leave later tests with the changed PATH.
    qputenv("PATH", QByteArray::fromStdString(folder.string()) + ":" + path);
    FakeCrash crash;
    auto opener = desktopLinkOpener();
    AppSettingsModel model(settings(), UserDefaults(folder / "d.json"), crash, *opener, AppLanguage::english,
                           SettingsPage::General);
    model.openWebsite();
    model.openPrivacyPolicy();
    model.openTerms();
    // Under X11 the platform hands mailto to xdg-open too; the offscreen platform opens no URL.
    const bool mailThroughXdgOpen = QGuiApplication::platformName() == "xcb";
    if (mailThroughXdgOpen)
        model.reportIssue();
    const long expected = mailThroughXdgOpen ? 4 : 3;
    // The stand-ins run detached: wait for their lines (no timing is asserted).
    auto lines = [&] {
        std::vector<std::string> found;
        std::istringstream in(testing::readFile(record));
        for (std::string line; std::getline(in, line);)
            found.push_back(line);
        // Detached runs can finish in any order, so the lines are sorted to match the alphabetical
        // list at the end.
        std::sort(found.begin(), found.end());
        return found;
    };
    // Waits up to 1000 × 10 ms, about 10 s, and stops as soon as enough lines exist. If time runs
    // out, the comparisons below fail and show what did arrive.
    for (int i = 0; i < 1000 && long(lines().size()) < expected; ++i)
        QThread::msleep(10);
    qputenv("PATH", path);
    auto got = lines();
    if (mailThroughXdgOpen) {
        // Finds the line that starts with one argument and a mailto link; `substr(2)` then drops
        // the leading "1 " to leave the bare URL.
        const auto mail = std::find_if(got.begin(), got.end(), [](const std::string &e) { return e.rfind("1 mailto:", 0) == 0; });
        ASSERT_NE(mail, got.end());
        const QUrlQuery query{QUrl(QString::fromStdString(mail->substr(2)))};
        EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Veltrane issue");
        EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
                  QStringLiteral("Describe the issue:\r\n\r\n\r\nVeltrane 1.2 (45)\r\n") + operatingSystemLine("6.1.0-18-amd64"));
        // With the mail line removed, the same three web lines are expected on either platform.
        got.erase(mail);
    }
    const std::vector<std::string> web = {"1 https://veltrane.app", "1 https://veltrane.app/privacy",
                                          "1 https://veltrane.app/terms"};
    EXPECT_EQ(got, web);
}

} // namespace
} // namespace veltrane
