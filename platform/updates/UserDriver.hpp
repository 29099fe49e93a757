#pragma once
// How the updater talks to the user. The updater calls these on the main thread; a driver may replace
// any of them (the application's driver turns scheduled finds into a quiet notice).

#include "platform/updates/UpdateItem.hpp"

#include <QString>

#include <cstdint>

namespace veltrane::updates {

class UserDriver {
public:
    virtual ~UserDriver() = default;

    // An update was found; `reply` takes the user's choice, once.
    virtual void showUpdateFound(const UpdateItem &item, CheckState state, Reply reply) = 0;
    // Bring the pending update to the user's attention (the user asked to check while one waits).
    virtual void showUpdateInFocus() = 0;
    // The updater ended the pending update itself: whatever shows it goes.
    virtual void dismissUpdateInstallation() = 0;

    // A check the user started found nothing newer than `runningVersion`.
    virtual void showUpdateNotFound(const QString &runningVersion) = 0;
    // A check the user started, or an installation, failed; `message` is a finished sentence.
    virtual void showUpdaterError(const QString &message) = 0;
    virtual void showDownloadProgress(std::uint64_t received, std::uint64_t total) = 0;
    virtual void showInstalling() = 0;
};

} // namespace veltrane::updates
