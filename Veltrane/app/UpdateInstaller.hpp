#pragma once
// Installs an update the user accepted. Nothing downloaded is unpacked before its signature holds, and
// nothing unpacked runs before the application signature holds:
//   1. download the archive into the private temporary folder, at most the item's length, and exactly it;
//   2. check the Ed25519 signature of the archive's SHA-256 with the updater's key;
//   3. unpack it beside the application folder into a hidden 0700 folder, under the archive entry rules,
//      with one top-level "Veltrane.app";
//   4. verify that bundle's signature: the running application's team and tier, its bundle identifier,
//      and exactly the item's version, which must be above the running one;
//   5. relaunch: quit, swap the folders by two renames (the first undone when the second fails), and
//      start the new program, which removes the old folder (removeReplacedApplication).
// A refusal is logged, shown through the driver, and leaves the application folder as it was and no
// staging folder behind. Main thread.

#include "platform/codesign/BundleSeal.hpp"
#include "platform/updates/UpdateItem.hpp"
#include "platform/updates/UserDriver.hpp"

#include "Veltrane/async/Cancellation.hpp"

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

    // Throws nothing: a refusal or failure ends in the driver's error and a log line.
    QCoro::Task<> install(updates::UpdateItem item, async::CancellationToken token);

    // Moves `application` aside to a hidden sibling and `staged` into its place; returns the path of
    // the old folder. When the second rename fails, the first is undone and the error thrown.
    static std::filesystem::path swap(const std::filesystem::path &application, const std::filesystem::path &staged);

private:
    std::filesystem::path application_;
    UpdateTrust trust_;
    UrlSession &session_;
    updates::UserDriver &driver_;
    Relaunch relaunch_;
};

// The new program's first step after an update: removes `old` when it is a hidden sibling of the
// running application made by swap(). Returns whether it did.
bool removeReplacedApplication(const std::filesystem::path &application, const std::filesystem::path &old);

} // namespace veltrane
