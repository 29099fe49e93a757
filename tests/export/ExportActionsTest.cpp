// Saving, copying and sharing a finished export: a save panel the test answers over real files, the X
// clipboard of the test's Xvfb, and the desktop portal stood in for on a private session bus of the test's
// own, with a stand-in xdg-open on PATH.

#include "Veltrane/export/ExportSession.hpp"

#include "platform/sharing/SharingService.hpp"
#include "tests/export/ExportFakes.hpp"
#include "tests/support/TestSupport.hpp"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QUuid>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// The clipboard and the portal's window names are X11's: the program runs on the test's X server, set
// before the test main makes the application.
const bool onX11 = (::setenv("QT_QPA_PLATFORM", "xcb", 1), true);

// Gives 0 when the file cannot be read.
ino_t inodeOf(const fs::path &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A session whose jobs finish at once with the bytes the test chose.
class ExportActionsTest : public ::testing::Test {
protected:
    ExportActionsTest() { session = makeSession(); }

    std::unique_ptr<ExportSession> makeSession() {
        ExportSession::Services services;
        services.preview = [] { return new FakeRenderer; };
        services.body = [this](ExportJob job) -> QCoro::Task<> {
            // The order matters: the folder must exist before the file is written into it, and the
            // file must be complete before publish makes it the session's result.
            ExportSession::prepareJobFolder(job.staged);
            writeFile(job.staged, bytes);
            job.session->publish(job.id);
            co_return;
        };
        services.savePanel = [this] { return new FakeSavePanel(panels); };
        services.activeScreen = [] { return QGuiApplication::primaryScreen(); };
        auto made = std::make_unique<ExportSession>(services);
        made->onSavePanelDismissed = [this] { ++dismissed; };
        return made;
    }

    // Finishes an export holding `content`; returns its file.
    fs::path finish(std::string content, ExportFormat format = ExportFormat::png, std::string_view title = "Veltrane") {
        bytes = std::move(content);
        SceneState state;
        state.size = {4, 4};
        session->start(state, format, 1, title);
        EXPECT_TRUE(session->file());
        // On failure the caller gets an empty path and a recorded test failure, not an exception.
        return session->file().value_or(fs::path());
    }

    // The panel opened last among those still listed as open, or null when there is none.
    FakeSavePanel *openPanel() { return panels->open.empty() ? nullptr : panels->open.back(); }
    // Runs the event loop until no save is pending. A session that has been dropped counts as
    // settled, so this cannot tell whether a panel left behind has finished its copy.
    bool settled() { return runEventsUntil([&] { return !session || !session->pendingSave(); }); }

    TemporaryHome home;
    std::string bytes;
    std::shared_ptr<PanelLog> panels = std::make_shared<PanelLog>();
    int dismissed = 0;
    // Declared last and so destroyed first, while the log, the counter and the temporary home that
    // its callbacks use still exist.
    std::unique_ptr<ExportSession> session;
};

TEST_F(ExportActionsTest, SaveOpensOnePanelAndReplacesTheChosenFileInOneStep) {
    finish("first still");
    const fs::path target = home.path() / "Veltrane.png";
    writeFile(target, "older picture");
    const ino_t before = inodeOf(target);

    session->save(ExportFormat::png);
    session->save(ExportFormat::png);
    EXPECT_EQ(panels->opened, 1) << "the second Save brings the first panel forward";
    EXPECT_EQ(panels->raised, 1);
    EXPECT_EQ(panels->options.mimeType, "image/png");
    EXPECT_EQ(panels->options.name, "Veltrane.png");
    EXPECT_EQ(panels->options.suffix, "png");
    EXPECT_EQ(panels->options.screen, QGuiApplication::primaryScreen());

    openPanel()->answer(target);
    ASSERT_TRUE(settled());
    EXPECT_EQ(readFile(target), "first still");
    // Writing into the existing file would keep its inode number, while a rename brings in that of
    // the new file. Both files exist until the rename, so the two numbers cannot be the same.
    EXPECT_NE(inodeOf(target), before) << "written beside and renamed over, never in place";
    EXPECT_FALSE(session->actionFailed());
    EXPECT_EQ(dismissed, 1);
}

TEST_F(ExportActionsTest, SavePanelStartsInThePicturesFolderThenWhereTheLastSaveWent) {
    finish("still");
    const fs::path homeFolder = std::getenv("HOME");
    const fs::path pictures = homeFolder / "Pictures", chosen = homeFolder / "Exports" / "Kept";
    // A regular file standing where a folder is needed makes a save beneath it fail, without
    // relying on permissions, which root would bypass.
    const fs::path unwritable = home.path() / "regular";
    writeFile(unwritable, "x");
    fs::create_directories(chosen);
    const struct {
        const char *name;
        std::function<void()> before;
        std::optional<fs::path> answer;
        fs::path startsIn;
    } rows[] = {
        {"no pictures folder: home", [] {}, std::nullopt, homeFolder},
        {"the pictures folder", [&] { fs::create_directories(pictures); }, chosen / "a.png", pictures},
        {"where the last save went", [] {}, unwritable / "b.png", chosen},
        {"a failed save is not remembered", [] {}, std::nullopt, chosen},
    };
    // The rows build on one another and must stay in this order. The second saves to
    // Exports/Kept/a.png, so the third starts in Exports/Kept; the third fails under the regular
    // file, so the fourth must start in Exports/Kept again.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.before();
        session->save(ExportFormat::png);
        EXPECT_EQ(panels->options.folder, row.startsIn);
        openPanel()->answer(row.answer);
        ASSERT_TRUE(settled());
    }
}

TEST_F(ExportActionsTest, SaveReportsFailureOnlyWhenTheCopyFails) {
    const fs::path regular = home.path() / "regular";
    writeFile(regular, "x");
    const struct {
        const char *name;
        std::optional<fs::path> chosen;
        bool failedBefore, failedAfter;
    } rows[] = {
        {"a place under a regular file cannot be written", regular / "Veltrane.png", false, true},
        {"cancel leaves a failure as it is", std::nullopt, true, true},
        {"cancel leaves no failure as it is", std::nullopt, false, false},
    };
    finish("still");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Set to true first so that the check after save() can see it being cleared.
        session->setActionFailed(true);
        session->save(ExportFormat::png);
        EXPECT_FALSE(session->actionFailed()) << "a new save clears the last failure before its panel opens";
        // Set while the panel is open, so the value found after a cancel can only be this one left
        // untouched.
        session->setActionFailed(row.failedBefore);
        const int dismissedBefore = dismissed;
        openPanel()->answer(row.chosen);
        ASSERT_TRUE(settled());
        EXPECT_EQ(session->actionFailed(), row.failedAfter);
        EXPECT_EQ(dismissed, dismissedBefore + 1);
    }
}

TEST_F(ExportActionsTest, AnOpenPanelStillCopiesAfterAResetOrWithoutItsSession) {
    const struct {
        const char *name;
        bool dropSession;
    } rows[] = {{"the session was reset", false}, {"the session is gone", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The row's name serves as the file's content, so the copy read back shows which export it
        // came from.
        const fs::path file = finish(row.name);
        session->save(ExportFormat::png);
        session->reset();
        EXPECT_TRUE(fs::exists(file)) << "kept for the panel";
        if (row.dropSession)
            session.reset();
        const fs::path target = home.path() / (std::string(row.name) + ".png");
        openPanel()->answer(target);
        // Waits for the target itself, because settled() is true at once when the session is gone.
        ASSERT_TRUE(runEventsUntil([&] { return fs::exists(target); }));
        EXPECT_EQ(readFile(target), row.name);
        // The next finish() needs a session, so a dropped one is replaced here.
        if (!session)
            session = makeSession();
    }
}

TEST_F(ExportActionsTest, APanelLeftFromAnEarlierExportIsClosedAndANewOneOpens) {
    finish("earlier still");
    session->save(ExportFormat::png);
    // Kept only to compare addresses below; it is not used as a panel again, since the second save
    // closes it.
    FakeSavePanel *stale = openPanel();
    finish("later movie", ExportFormat::mp4);
    session->save(ExportFormat::mp4);
    EXPECT_EQ(panels->closed, 1);
    EXPECT_EQ(dismissed, 1) << "the stale panel's completion ran";
    EXPECT_EQ(panels->opened, 2);
    EXPECT_EQ(panels->options.mimeType, "video/mp4");
    EXPECT_EQ(panels->options.name, "Veltrane.mp4");
    ASSERT_NE(openPanel(), nullptr);
    EXPECT_NE(openPanel(), stale);
    const fs::path target = home.path() / "Veltrane.mp4";
    openPanel()->answer(target);
    ASSERT_TRUE(settled());
    EXPECT_EQ(readFile(target), "later movie");
}

TEST_F(ExportActionsTest, CopyPutsAStillAsPNGAndAMovieAsAFile) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    const struct {
        const char *name;
        ExportFormat format;
        bool removeFile;
        bool failed;
    } rows[] = {
        {"a still goes as image/png only", ExportFormat::png, false, false},
        {"a movie goes as a file", ExportFormat::mp4, false, false},
        {"a file that is gone cannot be copied", ExportFormat::png, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = finish(std::string("bytes of ") + row.name, row.format);
        if (row.removeFile)
            fs::remove(file);
        // Starts from the opposite of the expected result, so copyImage must set the flag in both
        // directions: true has to become false for a good copy, and false has to become true for a
        // missing file.
        session->setActionFailed(!row.failed);
        session->copyImage();
        EXPECT_EQ(session->actionFailed(), row.failed);
        if (row.failed)
            continue;
        const QMimeData *data = clipboard->mimeData();
        ASSERT_NE(data, nullptr);
        if (row.format == ExportFormat::png) {
            EXPECT_EQ(data->formats(), QStringList{"image/png"});
            EXPECT_EQ(data->data("image/png").toStdString(), readFile(file));
        } else {
            EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(file.string()))});
            // The clipboard holds only the movie's path, so deleting the file on reset would leave
            // a later paste with nothing to read.
            session->reset();
            EXPECT_TRUE(fs::exists(file)) << "a paste may still come";
        }
    }
    session->reset();
    session->copyImage();
    EXPECT_TRUE(session->actionFailed()) << "no finished file";
}

// The desktop portal's OpenURI as the test stands in for it: records what it was given.
class StandInPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    QString parent;
    std::string bytes;
    QVariantMap options;
    int calls = 0;

public slots:
    // Exported to the bus by its slot name, so the name and the argument types have to match the
    // portal's own method.
    QDBusObjectPath OpenFile(const QString &parentWindow, const QDBusUnixFileDescriptor &fd, const QVariantMap &given) {
        ++calls;
        parent = parentWindow;
        options = given;
        char buffer[256];
        // Read during the call, as the descriptor belongs to the message's argument. pread starts
        // at offset 0 wherever the sender left the file position. Up to 256 bytes are kept, enough
        // for the short content used here, and a failed read leaves `bytes` empty.
        const ssize_t read = ::pread(fd.fileDescriptor(), buffer, sizeof buffer, 0);
        bytes.assign(buffer, read > 0 ? std::size_t(read) : 0);
        return QDBusObjectPath("/org/freedesktop/portal/desktop/request/1_1/t");
    }
};

TEST_F(ExportActionsTest, ShareGoesToThePortalElseToXdgOpen) {
    // A private session bus for this process.
    QProcess bus;
    // Kept in the foreground so that this QProcess owns the daemon and can end it; the address
    // comes as the first line on standard output.
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(runEventsUntil([&] { return bus.canReadLine(); }));
    const std::string address = bus.readLine().trimmed().toStdString();
    ScopedEnvironment busAddress("DBUS_SESSION_BUS_ADDRESS", address);
    // The stand-in opener records its arguments.
    const fs::path bin = home.path() / "bin", record = home.path() / "opened";
    fs::create_directories(bin);
    // Writes one line per argument, so a single path gives that path and a newline, and any extra
    // argument would show up as another line.
    writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The test's folder comes first, so its xdg-open is found before an installed one.
    ScopedEnvironment path("PATH", bin.string() + ":" + std::getenv("PATH"));

    session->share(nullptr);
    EXPECT_FALSE(session->sharing()) << "no finished file: nothing set";

    QWindow anchor;
    // Creates the native window without showing it, so that it has an id to pass to the portal.
    anchor.create();
    const fs::path file = finish("shared still", ExportFormat::png, "Veltrane Beach");
    session->share(&anchor);
    // The shell creates the file empty before printf writes to it, so its existence alone would
    // not mean that the path is there.
    ASSERT_TRUE(runEventsUntil([&] { return fs::exists(record) && fs::file_size(record) > 0; }));
    EXPECT_EQ(readFile(record), file.string() + "\n") << "without a portal, xdg-open with the path";
    EXPECT_EQ(file.filename(), "Veltrane Beach.png") << "the viewer shows the scene's title";
    // The folder's name must parse as a UUID; fromString gives a null one for any other text.
    EXPECT_FALSE(QUuid::fromString(QString::fromStdString(file.parent_path().filename().string())).isNull())
        << "in the job's own folder";

    StandInPortal portal;
    QDBusConnection standIn = QDBusConnection::connectToBus(QString::fromStdString(address), "portal");
    ASSERT_TRUE(standIn.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(standIn.registerService("org.freedesktop.portal.Desktop"));
    // Removed so that the last check shows the opener did not run again once the portal was there.
    fs::remove(record);
    session->share(&anchor);
    ASSERT_TRUE(runEventsUntil([&] { return portal.calls == 1; }));
    EXPECT_EQ(portal.bytes, "shared still");
    EXPECT_EQ(portal.options.value("ask"), QVariant(true));
    // The portal expects an X11 parent as "x11:" and the window id in hex, so an id of 31 is sent
    // as "x11:1f".
    EXPECT_EQ(portal.parent, "x11:" + QString::number(anchor.winId(), 16));
    session->reset();
    EXPECT_TRUE(fs::exists(file)) << "a shared file outlives the reset";
    EXPECT_FALSE(fs::exists(record));

    QDBusConnection::disconnectFromBus("portal");
    bus.terminate();
    bus.waitForFinished();
}

} // namespace

#include "ExportActionsTest.moc"
