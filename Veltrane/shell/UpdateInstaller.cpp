#include "Veltrane/shell/UpdateInstaller.hpp"

#include "platform/async/Worker.hpp"
#include "Veltrane/catalog/SceneArchive.hpp"
#include "platform/log/Log.hpp"
#include "base/BeachFailure.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/PropertyList.hpp"
#include "platform/network/UrlSession.hpp"
#include "platform/updates/UpdateFeed.hpp"
#include "platform/system/ProcessEnvironment.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace veltrane {
namespace fs = std::filesystem;

namespace {

constexpr const char *applicationFolderName = "Veltrane.app";
constexpr const char *stagingPrefix = ".Veltrane-Update-";
constexpr const char *replacedPrefix = ".Veltrane-Replaced-";

// Why an update was refused: for the log. The user sees one sentence for all.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Steps 3 and 4 on a worker: the staged, verified bundle's folder (owned by the returned archive).
// The archive is opened once: hashed for its signature and unpacked from the same private copy.
SceneArchive stageAndVerify(const fs::path &zip, const fs::path &application, const UpdateTrust &trust,
                            const updates::UpdateItem &item, const async::CancellationToken &token) {
    Ed25519Signature signature{};
    std::copy(item.archive->signature.begin(), item.archive->signature.end(), signature.begin());
    const auto checkSignature = [&](const Sha256Digest &digest) {
        const std::string_view message(reinterpret_cast<const char *>(digest.data()), digest.size());
        if (!verifySignature(trust.updateKey, message, signature))
            throw Refusal("archive signature does not hold");
    };
    SceneArchive staged(
        zip, SceneArchive::Layout{applicationFolderName, application.parent_path(), stagingPrefix, checkSignature},
        token);
    const VerifiedBundle verified = verifyBundle(staged.bundle(), BundleKind::application, trust.anchor);
    const TeamCertificate &certificate = verified.signature.certificate;
    if (certificate.team != trust.identity.team || certificate.tier != trust.identity.tier)
        throw Refusal("signed by another team or tier");
    const auto info = verified.contentsOf("Contents/Info.plist");
    if (!info)
        throw Refusal("no signed Info.plist");
    const PropertyList plist = PropertyList::fromBytes(*info);
    if (plist.string("CFBundleIdentifier") != bundleIdentifier || verified.signature.identifier != bundleIdentifier)
        throw Refusal("another application");
    const auto version = updates::parseVersion(QString::fromStdString(plist.string("CFBundleShortVersionString").value_or("")));
    const auto offered = updates::parseVersion(item.version);
    const auto running = updates::parseVersion(QString::fromStdString(trust.runningVersion));
    if (!version || !offered || updates::compareVersions(*version, *offered) != 0)
        throw Refusal("not the offered version");
    if (!running || updates::compareVersions(*version, *running) <= 0)
        throw Refusal("not newer than the running version");
    return staged;
}

std::string newReplacedName() {
    return replacedPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

[[noreturn]] void throwErrno(const char *what, const fs::path &first, const fs::path &second) {
    throw fs::filesystem_error(what, first, second, std::error_code(errno, std::generic_category()));
}

// Exchanges two folders in one step; false when the file system cannot (nothing changed then).
bool exchangeFolders(const fs::path &first, const fs::path &second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS)
        return false;
    throwErrno("renameat2", first, second);
}

// Makes the folder's entries durable: after a power loss the swap has happened or it has not.
void syncFolder(const fs::path &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Where exchanging is not possible: two renames, the first undone when the second fails.
void swapByRenames(const fs::path &application, const fs::path &staged, const fs::path &old) {
    fs::rename(application, old);
    try {
        fs::rename(staged, application);
    } catch (...) {
        std::error_code ignored;
        fs::rename(old, application, ignored);
        throw;
    }
}

} // namespace

qint64 UpdateInstaller::relaunch(const fs::path &application, const fs::path &staged,
                                 const std::function<void()> &releaseInstance,
                                 const std::function<void()> &reclaimInstance) {
    const fs::path old = swap(application, staged);
    const fs::path program = application / "Contents/MacOS/Veltrane";
    // The new program must not find this one still answering as the running instance.
    if (releaseInstance)
        releaseInstance();
    qint64 pid = 0;
    if (startDetachedProgram(QString::fromStdString(program.string()),
                             {QStringLiteral("--remove-replaced"), QString::fromStdString(old.string())}, &pid))
        return pid;
    // This version goes on running: it takes its folder and its socket back, and the new one goes.
    if (reclaimInstance)
        reclaimInstance();
    if (exchangeFolders(application, old)) {
        syncFolder(application.parent_path());
        std::error_code ignored;
        fs::remove_all(old, ignored);
    } else {
        swapByRenames(application, old, staged); // the new version back to the staging folder, which goes
    }
    throw Refusal("the new version could not be started");
}

UpdateInstaller::UpdateInstaller(fs::path application, UpdateTrust trust, UrlSession &session,
                                 updates::UserDriver &driver)
    : application_(std::move(application)), trust_(std::move(trust)), session_(session), driver_(driver),
      relaunch_([this](const fs::path &staged) {
          relaunch(application_, staged, releaseInstance_, reclaimInstance_);
          QCoreApplication::quit();
      }) {}

fs::path UpdateInstaller::swap(const fs::path &application, const fs::path &staged) {
    const fs::path old = application.parent_path() / newReplacedName();
    // The new version first takes the name the old one is to have, then one exchange puts each in the
    // other's place: at no moment is there no application at its path.
    fs::rename(staged, old);
    bool exchanged = false;
    try {
        exchanged = exchangeFolders(application, old);
    } catch (...) {
        std::error_code ignored;
        fs::rename(old, staged, ignored);
        throw;
    }
    if (!exchanged) {
        fs::rename(old, staged);
        swapByRenames(application, staged, old);
    }
    syncFolder(application.parent_path());
    return old;
}

QCoro::Task<> UpdateInstaller::install(updates::UpdateItem item, async::CancellationToken token) {
    const std::string version = item.version.toStdString();
    try {
        if (!item.archive || item.informationOnly)
            throw Refusal("nothing to install");
        const updates::UpdateArchive archive = *item.archive;
        driver_.showDownloadProgress(0, archive.length);
        UrlRequest request;
        request.url = archive.url;
        request.maximumBody = archive.length;
        request.body = UrlRequest::Body::file;
        request.idleTimeout = std::chrono::seconds(30);
        auto downloading = session_.get(std::move(request), token);
        UrlResponse response = co_await downloading;
        token.throwIfCancelled();
        if (response.status != 200)
            throw Refusal("download answered " + std::to_string(response.status));
        std::error_code error;
        if (fs::file_size(response.file.path(), error) != archive.length || error)
            throw Refusal("archive length differs");
        driver_.showInstalling();

        const fs::path zip = response.file.path();
        const UpdateTrust trust = trust_;
        const fs::path application = application_;
        auto checking = async::onWorker(token, [zip, trust, application, item, token]() -> fs::path {
            SceneArchive staged = stageAndVerify(zip, application, trust, item, token);
            token.throwIfCancelled();
            const fs::path bundle = staged.bundle();
            const fs::path folder = staged.release();
            // Only the bundle moves into place; its folder goes with the swap's success or failure.
            return folder / bundle.filename();
        });
        const fs::path staged = co_await checking;
        token.throwIfCancelled();
        const fs::path stagingFolder = staged.parent_path();
        try {
            relaunch_(staged);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(stagingFolder, ignored);
            throw;
        }
        std::error_code ignored;
        fs::remove_all(stagingFolder, ignored); // empty once the bundle moved
    } catch (const async::Cancelled &) {
        co_return;
    } catch (const std::exception &error) {
        log("updates", "update " + version + " refused: " + error.what());
        driver_.showUpdaterError(QStringLiteral("The update could not be installed. Try again later."));
    }
}

bool removeReplacedApplication(const fs::path &application, const fs::path &old) {
    const std::string name = old.filename().string();
    if (old.parent_path() != application.parent_path() || !name.starts_with(replacedPrefix) ||
        name.find('/') != std::string::npos)
        return false;
    std::error_code error;
    if (fs::is_symlink(old, error) || !fs::is_directory(old, error))
        return false;
    fs::remove_all(old, error);
    return !error;
}

} // namespace veltrane
