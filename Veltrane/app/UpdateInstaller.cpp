/*
 * Takes an offered update from download to a running replacement. The install() coroutine
 * downloads the archive, hands digest, signature, unpacking and bundle checks to a worker, and
 * passes the staged bundle to the relaunch function. Failures on the way are thrown and end in
 * install()'s handlers, which log them and tell the driver, while cancellation ends quietly. The
 * default relaunch swaps the folders first, then starts the new program with the old folder's
 * path, and only then asks this one to quit.
 */
#include "Veltrane/app/UpdateInstaller.hpp"

#include "Veltrane/async/Worker.hpp"
#include "Veltrane/catalog/SceneArchive.hpp"
#include "Veltrane/log/Log.hpp"
#include "base/BeachFailure.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/PropertyList.hpp"
#include "platform/network/UrlSession.hpp"
#include "platform/updates/UpdateFeed.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <fstream>

namespace veltrane {
namespace fs = std::filesystem;

namespace {

constexpr const char *applicationFolderName = "Veltrane.app";
// Staging happens in the application's own parent folder, so that moving the bundle into place is
// a rename within one directory.
constexpr const char *stagingPrefix = ".Veltrane-Update-";
// Shared by swap(), which makes such names, and removeReplacedApplication(), which deletes nothing
// without this prefix.
constexpr const char *replacedPrefix = ".Veltrane-Replaced-";

// Why an update was refused: for the log. The user sees one sentence for all.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Sha256Digest fileDigest(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    Sha256 hash;
    std::vector<char> chunk(1 << 16);
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        // The last read is usually short and sets the fail state, but gcount() still tells how
        // much arrived: 100,000 bytes come as 65,536 and then 34,464.
        hash.add(std::string_view(chunk.data(), std::size_t(in.gcount())));
    }
    // Reaching the end sets only the eof and fail bits; bad means that reading itself broke, and
    // the digest would cover just part of the file.
    if (in.bad())
        throw Refusal("archive unreadable");
    return hash.finish();
}

// Steps 3 and 4 on a worker: the staged, verified bundle's folder (owned by the returned archive).
SceneArchive stageAndVerify(const fs::path &zip, const fs::path &application, const UpdateTrust &trust,
                            const updates::UpdateItem &item, const async::CancellationToken &token) {
    // Until it is returned, this local owns the staging folder, so a refusal thrown below destroys
    // the owner as well.
    SceneArchive staged(zip, SceneArchive::Layout{applicationFolderName, application.parent_path(), stagingPrefix}, token);
    const VerifiedBundle verified = verifyBundle(staged.bundle(), BundleKind::application, trust.anchor);
    const TeamCertificate &certificate = verified.signature.certificate;
    if (certificate.team != trust.identity.team || certificate.tier != trust.identity.tier)
        throw Refusal("signed by another team or tier");
    // Taken from the verified result instead of being read from disk by path, so the values
    // checked below belong to what was verified.
    const auto info = verified.contentsOf("Contents/Info.plist");
    if (!info)
        throw Refusal("no signed Info.plist");
    const PropertyList plist = PropertyList::fromBytes(*info);
    // The property list and the signature must both carry the identifier; a missing key compares
    // unequal and is refused too.
    if (plist.string("CFBundleIdentifier") != bundleIdentifier || verified.signature.identifier != bundleIdentifier)
        throw Refusal("another application");
    const auto version = updates::parseVersion(QString::fromStdString(plist.string("CFBundleShortVersionString").value_or("")));
    const auto offered = updates::parseVersion(item.version);
    const auto running = updates::parseVersion(QString::fromStdString(trust.runningVersion));
    // Two tests are needed. With 2.0 running and 2.1 offered, a bundle of 2.0 fails here; if 2.0
    // itself is offered, its bundle passes here and fails the next test, so an old but validly
    // signed release cannot be installed again.
    if (!version || !offered || updates::compareVersions(*version, *offered) != 0)
        throw Refusal("not the offered version");
    if (!running || updates::compareVersions(*version, *running) <= 0)
        throw Refusal("not newer than the running version");
    return staged;
}

void relaunchInto(const fs::path &application, const fs::path &staged) {
    // If the swap throws, nothing has been started and this program keeps running.
    const fs::path old = UpdateInstaller::swap(application, staged);
    const fs::path program = application / "Contents/MacOS/Veltrane";
    // Detached, so the new process outlives this one. The path `application` already leads to the
    // new bundle.
    QProcess::startDetached(QString::fromStdString(program.string()),
                            {QStringLiteral("--remove-replaced"), QString::fromStdString(old.string())});
    QCoreApplication::quit();
}

} // namespace

UpdateInstaller::UpdateInstaller(fs::path application, UpdateTrust trust, UrlSession &session,
                                 updates::UserDriver &driver)
    : application_(std::move(application)), trust_(std::move(trust)), session_(session), driver_(driver),
      relaunch_([application = application_](const fs::path &staged) { relaunchInto(application, staged); }) {}

fs::path UpdateInstaller::swap(const fs::path &application, const fs::path &staged) {
    // A fresh UUID keeps the name from colliding with a folder left by an earlier update.
    const fs::path old = application.parent_path() /
        (replacedPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    // From here until the second rename succeeds, nothing exists at the application's path.
    fs::rename(application, old);
    try {
        fs::rename(staged, application);
    } catch (...) {
        std::error_code ignored;
        // The form with an error code does not throw, so a failed undo cannot replace the
        // exception that is rethrown below.
        fs::rename(old, application, ignored);
        throw;
    }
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
        // This caps the body during the download; the size test further down also refuses a
        // shorter one.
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
        // Copies, so that the worker's lambda holds values and never reaches into this object from
        // another thread.
        const UpdateTrust trust = trust_;
        const fs::path application = application_;
        auto checking = async::onWorker(token, [zip, archive, trust, application, item, token]() -> fs::path {
            Ed25519Signature signature{};
            std::copy(archive.signature.begin(), archive.signature.end(), signature.begin());
            // The signed message is the 32 raw bytes of the digest, not its hexadecimal text.
            const Sha256Digest digest = fileDigest(zip);
            const std::string_view message(reinterpret_cast<const char *>(digest.data()), digest.size());
            if (!verifySignature(trust.updateKey, message, signature))
                throw Refusal("archive signature does not hold");
            SceneArchive staged = stageAndVerify(zip, application, trust, item, token);
            token.throwIfCancelled();
            const fs::path bundle = staged.bundle();
            // Released as the last step: an exception before this leaves the folder with `staged`,
            // afterwards the caller has to remove it.
            const fs::path folder = staged.release();
            // Only the bundle moves into place; its folder goes with the swap's success or failure.
            return folder / bundle.filename();
        });
        const fs::path staged = co_await checking;
        token.throwIfCancelled();
        const fs::path stagingFolder = staged.parent_path();
        try {
            // The default function returns after asking the event loop to quit, so the clean-up
            // below still runs.
            relaunch_(staged);
        } catch (...) {
            std::error_code ignored;
            // A failed swap leaves the bundle in staging; it is deleted with its folder before the
            // error goes on to the outer handler.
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
    // The path arrives as an argument, so it must have the application's own parent and the known
    // prefix. For /opt/Veltrane.app, /opt/.Veltrane-Replaced-1A passes and
    // /tmp/.Veltrane-Replaced-1A does not. The parents are compared as written, without resolving
    // them.
    if (old.parent_path() != application.parent_path() || !name.starts_with(replacedPrefix) ||
        name.find('/') != std::string::npos)
        return false;
    std::error_code error;
    // The link test is needed because is_directory() follows links. A folder that no longer exists
    // also returns false.
    if (fs::is_symlink(old, error) || !fs::is_directory(old, error))
        return false;
    fs::remove_all(old, error);
    return !error;
}

} // namespace veltrane
