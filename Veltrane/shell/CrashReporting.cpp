/*
 * Decides whether crash events may leave the process and what they may carry. configure() compares
 * the user's switch with started_ and then starts the client, closes it and clears its folder, or
 * leaves it as it is. While the client runs, the beforeSend hook reads the switch again and passes
 * the event to scrubCrashEvent(), which drops it or strips it. The address comes from the bundle
 * through validCrashReportDSN(); without one, configure() does nothing.
 */
#include "Veltrane/shell/CrashReporting.hpp"

#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/network/UrlSession.hpp"

#include <QStringList>
#include <QUrl>

#include <array>
#include <charconv>

namespace veltrane {
namespace fs = std::filesystem;
using crash::CrashEvent;
using crash::CrashLevel;

namespace {

// A decimal integer above 0 with an optional sign, as a whole.
bool positiveInteger(const QString &piece) {
    // std::from_chars accepts a minus but not a plus, so the sign is taken off by hand. "+12" is
    // read as 12; "+-5" is read as -5 and fails the test for a value above 0.
    std::string text = piece.toStdString();
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        if (text[0] == '-')
            return false; // a negative number is never above 0; "-0" neither
        text.erase(0, 1);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, so "12a" is refused, and a number too large
    // for long long is refused through the error code.
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && value > 0;
}

// The last component of a path: "/a/b.cpp" → "b.cpp", "/a/b/" → "b", "/" → "/".
std::string lastPathComponent(const std::string &path) {
    // Trimming stops at one character, so "///" ends as "/" and is caught below, while an empty
    // path passes through and comes back empty.
    std::string_view view = path;
    while (view.size() > 1 && view.back() == '/')
        view.remove_suffix(1);
    if (view == "/")
        return "/";
    const auto slash = view.rfind('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

void cutToLastComponent(std::optional<std::string> &path) {
    if (path)
        path = lastPathComponent(*path);
}

struct AllowedSection {
    const char *section;
    std::array<const char *, 3> keys;
};
// What the filter keeps of an event's context; a section or key missing here is dropped. Each row
// needs exactly three keys, because a shorter one would leave a null pointer for the lookup in
// scrubCrashEvent().
constexpr std::array<AllowedSection, 3> crashContextAllowList{{
    {"os", {"name", "version", "build"}},
    {"device", {"arch", "model", "family"}},
    {"app", {"app_identifier", "app_version", "app_build"}},
}};

} // namespace

std::optional<std::string> validCrashReportDSN(const std::optional<std::string> &value) {
    if (!value)
        return std::nullopt;
    const QString text = QString::fromStdString(*value);
    // The scheme as written: QUrl would lower its case.
    if (!text.startsWith(QLatin1String("https:")))
        return std::nullopt;
    // Strict mode makes a malformed address invalid, where the default mode would try to repair
    // it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // The user part, and no password, read from the authority as written ("key:@host" has a password).
    const QString authority = url.authority(QUrl::FullyEncoded);
    // The index is -1 without an "@" and 0 when nothing stands before it, so one test refuses both
    // a missing and an empty user part.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at <= 0)
        return std::nullopt;
    if (authority.left(at).contains(u':'))
        return std::nullopt;
    // Empty pieces are skipped, so "/a/12/" gives "a" and "12" and passes on the 12. Just the last
    // piece has to be a number.
    const QStringList pieces = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty() || !positiveInteger(pieces.last()))
        return std::nullopt;
    return value;
}

const std::optional<std::string> &crashReportDSN() {
    // A function-local static is initialised once, even with several threads calling, so the
    // returned reference stays valid. A missing bundle counts the same as a missing key.
    static const std::optional<std::string> address = [] {
        const auto bundle = Bundle::main();
        return validCrashReportDSN(bundle ? bundle->infoString(crashReportAddressKey) : std::nullopt);
    }();
    return address;
}

bool crashReportsEnabled() { return crashReportsEnabled(UserDefaults::standard()); }

fs::path crashReportsFolder() {
    static const fs::path folder = cachesFolder() / "CrashReports";
    return folder;
}

void scrubStackTrace(std::optional<crash::StackTrace> &trace) {
    if (!trace)
        return;
    // File, package and module paths can reveal folder names on the user's disk, and variables and
    // source lines can hold user data, so the former are shortened and the latter removed.
    for (crash::StackFrame &frame : trace->frames) {
        cutToLastComponent(frame.fileName);
        cutToLastComponent(frame.package);
        cutToLastComponent(frame.module);
        frame.variables.reset();
        frame.linesBefore.clear();
        frame.failingLine.reset();
        frame.linesAfter.clear();
    }
}

std::optional<CrashEvent> scrubCrashEvent(CrashEvent event) {
    // Anything but a fatal event with at least one exception is dropped before any stripping is
    // done.
    if (event.level != CrashLevel::fatal || event.exceptions.empty())
        return std::nullopt;
    bool unhandled = false;
    for (const crash::CrashException &exception : event.exceptions) {
        // The flag has to be present and false. An exception without a mechanism, or with an
        // unknown handled state, does not count as unhandled; one that does is enough to keep the
        // event.
        if (exception.mechanism && exception.mechanism->handled && !*exception.mechanism->handled) {
            unhandled = true;
            break;
        }
    }
    if (!unhandled)
        return std::nullopt;

    event.user.reset();
    event.request.reset();
    event.breadcrumbs.reset();
    event.extra.reset();
    event.tags.reset();
    event.message.reset();
    event.error.reset();
    event.serverName.reset();
    event.logger.reset();
    event.transaction.reset();
    event.fingerprint.reset();
    event.modules.reset();

    // The context is built anew from the allow list instead of having entries deleted, so a
    // section or key the list does not know cannot slip through.
    crash::CrashContext context;
    for (const AllowedSection &allowed : crashContextAllowList) {
        if (!event.context || event.context->empty())
            break;
        const auto section = event.context->find(allowed.section);
        if (section == event.context->end())
            continue;
        // Indexing creates the section at once, so a section that exists but has none of the
        // allowed keys is kept empty.
        auto &kept = context[allowed.section];
        for (const char *key : allowed.keys)
            if (const auto value = section->second.find(key); value != section->second.end())
                kept.emplace(key, value->second);
    }
    // This also replaces an absent context, which leaves here as an empty one.
    event.context = std::move(context);

    for (crash::DebugImage &image : event.debugImages)
        cutToLastComponent(image.codeFile);
    for (crash::CrashThread &thread : event.threads) {
        thread.name.reset();
        scrubStackTrace(thread.stackTrace);
    }
    for (crash::CrashException &exception : event.exceptions) {
        // An exception's text can quote paths or user input, so it goes. The mechanism itself
        // stays with its handled flag; only its free-form parts are cleared.
        exception.value.reset();
        cutToLastComponent(exception.module);
        if (exception.mechanism) {
            exception.mechanism->data.reset();
            exception.mechanism->description.reset();
            exception.mechanism->helpLink.reset();
        }
        scrubStackTrace(exception.stackTrace);
    }
    scrubStackTrace(event.stackTrace);
    return event;
}

// The client is held by reference and must outlive this object.
CrashReporting::CrashReporting(crash::CrashClient &client, std::optional<std::string> address, UserDefaults defaults,
                               fs::path folder)
    : client_(client), address_(std::move(address)), defaults_(std::move(defaults)), folder_(std::move(folder)) {}

// The client is declared first because reporting refers to it; statics are destroyed in reverse
// order, so it also outlives reporting.
CrashReporting &CrashReporting::shared() {
    static crash::CrashClient client(UrlSession::shared());
    static CrashReporting reporting(client, crashReportDSN(), UserDefaults::standard(), crashReportsFolder());
    return reporting;
}

// Can be called again after each change of the switch: started_ prevents a second start, and
// switching back on after a close starts the client afresh.
void CrashReporting::configure() {
    if (!address_)
        return;
    if (crashReportsEnabled(defaults_)) {
        if (started_)
            return;
        // The hook below captures its own copy of defaults_, so filtering an event does not reach
        // back into this object.
        client_.start([this](crash::CrashOptions &options) {
            options.address = *address_;
            options.cacheFolder = folder_;
            options.shutdownTimeout = std::chrono::milliseconds(0);
            options.attachPersonalData = false;
            options.reportDiscardedEvents = false;
            options.trackRuns = false;
            options.automaticBreadcrumbs = false;
            options.networkBreadcrumbs = false;
            options.captureFailedRequests = false;
            options.trackHangs = false;
            options.trackWatchdogTerminations = false;
            options.replaceSystemMethods = false;
            options.metrics = false;
            options.traceSampleRate = 0;
            options.beforeSendLog = [](crash::CrashLogRecord) -> std::optional<crash::CrashLogRecord> { return std::nullopt; };
            // The switch is read again for every event, so switching off drops what is already on its way.
            options.beforeSend = [defaults = defaults_](CrashEvent event) -> std::optional<CrashEvent> {
                if (!crashReportsEnabled(defaults))
                    return std::nullopt;
                return scrubCrashEvent(std::move(event));
            };
        });
        started_ = true;
        return;
    }
    if (started_) {
        // The client is closed before its cache folder is deleted, so that it is not running on a
        // folder being removed.
        client_.close();
        started_ = false;
    }
    std::error_code ignored; // a folder that is not there is no failure
    // Runs even if the client was never started in this process, which clears reports left by an
    // earlier run once the user has switched off.
    fs::remove_all(folder_, ignored);
}

void configureCrashReporting() { CrashReporting::shared().configure(); }

} // namespace veltrane
