#pragma once
// The crash-report client: captures this process's crashes into a report folder (CrashCapture) and,
// at each start, sends the reports an earlier run left there to the crash-report service.
//
// The address has the form https://<key>@<host>[:port]/<path>/<project>; the key is a secret: it is sent
// only as the bearer token of the POST to the address without it, and never logged. Each report
// becomes one fatal event that passes the options' event filter on a worker thread; the JSON of what
// the filter returns is POSTed. A report is deleted once the service answered 2xx or 4xx, or the
// filter dropped it; on 5xx, a redirect or no network it stays for the next start, and only the newest
// `maximumKeptReports` stay.
//
// Main thread. One client captures at a time (signal handlers are process-wide).

#include "platform/crash/CrashEvent.hpp"

#include "platform/async/Cancellation.hpp"

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veltrane {
class UrlSession;
}

namespace veltrane::crash {

// A structured log line the client could send; this client makes none, but honours the filter.
struct CrashLogRecord {
    std::string body;
};

struct CrashOptions {
    std::string address;
    std::filesystem::path cacheFolder;
    std::chrono::milliseconds shutdownTimeout{0}; // time allowed at exit to send what is pending
    bool attachPersonalData = false;
    bool reportDiscardedEvents = false;
    bool trackRuns = false;
    bool automaticBreadcrumbs = false;
    bool networkBreadcrumbs = false;
    bool captureFailedRequests = false;
    bool trackHangs = false;
    bool trackWatchdogTerminations = false;
    bool replaceSystemMethods = false;
    bool metrics = false;
    double traceSampleRate = 0;
    // Each returns the record to send, or nothing to drop it. Called on a worker thread.
    std::function<std::optional<CrashLogRecord>(CrashLogRecord)> beforeSendLog;
    std::function<std::optional<CrashEvent>(CrashEvent)> beforeSend;
};

class CrashClient {
public:
    static constexpr int maximumKeptReports = 20;

    // `session`: the HTTP session for uploads (tests pass one that trusts their own server).
    explicit CrashClient(UrlSession &session);
    virtual ~CrashClient();
    CrashClient(const CrashClient &) = delete;
    CrashClient &operator=(const CrashClient &) = delete;

    // Calls `fill` once, synchronously, on fresh options; then starts capturing and sends what earlier
    // runs left. Starting a started client does nothing (fill is still called once).
    virtual void start(const std::function<void(CrashOptions &)> &fill);
    // Stops capturing (the earlier signal handlers are back) and cancels an upload in flight; nothing
    // is sent until the next start.
    virtual void close();

    bool started() const { return started_; }
    // True while the reports found at start are being sent.
    bool sending() const { return sending_; }

private:
    QCoro::Task<void> sendPending(CrashOptions options, async::CancellationToken token);

    UrlSession &session_;
    bool started_ = false;
    bool sending_ = false;
    async::CancellationToken token_;
};

} // namespace veltrane::crash
