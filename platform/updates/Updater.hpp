#pragma once
// Finds application updates and hands them to a user driver. Made from the host bundle, whose Info.plist
// names the feed ("VeltraneUpdateFeedURL", an https address) and the key that signs the archives
// ("VeltraneUpdatePublicKey", a raw Ed25519 public key in base64). Once started it checks on its own
// soon after the start and then daily; checkForUpdates() runs a check the user asked for.
//
// The newest item above the host's CFBundleShortVersionString is offered; an item without an archive,
// or any item while the application folder's parent is not writable by this user or no install step is
// set, is information-only.
// An install answer downloads, checks and installs the archive (UpdateInstaller).
//
// Main thread. The updater must outlive nothing it started: destroying it cancels its checks.

#include "platform/bundle/Bundle.hpp"
#include "platform/updates/UpdateItem.hpp"
#include "platform/updates/UserDriver.hpp"

#include "platform/async/Cancellation.hpp"

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace veltrane {
class UrlSession;
}

namespace veltrane::updates {

inline constexpr std::string_view feedAddressKey = "VeltraneUpdateFeedURL";
inline constexpr std::string_view publicKeyKey = "VeltraneUpdatePublicKey";

// Why the updater cannot start, as a finished sentence (its "localised description").
class UpdaterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Updater : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds firstCheckDelay{60'000};
    static constexpr std::chrono::milliseconds checkInterval{24 * 60 * 60 * 1000};
    static constexpr std::uint64_t maximumFeedSize = 1 << 20;

    // Carries out an install answer for `item`; the default is UpdateInstaller's.
    using Install = std::function<QCoro::Task<>(UpdateItem item, async::CancellationToken token)>;

    Updater(Bundle host, UserDriver &driver, UrlSession &session, QObject *parent = nullptr);
    ~Updater() override;

    // Reads and checks the feed address and the key, then schedules the checks. Throws UpdaterError.
    void start();
    bool started() const { return started_; }

    // A check the user asked for: with an update already waiting for its answer, that one is brought
    // into focus instead.
    void checkForUpdates();

    // One check; awaitable for tests. Failures of a check the user did not start are only logged.
    QCoro::Task<> check(bool userInitiated);

    void setInstall(Install install) { install_ = std::move(install); }
    const std::array<std::uint8_t, 32> &publicKey() const { return publicKey_; }

private:
    void offer(const UpdateItem &item, bool userInitiated);

    Bundle host_;
    UserDriver &driver_;
    UrlSession &session_;
    Install install_;
    QUrl feed_;
    std::array<std::uint8_t, 32> publicKey_{};
    bool started_ = false;
    bool checking_ = false;
    bool userAsked_ = false; // the user asked while a check ran
    std::uint64_t offered_ = 0;  // the number of the reply that may still answer; 0 when none
    std::uint64_t replies_ = 0;
    QTimer timer_;
    async::CancellationToken token_;
};

// Whether this user may replace the application folder `app` (its parent must be writable).
bool canReplaceApplication(const std::filesystem::path &app);

} // namespace veltrane::updates
