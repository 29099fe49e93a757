#include "platform/system/LoginItem.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <cstdlib>
#include <glib.h>
#include <sys/wait.h>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using testing::TemporaryFolder;

fs::path appProgram(const fs::path &root, const std::string &folderName) {
    return root / folderName / "Veltrane.app/Contents/MacOS/Veltrane";
}

const fs::path iconInFolder = "Resources/icons/hicolor/scalable/apps/app.veltrane.Veltrane.svg";

// The entry's Icon value as the desktop's own reader (GLib's key file) takes it; empty when there is none.
std::string entryIcon(const fs::path &entry) {
    GKeyFile *file = g_key_file_new();
    std::string icon;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        if (gchar *value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr)) {
            icon = value;
            g_free(value);
        }
    }
    g_key_file_free(file);
    return icon;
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
        const fs::path program = appProgram(home.path(), row.folder);
        const fs::path icon = program.parent_path().parent_path() / iconInFolder;
        fs::create_directories(icon.parent_path());
        testing::writeFile(icon, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        LoginItem item(program, home.path() / "autostart");
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
        item.registerItem();
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
        EXPECT_EQ(entryIcon(item.entryPath()), icon.string());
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

// The application folder as the build lays it out: the entry names the folder's icon, which is there and
// draws; a folder without it falls back to the theme's icon, which installing puts in the hicolor theme.
TEST(LoginItem, EntryNamesTheApplicationIcon) {
    TemporaryFolder home;
    LoginItem built(fs::path(VELTRANE_TEST_APPLICATION) / "Contents/MacOS/Veltrane", home.path() / "autostart");
    built.registerItem();
    const std::string icon = entryIcon(built.entryPath());
    EXPECT_EQ(icon, (fs::path(VELTRANE_TEST_APPLICATION) / "Contents" / iconInFolder).string());
    const QImage drawn(QString::fromStdString(icon));
    ASSERT_FALSE(drawn.isNull()) << icon;
    drawn.save(QString::fromStdString(testing::testArtifactPath("application-icon.png").string()));
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() * 42 / 100), QColor(0xf6, 0xd3, 0x65)) << "the sun";

    LoginItem bare(appProgram(home.path(), "Apps"), home.path() / "bare-autostart");
    bare.registerItem();
    EXPECT_EQ(entryIcon(bare.entryPath()), "app.veltrane.Veltrane");
    const std::string install = "'" VELTRANE_TEST_CMAKE "' --install '" VELTRANE_TEST_BUILD "' --prefix '" +
                                (home.path() / "usr").string() + "' >/dev/null";
    ASSERT_EQ(WEXITSTATUS(std::system(install.c_str())), 0);
    EXPECT_TRUE(fs::is_regular_file(home.path() / "usr/share/icons/hicolor/scalable/apps/app.veltrane.Veltrane.svg"));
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
