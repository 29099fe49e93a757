/*
 * Runs the update installer against signed application folders built in temporary directories,
 * with real archives served over TLS from a local server. The first test follows the whole path:
 * build and sign a bundle, zip it, sign the archive, offer it as a feed item, install it, then
 * compare what lies on disk. Its refused rows each break one condition and expect a logged reason
 * and an untouched application. The remaining tests call the static steps swap and relaunch
 * directly on small unsigned folders, to show that an application stays at its path throughout and
 * that a failed step leaves the old one there.
 */
#include "Veltrane/shell/UpdateInstaller.hpp"

#include "platform/log/Log.hpp"
#include "platform/network/UrlSession.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/shell/UpdateTesting.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QSslCertificate>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace veltrane;
using updates::UpdateItem;
using veltrane::testing::RecordingDriver;
using veltrane::testing::zipOf;
namespace support = veltrane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A signed application folder "Veltrane.app" of `version` inside `parent`.
fs::path makeApplication(const fs::path &parent, const std::string &version, const TeamCertificate &certificate,
                         const PrivateKey &teamKey) {
    // The version goes into three places: the property list, the script's output and notes.txt. A
    // test can therefore tell from the contents which version lies at a path.
    const fs::path app = parent / "Veltrane.app";
    fs::create_directories(app / "Contents/MacOS");
    fs::create_directories(app / "Contents/Resources");
    support::writeFile(app / "Contents/Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                       "<key>CFBundleIdentifier</key><string>app.veltrane.Veltrane</string>"
                       "<key>CFBundleExecutable</key><string>Veltrane</string>"
                       "<key>CFBundleShortVersionString</key><string>" + version + "</string></dict></plist>");
    support::writeFile(app / "Contents/MacOS/Veltrane", "#!/bin/sh\necho " + version + "\n");
    // The script is made executable before the bundle is signed and zipped, so that the installed
    // copy can be checked for the permission.
    fs::permissions(app / "Contents/MacOS/Veltrane", fs::perms(0755));
    support::writeFile(app / "Contents/Resources/notes.txt", "version " + version);
    // Signing comes last, once every file is in its final state; a file written afterwards would
    // not be the one that was signed.
    signBundle(app, BundleKind::application, "app.veltrane.Veltrane", certificate, teamKey);
    return app;
}

QByteArray signatureOf(const std::string &zip, const PrivateKey &key) {
    // The key signs the 32 raw bytes of the archive's SHA-256 digest, not the archive itself and
    // not a hex text. The view carries an explicit length because a digest may contain zero bytes.
    const Sha256Digest digest = sha256(zip);
    const Ed25519Signature signature =
        key.sign(std::string_view(reinterpret_cast<const char *>(digest.data()), digest.size()));
    // This constructor copies the bytes, so the result does not depend on the local signature
    // array.
    return QByteArray(reinterpret_cast<const char *>(signature.data()), qsizetype(signature.size()));
}

// Gives a folder as text for a before-and-after comparison: one line a path, with "=" and the
// contents for a regular file. Modes and times are not part of it.
std::string folderText(const fs::path &folder) {
    std::string text;
    std::vector<fs::path> paths;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        paths.push_back(entry.path());
    // Directory iteration has no fixed order, so the paths are sorted; otherwise two equal folders
    // could give different texts.
    std::sort(paths.begin(), paths.end());
    for (const fs::path &path : paths)
        text += path.string() + (fs::is_regular_file(path) ? "=" + support::readFile(path) : "") + "\n";
    return text;
}

} // namespace

TEST(UpdateInstaller, InstallsOnlyWhatEverySignatureVouchesFor) {
    support::TemporaryHome home;
    // One anchor issues the certificates of both teams. The row with the other team is therefore
    // signed under a valid certificate and has to be refused for its team alone.
    const PrivateKey anchor = PrivateKey::generate();
    const PrivateKey teamKey = PrivateKey::generate();
    const PrivateKey otherTeamKey = PrivateKey::generate();
    const TeamCertificate team = TeamCertificate::issue("TEAMAAAAAA", SigningTier::development, teamKey.publicKey(), anchor);
    const TeamCertificate otherTeam =
        TeamCertificate::issue("TEAMBBBBBB", SigningTier::development, otherTeamKey.publicKey(), anchor);
    // The update keys sign archives, while the team keys sign bundles. The two checks are
    // independent, so a row can break one and leave the other intact.
    const PrivateKey updateKey = PrivateKey::generate();
    const PrivateKey otherUpdateKey = PrivateKey::generate();

    const devstore::CertificateAuthority authority = devstore::makeCertificateAuthority("Update test authority");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The test's own authority is the single one this session accepts, and the server's identity
    // is issued by it, so the connection is verified in earnest without touching the machine's
    // certificates.
    tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(authority.certificatePem))});
    UrlSession session(tls);
    const fs::path store = home.path() / "store";
    fs::create_directories(store);
    devstore::DevStoreServer server(store, devstore::makeServerIdentity(authority));
    // listen() starts the server and gives the port it got, which avoids a fixed port that might
    // be taken.
    const std::string base = "https://127.0.0.1:" + std::to_string(server.listen()) + "/";

    struct Row {
        const char *name;
        // The defaults describe a good update from 2.0 to 2.1, so each row names just what it
        // changes. A refused row must also set reason, since the check below searches the log for
        // it.
        std::string version = "2.1";         // in the new bundle's Info.plist
        std::string offered = "2.1";         // the feed item's version
        bool otherTeam = false;
        bool otherKey = false;
        bool flipByte = false;
        std::int64_t lengthChange = 0;
        bool installed = false;
        const char *reason = nullptr; // the log line's reason for a refusal
    };
    // The two wrong lengths are refused at different points. One byte too many leaves a complete
    // download that is shorter than promised; one byte too few makes the download run over its
    // limit, so the refusal carries the transfer error's name instead.
    const Row rows[] = {
        {.name = "everything holds", .installed = true},
        {.name = "a flipped byte", .flipByte = true, .reason = "archive signature does not hold"},
        {.name = "signed by another key", .otherKey = true, .reason = "archive signature does not hold"},
        {.name = "a length one byte longer", .lengthChange = 1, .reason = "archive length differs"},
        {.name = "a length one byte shorter", .lengthChange = -1, .reason = "dataLengthExceedsMaximum"},
        {.name = "another team", .otherTeam = true, .reason = "signed by another team or tier"},
        {.name = "another version than offered", .version = "2.2", .reason = "not the offered version"},
        {.name = "no newer than the running one", .version = "2.0", .offered = "2.0",
         .reason = "not newer than the running version"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets fresh folders, so nothing left by one can affect the next. The store is
        // shared, and its archive is overwritten for every row.
        support::TemporaryFolder work;
        const fs::path applications = work.path() / "Applications";
        const fs::path app = makeApplication(applications, "2.0", team, teamKey);
        const std::string before = folderText(app);

        const fs::path built = makeApplication(work.path() / "build",
                                               row.version, row.otherTeam ? otherTeam : team,
                                               row.otherTeam ? otherTeamKey : teamKey);
        const std::string zip = zipOf(built);
        std::string served = zip;
        // Changing one bit in the middle keeps the length the same, so the length check passes and
        // the signature has to catch it. The signature is made from the unchanged zip.
        if (row.flipByte)
            served[served.size() / 2] ^= 0x01;
        support::writeFile(store / "Veltrane.zip", served);

        UpdateItem item;
        // The offered version comes from the feed item and may differ from the one inside the
        // bundle: a 2.2 bundle offered as 2.1 is refused, although it is newer than the running
        // 2.0.
        item.version = QString::fromStdString(row.offered);
        item.displayVersion = item.version;
        item.informationOnly = false;
        // The length is worked out in signed arithmetic so that a change of -1 works: a zip of
        // 1000 bytes would be announced as 999.
        item.archive = updates::UpdateArchive{QUrl(QString::fromStdString(base + "Veltrane.zip")),
                                              std::uint64_t(std::int64_t(zip.size()) + row.lengthChange),
                                              signatureOf(zip, row.otherKey ? otherUpdateKey : updateKey)};

        RecordingDriver driver;
        // The trust passed in names the key for archives, the anchor for certificates, the
        // expected team and tier, and the running version. Each of these is put to the test by at
        // least one row.
        UpdateInstaller installer(app, UpdateTrust{updateKey.publicKey(), anchor.publicKey(),
                                                   SigningIdentity{"TEAMAAAAAA", SigningTier::development}, "2.0"},
                                  session, driver);
        // Stays empty unless the relaunch step runs, which is how the refused rows show that the
        // installer stopped before that point.
        fs::path replaced;
        // In place of a real restart, the callback inspects the staged folder and does the swap
        // itself, so the test process keeps running and can look at the result.
        installer.setRelaunch([&](const fs::path &staged) {
            struct stat info {};
            ASSERT_EQ(stat(staged.parent_path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u) << "the staging folder is private";
            // Staging in the same directory keeps both folders on one file system, where they can
            // be exchanged by renaming instead of copying.
            EXPECT_EQ(staged.parent_path().parent_path(), applications) << "staged beside the application";
            replaced = UpdateInstaller::swap(app, staged);
        });
        // Capturing starts after the set-up, so the single line expected for a refusal is the
        // installer's.
        LogCapture logged;
        bool done = false;
        // Installer, item and flag are passed as parameters and not captured: the lambda object is
        // gone at the end of this statement, while the coroutine keeps its parameters. The two
        // references point to locals that live until the end of the row.
        [](UpdateInstaller &i, UpdateItem it, bool &finished) -> QCoro::Task<> {
            auto installing = i.install(std::move(it), {});
            co_await installing;
            finished = true;
        }(installer, item, done);
        ASSERT_TRUE(support::runEventsUntil([&] { return done; }, 30s));

        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(applications))
            left.push_back(entry.path().filename().string());
        if (row.installed) {
            EXPECT_TRUE(driver.events == std::vector<std::string>{"installing"});
            EXPECT_EQ(support::readFile(app / "Contents/Resources/notes.txt"), "version 2.1");
            EXPECT_TRUE(fs::status(app / "Contents/MacOS/Veltrane").permissions() >= fs::perms::owner_exec);
            // Two entries also mean that the emptied staging folder has been removed by now.
            EXPECT_EQ(left.size(), 2u) << "the application and the folder it replaced";
            EXPECT_TRUE(removeReplacedApplication(app, replaced));
            EXPECT_FALSE(fs::exists(replaced));
            EXPECT_FALSE(removeReplacedApplication(app, app)) << "never the application itself";
        } else {
            // Other events may come before the error, so only the last one is fixed.
            EXPECT_FALSE(driver.events.empty());
            EXPECT_EQ(driver.events.back(), "error");
            ASSERT_EQ(logged.lines().size(), 1u);
            EXPECT_NE(logged.lines()[0].find(row.reason), std::string::npos) << logged.lines()[0];
            EXPECT_TRUE(replaced.empty());
            EXPECT_EQ(folderText(app), before) << "nothing replaced";
            EXPECT_EQ(left, (std::vector<std::string>{"Veltrane.app"})) << "no staging folder left";
        }
    }
}

TEST(UpdateInstaller, TheApplicationIsAtItsPathThroughoutASwap) {
    support::TemporaryFolder work;
    const fs::path app = work.path() / "Veltrane.app";
    fs::create_directories(app / "Contents");
    fs::create_directories(work.path() / ".staged/Veltrane.app/Contents");
    fs::path staged = work.path() / ".staged/Veltrane.app";
    // A launcher looking for the program while updates come one after another: a kill or a power loss
    // at any moment must leave an application to launch.
    std::atomic<bool> swapping{true};
    std::atomic<long> looks{0}, missing{0};
    // The thread looks for Contents inside the application, so a folder that is at the path but
    // still incomplete would count as missing too.
    std::thread launcher([&] {
        while (swapping) {
            struct stat info {};
            if (::stat((app / "Contents").c_str(), &info) != 0)
                ++missing;
            ++looks;
        }
    });
    // swap() returns where the replaced folder now lies, and that becomes the next staged one. Two
    // folders thus trade places 2,000 times, without a new bundle for each round.
    for (int update = 0; update < 2'000; ++update)
        staged = UpdateInstaller::swap(app, staged); // the replaced folder is the next update
    // The thread must be stopped and joined before the counts are judged, and before the folder it
    // looks into is deleted.
    swapping = false;
    launcher.join();
    // Without at least one look, a count of zero missing would prove nothing.
    EXPECT_GT(looks, 0);
    EXPECT_EQ(missing, 0) << "of " << looks << " looks";
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(work.path()))
        ++count;
    // The count does not grow with the number of swaps: the replaced folders are reused and do not
    // pile up.
    EXPECT_EQ(count, 3u) << "the application, the last replaced folder and the emptied staging folder";
}

TEST(UpdateInstaller, ANewVersionThatCannotStartLeavesThisOneRunningAsItWas) {
    support::TemporaryFolder work;
    const fs::path app = work.path() / "Veltrane.app";
    fs::create_directories(app / "Contents/MacOS");
    support::writeFile(app / "marker", "old");
    const fs::path staged = work.path() / ".Veltrane-Update-1/Veltrane.app";
    fs::create_directories(staged / "Contents/MacOS"); // no program in it
    support::writeFile(staged / "marker", "new");
    std::vector<std::string> handover;
    // relaunch() calls the first function to give up the socket before the new version starts, and
    // the second to take it back when that start fails. The order in handover shows that each ran
    // once.
    EXPECT_THROW(UpdateInstaller::relaunch(
                     app, staged, [&] { handover.push_back("release"); }, [&] { handover.push_back("reclaim"); }),
                 std::exception);
    EXPECT_EQ(handover, (std::vector<std::string>{"release", "reclaim"})) << "the socket is taken back";
    EXPECT_EQ(support::readFile(app / "marker"), "old");
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(work.path()))
        left.push_back(entry.path().filename().string());
    // Sorted because the directory gives its entries in no fixed order.
    std::sort(left.begin(), left.end());
    // The staging folder is still there after the failure; relaunch() leaves it in place and
    // undoes just the exchange.
    EXPECT_EQ(left, (std::vector<std::string>{".Veltrane-Update-1", "Veltrane.app"})) << "no replaced folder";
}

TEST(UpdateInstaller, ASwapThatCannotFinishPutsTheApplicationBack) {
    support::TemporaryFolder work;
    const fs::path app = work.path() / "Veltrane.app";
    fs::create_directories(app);
    support::writeFile(app / "marker", "old");
    // The staged folder does not exist, so the exchange cannot be completed. The caller gets the
    // exception, with the application already back at its path.
    EXPECT_THROW(UpdateInstaller::swap(app, work.path() / "missing"), fs::filesystem_error);
    EXPECT_EQ(support::readFile(app / "marker"), "old");
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(work.path()))
        ++count;
    // A single entry means that the failed swap left no half-moved folder beside the application.
    EXPECT_EQ(count, 1u);
}
