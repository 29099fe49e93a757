#pragma once
// Installs an update the user accepted. Nothing downloaded is unpacked before its signature holds, and
// nothing unpacked runs before the application signature holds:
//   1. download the archive into the private work folder, at most the item's length, and exactly it;
//   2. check the Ed25519 signature of the archive's SHA-256 with the updater's key;
//   3. unpack it beside the application folder into a hidden 0700 folder, under the archive entry rules,
//      with one top-level "Veltrane.app";
//   4. verify that bundle's signature: the running application's team and tier, its bundle identifier,
//      and exactly the item's version, which must be above the running one;
//   5. relaunch: swap the folders in one exchange, let go of the single-instance socket, start the new
//      program, which removes the old folder (removeReplacedApplication), and quit. When the new
//      program cannot be started, everything is put back and this one goes on running.
// A refusal is logged, shown through the driver, and leaves the application folder as it was and no
// staging folder behind. Main thread.

#include "platform/codesign/BundleSeal.hpp"
#include "platform/updates/UpdateItem.hpp"
#include "platform/updates/UserDriver.hpp"

#include "platform/async/Cancellation.hpp"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>

namespace veltrane {

class UrlSession;

struct UpdateTrust {
    PublicKey updateKey{};     // signs archives
    PublicKey anchor{};        // issues team certificates
    SigningIdentity identity;  // the running application's team and tier
    std::string runningVersion;
};

class UpdateInstaller {
public:
    // Runs once the new bundle is verified and staged at `staged`; the default quits, swaps and starts it.
    using Relaunch = std::function<void(const std::filesystem::path &staged)>;

    UpdateInstaller(std::filesystem::path application, UpdateTrust trust, UrlSession &session,
                    updates::UserDriver &driver);

    void setRelaunch(Relaunch relaunch) { relaunch_ = std::move(relaunch); }
    // Around the default relaunch: `release` lets go of what the new program must take over (the
    // single-instance socket) just before it starts; `reclaim` takes it back when it could not start.
    void setInstanceHandover(std::function<void()> release, std::function<void()> reclaim) {
        releaseInstance_ = std::move(release);
        reclaimInstance_ = std::move(reclaim);
    }

    // Throws nothing: a refusal or failure ends in the driver's error and a log line.
    QCoro::Task<> install(updates::UpdateItem item, async::CancellationToken token);

    // Puts `staged` in the place of `application`, which becomes a hidden sibling, in one exchange (two
    // renames where the file system cannot exchange, the first undone when the second fails); returns
    // the path of the old folder. On failure the application stays as it was and the error is thrown.
    static std::filesystem::path swap(const std::filesystem::path &application, const std::filesystem::path &staged);

    // The default relaunch without the quit: swaps, runs `releaseInstance`, starts the new program with
    // "--remove-replaced <old folder>" and returns its process id. When it cannot be started, runs
    // `reclaimInstance`, swaps back, and throws.
    static qint64 relaunch(const std::filesystem::path &application, const std::filesystem::path &staged,
                           const std::function<void()> &releaseInstance, const std::function<void()> &reclaimInstance);

private:
    std::filesystem::path application_;
    UpdateTrust trust_;
    UrlSession &session_;
    updates::UserDriver &driver_;
    std::function<void()> releaseInstance_, reclaimInstance_;
    Relaunch relaunch_;
};

// The new program's first step after an update: removes `old` when it is a hidden sibling of the
// running application made by swap(). Returns whether it did.
bool removeReplacedApplication(const std::filesystem::path &application, const std::filesystem::path &old);

} // namespace veltrane
