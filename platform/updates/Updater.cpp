/*
 * Runs the cycle from timer to offer. start() checks the feed address and the key and arms the
 * timer; the timer or checkForUpdates() enters check(), which fetches and parses the feed and
 * passes a find to offer(). offer() gives the driver a numbered reply, and an install answer to it
 * runs the install step. One check runs at a time, and offered_ holds the number of the reply that
 * still counts.
 */
#include "platform/updates/Updater.hpp"

#include "platform/updates/UpdateFeed.hpp"

#include "platform/log/Log.hpp"
#include "base/StrictJson.hpp"
#include "platform/network/UrlSession.hpp"

#include <openssl/evp.h>

#include <unistd.h>

namespace veltrane::updates {

namespace {

// A raw Ed25519 public key in base64 that OpenSSL accepts as one.
std::optional<std::array<std::uint8_t, 32>> publicKeyFrom(const std::string &base64) {
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::copy(decoded.decoded.begin(), decoded.decoded.end(), key.begin());
    // The key object is made just to have OpenSSL accept or refuse the bytes; the raw array is
    // what is kept.
    EVP_PKEY *pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey)
        return std::nullopt;
    EVP_PKEY_free(pkey);
    return key;
}

} // namespace

bool canReplaceApplication(const std::filesystem::path &app) {
    const std::filesystem::path parent = app.parent_path();
    // Replacing a folder changes entries of its parent, which takes write and search permission
    // there: for "/opt/app" the question is about "/opt". A bare name has an empty parent and
    // gives false.
    return !parent.empty() && ::access(parent.c_str(), W_OK | X_OK) == 0;
}

Updater::Updater(Bundle host, UserDriver &driver, UrlSession &session, QObject *parent)
    : QObject(parent), host_(std::move(host)), driver_(driver), session_(session) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Rearmed before the check, so a failed check does not end the schedule: one minute after
        // start(), then at 24-hour intervals.
        timer_.start(checkInterval);
        (void)check(false);
    });
}

Updater::~Updater() { token_.cancel(); }

void Updater::start() {
    if (started_)
        return;
    const auto feed = host_.infoString(feedAddressKey);
    if (!feed || !feed->starts_with("https://"))
        throw UpdaterError("The update feed address is not an https address.");
    feed_ = QUrl(QString::fromStdString(*feed), QUrl::StrictMode);
    if (!feed_.isValid() || feed_.host().isEmpty())
        throw UpdaterError("The update feed address is not an https address.");
    const auto key = host_.infoString(publicKeyKey);
    const auto publicKey = key ? publicKeyFrom(*key) : std::nullopt;
    if (!publicKey)
        throw UpdaterError("The update signing key is not a valid Ed25519 public key.");
    publicKey_ = *publicKey;
    // Set after all the tests: when one throws, checkForUpdates() keeps doing nothing and start()
    // can be called again.
    started_ = true;
    timer_.start(firstCheckDelay);
}

void Updater::checkForUpdates() {
    if (!started_)
        return;
    if (offered_ != 0) {
        driver_.showUpdateInFocus();
        return;
    }
    userAsked_ = true; // a check already running answers the user too
    (void)check(true);
}

QCoro::Task<> Updater::check(bool userInitiated) {
    if (checking_)
        co_return;
    checking_ = true;
    // A local copy, because the updater may be destroyed while the coroutine waits; the token can
    // then be asked without touching a member.
    const async::CancellationToken token = token_;
    std::optional<UpdateItem> found;
    std::optional<QString> failure;
    QString running;
    try {
        UrlRequest request;
        request.url = feed_;
        request.maximumBody = maximumFeedSize;
        auto fetching = session_.get(std::move(request), token);
        const UrlResponse response = co_await fetching;
        token.throwIfCancelled();
        // A 404 or an HTML page thus ends in the UrlError handler, as a server that could not be
        // reached; a malformed feed ends in the last handler.
        if (response.status != 200 || response.mediaType != QLatin1String("application/json"))
            throw UrlError(UrlError::Code::badServerResponse);
        const std::vector<UpdateItem> items = parseUpdateFeed(response.body.toStdString());
        running = QString::fromStdString(host_.infoString("CFBundleShortVersionString").value_or(""));
        found = newestUpdate(items, running);
    } catch (const async::Cancelled &) {
        co_return; // the updater is gone
    } catch (const UrlError &error) {
        log("updates", std::string("feed not read: ") + error.what());
        failure = QStringLiteral("The update server could not be reached. Check your connection and try again.");
    } catch (const std::exception &error) {
        log("updates", std::string("feed refused: ") + error.what());
        failure = QStringLiteral("The update information could not be read. Try again later.");
    }
    // Cleared before the driver is called, so a check started from inside a driver's callback is
    // not turned away.
    checking_ = false;
    userInitiated = userInitiated || std::exchange(userAsked_, false);
    if (failure) {
        if (userInitiated)
            driver_.showUpdaterError(*failure);
        co_return;
    }
    if (!found) {
        if (userInitiated)
            driver_.showUpdateNotFound(running);
        co_return;
    }
    offer(*found, userInitiated);
}

void Updater::offer(const UpdateItem &found, bool userInitiated) {
    UpdateItem item = found;
    if (!install_ || !canReplaceApplication(host_.path()))
        item.informationOnly = true;
    const std::uint64_t number = ++replies_;
    // Set before the driver gets the reply, which it may answer or drop while still inside
    // showUpdateFound.
    offered_ = number;
    Reply reply([this, number, item, alive = token_](UserChoice choice) {
        // The token is asked first, since the reply may outlive the updater and offered_ with it.
        // When offer 2 replaces offer 1, dropping the first reply answers dismiss under number 1,
        // which must not clear the pending 2.
        if (alive.isCancelled() || offered_ != number)
            return; // answered already, or a later offer replaced this one
        offered_ = 0;
        if (choice != UserChoice::install || item.informationOnly || !item.archive || !install_)
            return;
        (void)install_(item, token_);
    });
    driver_.showUpdateFound(item, CheckState{userInitiated}, std::move(reply));
}

} // namespace veltrane::updates
