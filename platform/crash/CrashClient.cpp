#include "platform/crash/CrashClient.hpp"

#include "platform/crash/CrashCapture.hpp"
#include "platform/crash/CrashReport.hpp"

#include "platform/async/Worker.hpp"
#include "platform/log/Log.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/network/UrlSession.hpp"

#include <QUrl>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace veltrane::crash {
namespace fs = std::filesystem;

namespace {

// Where events go and the key that lets them in; absent for an address this client cannot use.
struct Endpoint {
    QUrl url;
    QByteArray key;
};

std::optional<Endpoint> endpointOf(const std::string &address) {
    QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || url.userName().isEmpty())
        return std::nullopt;
    Endpoint endpoint{url, url.userName(QUrl::FullyDecoded).toUtf8()};
    endpoint.url.setUserInfo(QString());
    return endpoint;
}

CaptureIdentity identityOfThisBuild() {
    CaptureIdentity identity{bundleIdentifier, {}, {}};
    if (const auto bundle = Bundle::main()) {
        identity.appVersion = bundle->infoString("CFBundleShortVersionString").value_or("");
        identity.appBuild = bundle->infoString("CFBundleVersion").value_or("");
    }
    return identity;
}

// Finished reports, oldest first (names begin with the crash time); half-written ones are removed, and
// so are all but the newest `keep`.
std::vector<fs::path> pendingReports(const fs::path &folder, std::size_t keep) {
    std::vector<std::pair<long long, fs::path>> reports;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        const fs::path path = entry.path();
        if (path.extension() == ".partial") {
            fs::remove(path, error);
            continue;
        }
        if (path.extension() != ".report" || !entry.is_regular_file(error))
            continue;
        reports.emplace_back(std::atoll(path.filename().c_str()), path);
    }
    std::sort(reports.begin(), reports.end());
    std::vector<fs::path> kept;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (reports.size() - i > keep)
            fs::remove(reports[i].second, error);
        else
            kept.push_back(reports[i].second);
    }
    return kept;
}

std::string readAll(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

CrashClient::CrashClient(UrlSession &session) : session_(session) {}

CrashClient::~CrashClient() { close(); }

void CrashClient::start(const std::function<void(CrashOptions &)> &fill) {
    CrashOptions options;
    fill(options);
    if (started_)
        return;
    try {
        CrashCapture::start(options.cacheFolder, identityOfThisBuild());
    } catch (const std::exception &error) {
        log("crash", std::string("no crash capture: ") + error.what()); // sending still runs
    }
    started_ = true;
    token_ = async::CancellationToken();
    sending_ = true;
    (void)sendPending(std::move(options), token_); // runs on; it ends on its own or at close()
}

void CrashClient::close() {
    if (!started_)
        return;
    token_.cancel();
    CrashCapture::stop();
    started_ = false;
    sending_ = false;
}

QCoro::Task<void> CrashClient::sendPending(CrashOptions options, async::CancellationToken token) {
    // `this` is only touched while the token stands: close() cancels it before the client can go.
    const auto endpoint = endpointOf(options.address);
    try {
        const std::vector<fs::path> reports =
            endpoint ? pendingReports(options.cacheFolder, maximumKeptReports) : std::vector<fs::path>{};
        for (const fs::path &file : reports) {
            std::error_code error;
            const auto report = parseCrashReport(readAll(file));
            if (!report) {
                fs::remove(file, error); // never whole, and never will be
                continue;
            }
            auto filter = options.beforeSend;
            auto filtering = async::onWorker(token, [report = *report, filter]() -> std::optional<CrashEvent> {
                CrashEvent event = eventFromReport(report, machineContext(report));
                return filter ? filter(std::move(event)) : std::optional<CrashEvent>(std::move(event));
            });
            auto filtered = co_await filtering;
            token.throwIfCancelled();
            if (!filtered) {
                fs::remove(file, error);
                continue;
            }
            std::string body;
            try {
                body = json::dump(filtered->toJson());
            } catch (const json::JsonError &) {
                fs::remove(file, error); // would never be sent: counts as refused
                continue;
            }
            UrlRequest request;
            request.url = endpoint->url;
            request.maximumBody = 64 * 1024;
            UrlUpload upload{QByteArray::fromStdString(body), "application/json", endpoint->key};
            UrlResponse response;
            try {
                auto answer = session_.post(std::move(request), std::move(upload), token);
                response = co_await answer;
            } catch (const UrlError &) {
                break; // no network: every report stays for the next start
            }
            token.throwIfCancelled();
            const bool accepted = response.status >= 200 && response.status < 300;
            const bool refused = response.status >= 400 && response.status < 500;
            if (!accepted && !refused)
                break; // the service is in trouble: try again next time
            fs::remove(file, error);
        }
    } catch (const async::Cancelled &) {
        co_return; // closed: the client may be gone
    } catch (const std::exception &) {
        // An unreadable folder or file: the reports stay where they are for the next start.
    }
    sending_ = false;
}

} // namespace veltrane::crash
