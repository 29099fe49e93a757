#include "platform/system/LoginItem.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using testing::TemporaryFolder;

fs::path appProgram(const fs::path &root, const std::string &folderName) {
    return root / folderName / "Veltrane.app/Contents/MacOS/Veltrane";
}

// Program paths a user's folders may really hold; each must come back from the written entry unchanged.
TEST(LoginItem, RegisteredEntryRunsThisProgramWhateverItsPathHolds) {
    struct Row {
        const char *name, *folder;
    } rows[] = {
        {"plain", "Applications"},
        {"space", "My Apps"},
        {"double quote", "the \"best\" apps"},
        {"backquote", "a`b"},
        {"dollar", "$HOME"},
        {"backslash", "back\\slash"},
        {"two backslashes", "a\\\\b"},
        {"percent and field code", "100% %U"},
        {"semicolon and equals", "a;b=c"},
        {"non-ASCII", "Programme Ω 应用"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder home;
        LoginItem item(appProgram(home.path(), row.folder), home.path() / "autostart");
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
        item.registerItem();
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
        // The desktop's own validator accepts the file.
        const std::string command = "desktop-file-validate '" + item.entryPath().string() + "' >/dev/null 2>&1";
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << testing::readFile(item.entryPath());
        item.unregisterItem();
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    }
}

// Hand-written Exec values, as another tool or an older entry may have left them; expected paths by hand.
TEST(LoginItem, ReadsTheProgramOfAnExecValue) {
    struct Row {
        const char *name, *exec, *program;
    } rows[] = {
        {"quoted", R"("/a b/Veltrane")", "/a b/Veltrane"},
        {"bare", "/opt/Veltrane", "/opt/Veltrane"},
        {"quoted backslash, string-escaped", R"("/a\\\\b")", "/a\\b"},
        {"escaped quote", R"("/a\\"b")", "/a\"b"},
        {"doubled percent", R"("/100%%")", "/100%"},
        {"trailing blanks", "\"/x\"  ", "/x"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(programOfDesktopEntryExec(row.exec), row.program);
    }
    struct Bad {
        const char *exec, *reason;
    } bad[] = {
        {R"("/x" --flag)", "an argument follows"},
        {"/x %U", "a field code adds arguments"},
        {"/x%f", "a field code inside the path"},
        {R"("/x)", "no closing quote"},
        {R"("/a\\qb")", "an escape the quoting rule does not know"},
        {"", "empty"},
        {R"(/a\sb)", "the string escape makes a space: two arguments"},
    };
    for (const Bad &row : bad) {
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(programOfDesktopEntryExec(row.exec), "");
    }
}

TEST(LoginItem, StatusFollowsTheEntryOnDisk) {
    struct Row {
        const char *name, *contents;
        LoginItemStatus expected;
    } rows[] = {
        {"hidden by the user", "Hidden=true\n", LoginItemStatus::notRegistered},
        {"switched off in GNOME's settings", "X-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
        {"runs another copy", "Exec=/elsewhere/Veltrane.app/Contents/MacOS/Veltrane\n", LoginItemStatus::notRegistered},
        {"hidden key in another group", "[Desktop Action x]\nHidden=true\n", LoginItemStatus::enabled},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder home;
        LoginItem item(appProgram(home.path(), "Apps"), home.path() / "autostart");
        item.registerItem();
        testing::writeFile(item.entryPath(), testing::readFile(item.entryPath()) + row.contents);
        EXPECT_EQ(item.status(), row.expected);
    }
}

TEST(LoginItem, RefusesWhatItCannotDo) {
    TemporaryFolder home;
    // Not inside an application folder: the item cannot be had at all.
    LoginItem loose(home.path() / "bin/Veltrane", home.path() / "autostart");
    EXPECT_EQ(loose.status(), LoginItemStatus::notFound);
    EXPECT_THROW(loose.registerItem(), LoginItemError);
    EXPECT_FALSE(fs::exists(loose.entryPath()));

    // A control character cannot be carried by a desktop entry.
    LoginItem control(appProgram(home.path(), "line\nbreak"), home.path() / "autostart");
    EXPECT_THROW(control.registerItem(), LoginItemError);
    EXPECT_FALSE(fs::exists(control.entryPath()));
    EXPECT_THROW(desktopEntryExec("/a\xff" "b"), LoginItemError);

    // Removing an item that was never registered fails, and says so.
    LoginItem item(appProgram(home.path(), "Apps"), home.path() / "autostart");
    EXPECT_THROW(item.unregisterItem(), LoginItemError);

    // An autostart "folder" that is a file: the registration fails and leaves no entry.
    testing::writeFile(home.path() / "blocked", "");
    LoginItem blocked(appProgram(home.path(), "Apps"), home.path() / "blocked");
    EXPECT_THROW(blocked.registerItem(), LoginItemError);
    EXPECT_EQ(blocked.status(), LoginItemStatus::notRegistered);
}

TEST(LoginItem, MainApplicationLivesInTheUsersAutostartFolder) {
    testing::TemporaryHome home;
    const LoginItem item = LoginItem::mainApplication();
    EXPECT_EQ(item.entryPath(), home.path() / "config/autostart/app.veltrane.Veltrane.desktop");
    // The test program does not run from an application folder.
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
}

} // namespace
} // namespace veltrane
