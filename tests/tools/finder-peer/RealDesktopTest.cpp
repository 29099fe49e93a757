// The stand-in Finder serving a real desktop: a desktop folder in a home of the test's own, positions
// written the way each supported icon-drawing program writes them (GIO metadata through the metadata
// daemon on a private session bus, the rc and conf files), read end to end through the Finder reader.

#include "Veltrane/desktop/FinderGeometry.hpp"
#include "Veltrane/desktop/FinderPeerLauncher.hpp"
#include "platform/log/Log.hpp"
#include "platform/appleevents/AppleEventManager.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tools/finder-peer/SessionBus.hpp"
#include "tools/finder-peer/RealDesktop.hpp"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace veltrane;
using veltrane::testing::FinderPeerProcess;
using veltrane::testing::ScopedEnvironment;
using veltrane::testing::TemporaryHome;
using veltrane::testing::writeFile;
using veltrane::testing::SessionBus;
using veltrane::testing::PrivateXServer;
using veltrane::testing::runToEnd;
namespace fs = std::filesystem;

namespace {

class RealDesktopTest : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(desktop);
        for (const char *name : {"a.txt", "b.txt", ".hidden"})
            writeFile(desktop / name, "x");
    }

    void setMetadata(const char *file, const std::string &attribute, const std::string &value) {
        ASSERT_TRUE(runToEnd({"gio", "set", (desktop / file).string(), "metadata::" + attribute, value}));
    }

    void writeConfig(const fs::path &relative, const std::string &text) {
        fs::create_directories((config / relative).parent_path());
        const fs::path temporary = config / (relative.string() + ".new");
        writeFile(temporary, text);
        fs::rename(temporary, config / relative);
    }

    FinderResult read() {
        FinderGeometry geometry;
        Display display;
        display.global = display.work = {{0, 0}, {4000, 4000}};
        return QCoro::waitFor(geometry.read(display, true));
    }

    std::vector<Point> centres() {
        std::vector<Point> result;
        for (const auto &icon : read().icons)
            result.push_back(icon.center);
        return result;
    }

    // Reads until the centres are `expected` (the change reaches the peer asynchronously) or 10 s passed.
    std::vector<Point> centresOnceThey(const std::vector<Point> &expected) {
        std::vector<Point> seen;
        veltrane::testing::runEventsUntil([&] { return (seen = centres()) == expected; }, std::chrono::seconds(10));
        return seen;
    }

    TemporaryHome home;
    SessionBus bus;
    // A screen of the test's own: the programs that lay icons out themselves fit them to its size.
    PrivateXServer server{1440, 900};
    ScopedEnvironment display{"DISPLAY", server.name()};
    fs::path desktop = home.path() / "home" / "Desktop";
    fs::path config = home.path() / "config";
};

} // namespace

// Centres worked out from each program's convention: GIO metadata of Nemo, Caja and Nautilus is the icon's
// top-left corner (48-point icons); of GNOME's desktop-icons the top-left of a 120-point-wide cell with a
// 64-point icon 4 points below its top. xfdesktop stores grid cells, found by the item's path in the file of
// the icon area's size (1424 x 884 on this 1440 x 900 screen; xfdesktop draws row 1, column 2 at 287, 155).
// PCManFM lays out what nobody moved, Trash first, down the first column (106-pixel rows with its default
// Sans 12 labels), and a moved item's stored point is its cell's top-left, the icon centre 58 right and 30
// down.
TEST_F(RealDesktopTest, ServesPositionsAsEachProgramStoresThem) {
    struct Row {
        const char *program;
        std::function<void(RealDesktopTest &)> write;
        std::vector<Point> expected;
    } rows[] = {
        {"nemo", [](RealDesktopTest &t) { t.setMetadata("a.txt", "nemo-icon-position", "100,200"); }, {{124, 224}}},
        {"caja", [](RealDesktopTest &t) { t.setMetadata("b.txt", "caja-icon-position", "10, 20"); }, {{34, 44}}},
        {"nautilus", [](RealDesktopTest &t) { t.setMetadata("a.txt", "nautilus-icon-position", "0,0"); }, {{24, 24}}},
        {"gnome-desktop-icons",
         [](RealDesktopTest &t) { t.setMetadata("a.txt", "desktop-icon-position", "300,40"); }, {{360, 76}}},
        {"xfdesktop",
         [](RealDesktopTest &t) {
             t.writeConfig("xfce4/desktop/icons.screen0-1424x884.rc",
                           "[xfdesktop-version-4.10.3+-rcfile_format]\n4.10.3+=true\n\n[" + (t.desktop / "a.txt").string() +
                               "]\nrow=1\ncol=2\n");
             t.writeConfig("xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
                           "<channel name=\"xfce4-desktop\"><property name=\"desktop-icons\" type=\"empty\">"
                           "<property name=\"file-icons\" type=\"empty\">"
                           "<property name=\"show-filesystem\" type=\"bool\" value=\"false\"/>"
                           "<property name=\"show-home\" type=\"bool\" value=\"false\"/>"
                           "<property name=\"show-trash\" type=\"bool\" value=\"false\"/>"
                           "</property></property></channel>\n");
         },
         {{286, 155}}},
        {"pcmanfm",
         [](RealDesktopTest &t) {
             t.writeConfig("pcmanfm/default/desktop-items-0.conf", "[*]\nwallpaper_mode=color\n\n[b.txt]\nx=600\ny=400\n");
         },
         {{60, 32}, {60, 138}, {658, 430}}},
        {"pcmanfm-qt",
         [](RealDesktopTest &t) { t.writeConfig("pcmanfm-qt/default/desktop-items-0.conf", "[a.txt]\npos=@Point(10 20)\n"); },
         {{58, 46}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.program);
        row.write(*this);
        ScopedEnvironment program("VELTRANE_DESKTOP_ICONS", row.program);
        auto peer = FinderPeerProcess::realDesktop();
        EXPECT_EQ(centresOnceThey(row.expected), row.expected);
    }
}

TEST_F(RealDesktopTest, APositionNobodyKeptIsMissing) {
    // xfdesktop before it saved its positions: every item is a missing value, which the reader cannot use.
    ScopedEnvironment program("VELTRANE_DESKTOP_ICONS", "xfdesktop");
    auto peer = FinderPeerProcess::realDesktop();
    EXPECT_EQ(read(), FinderResult::of(FinderResult::Kind::unavailable));
}

TEST_F(RealDesktopTest, NoIconProgramMeansAnEmptyDesktop) {
    setMetadata("a.txt", "nemo-icon-position", "100,200");
    ScopedEnvironment program("VELTRANE_DESKTOP_ICONS", "none");
    auto peer = FinderPeerProcess::realDesktop();
    EXPECT_EQ(read(), FinderResult::positions({}));
    FinderGeometry geometry;
    EXPECT_EQ(QCoro::waitFor(geometry.access(false)), FinderAccess::granted) << "the desktop has no consent system";
}

TEST_F(RealDesktopTest, FollowsAMovedIcon) {
    setMetadata("a.txt", "nemo-icon-position", "100,200");
    {
        ScopedEnvironment program("VELTRANE_DESKTOP_ICONS", "nemo");
        auto peer = FinderPeerProcess::realDesktop();
        ASSERT_EQ(centres(), (std::vector<Point>{{124, 224}}));
        setMetadata("a.txt", "nemo-icon-position", "400,500");
        EXPECT_EQ(centresOnceThey({{424, 524}}), (std::vector<Point>{{424, 524}}));
    }
    ScopedEnvironment program("VELTRANE_DESKTOP_ICONS", "xfdesktop");
    writeConfig("xfce4/desktop/icons.screen0-1424x884.rc", "[a.txt]\nrow=0\ncol=0\n");
    writeConfig("xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
                "<channel><property name=\"show-filesystem\" type=\"bool\" value=\"false\"/>"
                "<property name=\"show-home\" type=\"bool\" value=\"false\"/>"
                "<property name=\"show-trash\" type=\"bool\" value=\"false\"/></channel>\n");
    auto peer = FinderPeerProcess::realDesktop();
    ASSERT_EQ(centres(), (std::vector<Point>{{70, 46}}));
    writeConfig("xfce4/desktop/icons.screen0-1424x884.rc", "[a.txt]\nrow=1\ncol=2\n");
    EXPECT_EQ(centresOnceThey({{286, 155}}), (std::vector<Point>{{286, 155}}));
}

TEST_F(RealDesktopTest, VeltraneStartsThePeerWhenNoFinderAnswers) {
    ScopedEnvironment program("VELTRANE_DESKTOP_ICONS", "none");
    ASSERT_TRUE(appleevents::runningApplications("com.apple.finder").empty());
    // Veltrane blocks its termination signals (it takes them on its event loop); the peer must not inherit that.
    sigset_t termination, previous;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &termination, &previous);
    const bool startedPeer = ensureFinderPeer(FINDER_PEER_PROGRAM);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(startedPeer);
    const auto started = appleevents::runningApplications("com.apple.finder");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(ensureFinderPeer(FINDER_PEER_PROGRAM));
    EXPECT_EQ(appleevents::runningApplications("com.apple.finder"), started) << "no second peer";
    FinderGeometry geometry;
    EXPECT_EQ(QCoro::waitFor(geometry.access(false)), FinderAccess::granted);
    const pid_t pid = started.front().processIdentifier;
    kill(pid, SIGTERM);
    const bool ended = veltrane::testing::runEventsUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; });
    EXPECT_TRUE(ended) << "the peer ends on SIGTERM";
    if (!ended) { // once reaped, its number may already be another process's
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    LogCapture log;
    EXPECT_FALSE(ensureFinderPeer(home.path() / "no-such-program"));
    EXPECT_EQ(log.lines().size(), 1u);
}

// Only the program that draws the icons is taken for it: GNOME's desktop-icons extension is gjs running the
// extension's script, not any process whose command line mentions that folder.
TEST(IconProgram, IsKnownByItsExecutableTogetherWithItsArguments) {
    using finderpeer::IconProgram;
    const std::string ding = "/usr/share/gnome-shell/extensions/ding@rastersoft.com/app/ding.js";
    const struct Row {
        const char *name;
        std::vector<std::string> arguments;
        IconProgram expected;
    } rows[] = {
        {"gjs-console", {"/usr/bin/gjs", ding, "-E", "-P", "/usr/share/gnome-shell/extensions/ding@rastersoft.com"},
         IconProgram::gnomeDesktopIcons},
        {"gjs", {"gjs", "-m", "/home/u/.local/share/gnome-shell/extensions/gtk4-ding@smedius.gitlab.com/app/ding.js"},
         IconProgram::gnomeDesktopIcons},
        {"gedit", {"gedit", ding}, IconProgram::none},
        {"grep", {"grep", "-r", "ding@rastersoft.com", "/usr/share"}, IconProgram::none},
        {"gjs", {"gjs", "/home/u/notes-about-ding@rastersoft.com.js"}, IconProgram::none},
        {"nemo-desktop", {"nemo-desktop"}, IconProgram::nemo},
        {"caja", {"caja", "-n", "--force-desktop"}, IconProgram::caja},
        {"caja", {"caja", "--no-desktop"}, IconProgram::none},
        {"pcmanfm", {"pcmanfm", "--desktop", "--profile", "LXDE"}, IconProgram::pcmanfm},
        {"pcmanfm", {"pcmanfm", "--desktop-off"}, IconProgram::none},
        {"pcmanfm-qt", {"pcmanfm-qt", "--desktop"}, IconProgram::pcmanfmQt},
        {"vim", {"vim", "--desktop"}, IconProgram::none},
        {"xfdesktop", {"xfdesktop"}, IconProgram::xfdesktop},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.arguments.back());
        EXPECT_EQ(finderpeer::iconProgramOf(row.name, row.arguments), row.expected);
    }
}

// Settings files are read only when they are small regular files: a link, a pipe (which would hold the peer
// until someone wrote to it) or a file over 1 MiB reads as absent, so the defaults hold.
TEST_F(RealDesktopTest, ReadsOnlySmallRegularSettingsFiles) {
    const fs::path channel = config / "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml";
    const fs::path items = config / "xfce4/desktop/icons.screen0.rc";
    const std::string channelText = R"(<channel name="xfce4-desktop"><property name="desktop-icons" type="empty">)"
                                    R"(<property name="icon-size" type="uint" value="64"/></property></channel>)";
    const std::string itemsText = "[a.txt]\nrow=0\ncol=0\n";
    const std::string overLimit(1 << 20, ' ');
    const struct Row {
        const char *name;
        std::function<void(const fs::path &, const std::string &)> place;
        bool read;
    } rows[] = {
        {"regular file", [](const fs::path &path, const std::string &text) { writeFile(path, text); }, true},
        {"link to a regular file",
         [](const fs::path &path, const std::string &text) {
             writeFile(path.string() + ".target", text);
             fs::create_symlink(path.string() + ".target", path);
         },
         false},
        {"over 1 MiB",
         [&](const fs::path &path, const std::string &text) {
             writeFile(path, text + (path.extension() == ".rc" ? "\n#" : "<!--") + overLimit);
         },
         false},
        {"pipe", [](const fs::path &path, const std::string &) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(config);
        for (const fs::path &file : {channel, items})
            fs::create_directories(file.parent_path());
        row.place(channel, channelText);
        row.place(items, itemsText);
        finderpeer::RealDesktop source({desktop, config, finderpeer::IconProgram::xfdesktop});
        const auto state = source.state();
        EXPECT_EQ(state.iconSize, appleevents::Descriptor::int32(row.read ? 64 : 48));
        // The desktop's own items come last: a.txt, then b.txt.
        ASSERT_GE(state.positions.size(), 2u);
        EXPECT_EQ(state.positions[state.positions.size() - 2] != finderpeer::missingValue(), row.read);
    }
}

// A desktop of more items than Veltrane takes is refused whatever they are: the peer lists one item past
// that limit, not the whole folder.
TEST_F(RealDesktopTest, ListsALongDesktopOnlyPastVeltranesLimit) {
    for (int i = 0; i < 1100; ++i)
        writeFile(desktop / ("item" + std::to_string(i)), "");
    finderpeer::RealDesktop source({desktop, config, finderpeer::IconProgram::nemo});
    EXPECT_EQ(source.state().positions.size(), 1025u);
}
