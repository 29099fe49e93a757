// An update as it happens to a person: this process plays the running version (it holds the
// single-instance socket and installs), the new version is the real program, re-signed as version 99.0
// by a team of the test's own. Installing downloads, checks and swaps it in; the relaunch starts it; it
// removes the folder it replaced and becomes the one running instance.

#include "Veltrane/shell/SingleInstance.hpp"
#include "Veltrane/shell/UpdateInstaller.hpp"
#include "platform/network/UrlSession.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/shell/UpdateTesting.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QSslCertificate>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The built application copied to `app`, its version set to `version`, signed by `team`.
void copyApplication(const fs::path &app, const std::string &version, const TeamCertificate &team,
                     const PrivateKey &teamKey) {
    // Three steps up from the program reach the bundle: Veltrane.app/Contents/MacOS/Veltrane gives
    // Veltrane.app.
    const fs::path built = fs::path(VELTRANE_PROGRAM).parent_path().parent_path().parent_path();
    fs::create_directories(app.parent_path());
    fs::copy(built, app, fs::copy_options::recursive);
    fs::remove_all(app / "Contents/_CodeSignature");
    std::string info = testing::readFile(app / "Contents/Info.plist");
    const std::string key = "<key>CFBundleShortVersionString</key>";
    // Finds the first <string> after the key and steps over its 8 characters, so `start` is where
    // the value begins and only the text up to </string> is replaced. Relies on the key being
    // present with its value right after it.
    const auto start = info.find("<string>", info.find(key)) + 8;
    info.replace(start, info.find("</string>", start) - start, version);
    testing::writeFile(app / "Contents/Info.plist", info);
    // Signing comes last, since a signature made before the version was edited would not match the
    // changed Info.plist.
    signBundle(app, BundleKind::application, "app.veltrane.Veltrane", team, teamKey);
}

// The processes of this user whose program is `program`.
std::vector<pid_t> processesRunning(const fs::path &program) {
    std::vector<pid_t> found;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::error_code error;
        // The error_code form keeps the scan going when a process ends midway or belongs to
        // another user and its link cannot be read; such entries are skipped below.
        fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        std::string text = exe.string();
        // Linux adds " (deleted)" to the link once the program's file has been removed, as happens
        // to a replaced version that still runs. Cutting it off lets that process match its old
        // path.
        if (const auto deleted = text.rfind(" (deleted)"); deleted != std::string::npos)
            text.erase(deleted);
        if (!error && text == program.string())
            found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

void endProcesses(const std::vector<pid_t> &pids) {
    for (const pid_t pid : pids)
        ::kill(pid, SIGTERM);
    // Signal 0 sends nothing and only tells whether the process exists. The wait lasts up to 100
    // times 100 ms, about 10 seconds, before SIGKILL; an empty list returns at once.
    for (int waited = 0; waited < 100; ++waited) {
        if (std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return ::kill(pid, 0) == 0; }))
            return;
        std::this_thread::sleep_for(100ms);
    }
    for (const pid_t pid : pids)
        ::kill(pid, SIGKILL);
}

TEST(UpdateEndToEnd, InstallRelaunchRemoveTheOldFolderAndRunOnce) {
    testing::TemporaryHome home;
    testing::PrivateXServer server{1024, 768};
    testing::ScopedEnvironment display("DISPLAY", server.name());

    const PrivateKey anchor = PrivateKey::generate();
    const PrivateKey teamKey = PrivateKey::generate();
    // The anchor vouches for the team and the team's key signs both bundles. The update key is
    // separate and signs only the download, so the installer is given both public keys to check
    // against.
    const TeamCertificate team = TeamCertificate::issue("TEAMAAAAAA", SigningTier::development, teamKey.publicKey(), anchor);
    const PrivateKey updateKey = PrivateKey::generate();

    const fs::path applications = home.path() / "Applications";
    const fs::path app = applications / "Veltrane.app";
    copyApplication(app, "1.0", team, teamKey);
    copyApplication(home.path() / "build/Veltrane.app", "99.0", team, teamKey);
    const std::string zip = testing::zipOf(home.path() / "build/Veltrane.app");

    const devstore::CertificateAuthority authority = devstore::makeCertificateAuthority("Update end-to-end authority");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities with the test's own, so the session accepts the local
    // store's certificate.
    tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(authority.certificatePem))});
    UrlSession session(tls);
    fs::create_directories(home.path() / "store");
    testing::writeFile(home.path() / "store/Veltrane.zip", zip);
    devstore::DevStoreServer store(home.path() / "store", devstore::makeServerIdentity(authority));
    const std::string base = "https://127.0.0.1:" + std::to_string(store.listen()) + "/";

    // This process is the running version: it holds the instance socket until the relaunch lets go.
    SingleInstance running;
    ASSERT_TRUE(running.listen());
    testing::RecordingDriver driver;
    UpdateInstaller installer(app, UpdateTrust{updateKey.publicKey(), anchor.publicKey(),
                                               SigningIdentity{"TEAMAAAAAA", SigningTier::development}, "1.0"},
                              session, driver);
    qint64 started = 0;
    installer.setRelaunch([&](const fs::path &staged) {
        // The relaunch is handed two steps to call: one closes this process's instance socket so
        // that the new program can take it, the other listens again. The result is kept as the new
        // program's process id.
        started = UpdateInstaller::relaunch(app, staged, [&] { running.close(); }, [&] { running.listen(); });
    });

    const Sha256Digest digest = sha256(zip);
    // The update key signs the digest's raw bytes, not the archive itself or the digest as hex
    // text.
    const Ed25519Signature signature =
        updateKey.sign(std::string_view(reinterpret_cast<const char *>(digest.data()), digest.size()));
    updates::UpdateItem item;
    item.version = item.displayVersion = QStringLiteral("99.0");
    item.informationOnly = false;
    item.archive = updates::UpdateArchive{QUrl(QString::fromStdString(base + "Veltrane.zip")), zip.size(),
                                          QByteArray(reinterpret_cast<const char *>(signature.data()),
                                                     qsizetype(signature.size()))};
    bool done = false;
    // The lambda captures nothing and takes what it needs as parameters. A coroutine's parameters
    // live in its frame, while captures would live in the temporary lambda, which is gone after
    // this statement though the install still runs.
    [](UpdateInstaller &i, updates::UpdateItem it, bool &finished) -> QCoro::Task<> {
        auto installing = i.install(std::move(it), {});
        co_await installing;
        finished = true;
    }(installer, item, done);
    ASSERT_TRUE(testing::runEventsUntil([&] { return done; }, 120s));
    ASSERT_EQ(driver.events, std::vector<std::string>{"installing"});
    ASSERT_GT(started, 0);

    const fs::path program = app / "Contents/MacOS/Veltrane";
    // Compares the whole folder listing, so a leftover under any name keeps this false, and so
    // does a missing application.
    const auto onlyTheApplicationLeft = [&] {
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(applications))
            left.push_back(entry.path().filename().string());
        return left == std::vector<std::string>{"Veltrane.app"};
    };
    // From here on the checks are EXPECTs, so a failure still reaches the end of the test, where
    // the started programs are ended.
    EXPECT_TRUE(testing::runEventsUntil(onlyTheApplicationLeft, 30s)) << "the replaced folder is removed";
    EXPECT_NE(testing::readFile(app / "Contents/Info.plist").find("<string>99.0</string>"), std::string::npos);

    // The new version is the one instance: it answers a later launch and stays running.
    SingleInstance later;
    // Asked repeatedly because the new program needs time to start and take the socket. `later`
    // does not listen itself, so it never competes for it.
    EXPECT_TRUE(testing::runEventsUntil([&] { return later.askRunningToReopen(); }, 30s));
    // The pause gives a program that answers once and then exits the time to do so, before the
    // checks that it still runs and is alone.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(::kill(pid_t(started), 0), 0) << "the new program still runs";
    EXPECT_EQ(processesRunning(program), std::vector<pid_t>{pid_t(started)});

    endProcesses(processesRunning(program));
    endProcesses(processesRunning(app / "Contents/MacOS/veltrane-finder-peer"));
}

} // namespace
} // namespace veltrane
