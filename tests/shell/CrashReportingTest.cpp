#include "Veltrane/shell/CrashReporting.hpp"

#include "platform/network/UrlSession.hpp"
#include "tests/support/TestSupport.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QSslCertificate>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrane;
using namespace veltrane::crash;
namespace support = veltrane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CrashReportDSN, AcceptsOnlyAnHttpsAddressWithKeyAndProject) {
    const struct {
        const char *name;
        std::optional<std::string> value;
        bool accepted;
    } rows[] = {
        {"the usual form", "https://key@crash.example.com/42", true},
        {"a deeper path", "https://key@crash.example.com/api/7", true},
        {"a trailing slash after the project", "https://key@crash.example.com/42/", true},
        {"a project with a plus sign", "https://key@crash.example.com/+7", true},
        {"a port", "https://key@crash.example.com:8443/3", true},
        {"no value", std::nullopt, false},
        {"scheme in capitals", "HTTPS://key@crash.example.com/42", false},
        {"http", "http://key@crash.example.com/42", false},
        {"not a URL", "key at crash example", false},
        {"no host", "https://key@/42", false},
        {"no user part", "https://crash.example.com/42", false},
        {"an empty user part", "https://@crash.example.com/42", false},
        {"a password", "https://key:secret@crash.example.com/42", false},
        {"an empty password", "https://key:@crash.example.com/42", false},
        {"a query", "https://key@crash.example.com/42?x=1", false},
        {"an empty query", "https://key@crash.example.com/42?", false},
        {"a fragment", "https://key@crash.example.com/42#top", false},
        {"a path of only a slash", "https://key@crash.example.com/", false},
        {"no path", "https://key@crash.example.com", false},
        {"project 0", "https://key@crash.example.com/0", false},
        {"project minus 3", "https://key@crash.example.com/-3", false},
        {"a word as project", "https://key@crash.example.com/crashes", false},
        {"a number then a word", "https://key@crash.example.com/42/x", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto address = validCrashReportDSN(row.value);
        EXPECT_EQ(address.has_value(), row.accepted);
        if (address) {
            EXPECT_EQ(*address, *row.value) << "the text comes back unchanged";
        }
    }
}

TEST(CrashReportSwitch, OnlyAStoredFalseTurnsReportsOff) {
    support::TemporaryHome home;
    const UserDefaults defaults(home.path() / "defaults.json");
    EXPECT_TRUE(crashReportsEnabled(defaults)) << "nothing stored";
    defaults.setString(crashReportsDefaultsKey, "false");
    EXPECT_TRUE(crashReportsEnabled(defaults)) << "a text is no Boolean";
    defaults.setBoolean(crashReportsDefaultsKey, false);
    EXPECT_FALSE(crashReportsEnabled(defaults));
    defaults.setBoolean(crashReportsDefaultsKey, true);
    EXPECT_TRUE(crashReportsEnabled(defaults));
}

namespace {

class FakeClient : public CrashClient {
public:
    explicit FakeClient(UrlSession &session) : CrashClient(session) {}
    void start(const std::function<void(CrashOptions &)> &fill) override {
        fill(options);
        calls.push_back("start");
    }
    void close() override { calls.push_back("close"); }
    CrashOptions options;
    std::vector<std::string> calls;
};

} // namespace

TEST(CrashReporting, StartsAndStopsByAddressAndSwitch) {
    support::TemporaryHome home;
    UrlSession session;
    const UserDefaults defaults(home.path() / "defaults.json");
    const fs::path folder = home.path() / "CrashReports";
    const std::string address = "https://key@crash.example.com/42";

    {
        SCOPED_TRACE("no address: nothing at all, the folder left alone");
        FakeClient client(session);
        fs::create_directories(folder);
        defaults.setBoolean(crashReportsDefaultsKey, false);
        CrashReporting reporting(client, std::nullopt, defaults, folder);
        reporting.configure();
        EXPECT_TRUE(client.calls.empty());
        EXPECT_TRUE(fs::exists(folder));
    }
    {
        SCOPED_TRACE("switch off at launch: not started, folder deleted");
        FakeClient client(session);
        CrashReporting reporting(client, address, defaults, folder);
        reporting.configure();
        EXPECT_TRUE(client.calls.empty());
        EXPECT_FALSE(fs::exists(folder));
        reporting.configure(); // a missing folder is no failure
        EXPECT_FALSE(reporting.started());
    }
    {
        SCOPED_TRACE("on, off, on again");
        FakeClient client(session);
        defaults.remove(crashReportsDefaultsKey);
        CrashReporting reporting(client, address, defaults, folder);
        reporting.configure();
        reporting.configure(); // started already: nothing
        fs::create_directories(folder);
        defaults.setBoolean(crashReportsDefaultsKey, false);
        reporting.configure();
        EXPECT_FALSE(fs::exists(folder));
        defaults.setBoolean(crashReportsDefaultsKey, true);
        reporting.configure();
        EXPECT_EQ(client.calls, (std::vector<std::string>{"start", "close", "start"}));
        EXPECT_TRUE(reporting.started());

        const CrashOptions &options = client.options;
        EXPECT_EQ(options.address, address);
        EXPECT_EQ(options.cacheFolder, folder);
        EXPECT_EQ(options.shutdownTimeout, 0ms);
        EXPECT_FALSE(options.attachPersonalData || options.reportDiscardedEvents || options.trackRuns ||
                     options.automaticBreadcrumbs || options.networkBreadcrumbs || options.captureFailedRequests ||
                     options.trackHangs || options.trackWatchdogTerminations || options.replaceSystemMethods ||
                     options.metrics);
        EXPECT_EQ(options.traceSampleRate, 0.0);
        ASSERT_TRUE(options.beforeSendLog && options.beforeSend);
        EXPECT_FALSE(options.beforeSendLog(CrashLogRecord{"line"}));

        CrashEvent fatal;
        fatal.level = CrashLevel::fatal;
        fatal.exceptions.push_back({"SIGSEGV", {}, {}, Mechanism{"signal", false, {}, {}, {}}, {}, {}});
        EXPECT_TRUE(options.beforeSend(fatal));
        defaults.setBoolean(crashReportsDefaultsKey, false);
        EXPECT_FALSE(options.beforeSend(fatal)) << "the switch is read again for every event";
    }
}

namespace {

StackTrace traceWithPaths() {
    StackTrace trace;
    StackFrame frame;
    frame.instructionAddress = 0x401000;
    frame.fileName = "/home/someone/src/Veltrane/shell/main.cpp";
    frame.package = "/home/someone/Veltrane.app/Contents/MacOS/Veltrane";
    frame.module = "/usr/lib/libc.so.6";
    frame.variables = json::Json{{"password", "x"}};
    frame.linesBefore = {"int a;"};
    frame.failingLine = "crash();";
    frame.linesAfter = {"}"};
    trace.frames.push_back(frame);
    trace.registers["rip"] = 0x401000;
    return trace;
}

// A fatal crash with every field a filter must clear or cut.
CrashEvent fullEvent() {
    CrashEvent event;
    event.eventId = "0123456789abcdef0123456789abcdef";
    event.timestamp = 5;
    event.level = CrashLevel::fatal;
    event.exceptions.push_back({"SIGSEGV", "Fatal signal at /home/someone", "/home/someone/lib/libx.so",
                                Mechanism{"signal", false, json::Json{{"signal", 11}}, "boom", "https://help"}, 1,
                                traceWithPaths()});
    event.threads.push_back({1, "main", true, traceWithPaths()});
    event.stackTrace = traceWithPaths();
    event.debugImages.push_back({"/home/someone/Veltrane.app/Contents/MacOS/Veltrane", 0x400000, 0x1000, 0});
    event.context = CrashContext{
        {"os", {{"name", "Debian"}, {"version", "12"}, {"build", "6.1"}, {"kernel_version", "#1 SMP"}}},
        {"device", {{"arch", "x86_64"}, {"memory_size", 1024}}},
        {"app", {{"app_identifier", "app.veltrane.Veltrane"}, {"app_name", "Veltrane"}}},
        {"culture", {{"locale", "de_DE"}}},
    };
    event.user = json::Json{{"id", "someone"}};
    event.request = json::Json{{"url", "https://x"}};
    event.breadcrumbs = json::Json::array({"clicked"});
    event.extra = json::Json{{"k", "v"}};
    event.tags = std::map<std::string, std::string>{{"t", "v"}};
    event.message = "message";
    event.error = "error";
    event.serverName = "host.local";
    event.logger = "logger";
    event.transaction = "transaction";
    event.fingerprint = std::vector<std::string>{"f"};
    event.modules = std::map<std::string, std::string>{{"m", "1"}};
    return event;
}

// What the full event leaves as, worked out by hand from the filter's rules.
const char *const scrubbedFullEvent = R"({
  "event_id": "0123456789abcdef0123456789abcdef", "timestamp": 5, "level": "fatal", "platform": "native",
  "exception": {"values": [{"type": "SIGSEGV", "module": "libx.so", "thread_id": 1,
    "mechanism": {"type": "signal", "handled": false},
    "stacktrace": {"frames": [{"instruction_addr": "0x401000", "filename": "main.cpp", "package": "Veltrane",
                               "module": "libc.so.6"}], "registers": {"rip": "0x401000"}}}]},
  "threads": {"values": [{"id": 1, "crashed": true,
    "stacktrace": {"frames": [{"instruction_addr": "0x401000", "filename": "main.cpp", "package": "Veltrane",
                               "module": "libc.so.6"}], "registers": {"rip": "0x401000"}}}]},
  "stacktrace": {"frames": [{"instruction_addr": "0x401000", "filename": "main.cpp", "package": "Veltrane",
                             "module": "libc.so.6"}], "registers": {"rip": "0x401000"}},
  "debug_meta": {"images": [{"type": "elf", "code_file": "Veltrane", "image_addr": "0x400000",
                             "image_size": 4096, "file_offset": 0}]},
  "contexts": {"os": {"name": "Debian", "version": "12", "build": "6.1"}, "device": {"arch": "x86_64"},
               "app": {"app_identifier": "app.veltrane.Veltrane"}}
})";

} // namespace

TEST(ScrubCrashEvent, KeepsOnlyUnhandledFatalCrashesAndStripsThem) {
    const auto withMechanisms = [](std::vector<std::optional<Mechanism>> mechanisms) {
        CrashEvent event = fullEvent();
        event.exceptions.clear();
        for (auto &mechanism : mechanisms)
            event.exceptions.push_back({"E", {}, {}, mechanism, {}, {}});
        return event;
    };
    const auto leveled = [](CrashLevel level) {
        CrashEvent event = fullEvent();
        event.level = level;
        return event;
    };
    const struct {
        const char *name;
        CrashEvent input;
        std::optional<std::string> expected; // absent: dropped
    } rows[] = {
        {"a full fatal crash", fullEvent(), scrubbedFullEvent},
        {"an error, not fatal", leveled(CrashLevel::error), std::nullopt},
        {"no exceptions", withMechanisms({}), std::nullopt},
        {"every exception handled", withMechanisms({Mechanism{"m", true, {}, {}, {}}}), std::nullopt},
        {"no mechanism", withMechanisms({std::nullopt}), std::nullopt},
        {"no handled flag", withMechanisms({Mechanism{"m", std::nullopt, {}, {}, {}}}), std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto output = scrubCrashEvent(row.input);
        ASSERT_EQ(output.has_value(), row.expected.has_value());
        if (output) {
            EXPECT_EQ(output->toJson(), json::parse(*row.expected));
        }
    }

    CrashEvent later = withMechanisms({Mechanism{"m", true, {}, {}, {}}, Mechanism{"m", false, {}, {}, {}}});
    EXPECT_TRUE(scrubCrashEvent(later)) << "an unhandled exception after a handled one counts";
    CrashEvent noContext = fullEvent();
    noContext.context.reset();
    const auto scrubbed = scrubCrashEvent(noContext);
    ASSERT_TRUE(scrubbed && scrubbed->context);
    EXPECT_TRUE(scrubbed->context->empty()) << "no context leaves an empty one";
}

TEST(ScrubStackTrace, CutsPathsToTheirLastComponent) {
    const struct {
        const char *name;
        std::optional<std::string> path;
        std::optional<std::string> expected;
    } rows[] = {
        {"full source path", "/home/someone/src/main.cpp", "main.cpp"},
        {"bare name", "main.cpp", "main.cpp"},
        {"trailing slash", "/opt/Veltrane/", "Veltrane"},
        {"root", "/", "/"},
        {"absent stays absent", std::nullopt, std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<StackTrace> trace = StackTrace{};
        trace->frames.push_back(StackFrame{.fileName = row.path, .package = row.path, .module = row.path});
        scrubStackTrace(trace);
        EXPECT_EQ(trace->frames[0].fileName, row.expected);
        EXPECT_EQ(trace->frames[0].package, row.expected);
        EXPECT_EQ(trace->frames[0].module, row.expected);
    }
    std::optional<StackTrace> none;
    scrubStackTrace(none);
    EXPECT_FALSE(none);
}

// A crash of this program, caught and reported at its next start, through the application's own
// configuration of the client.
class CrashReportingEndToEnd : public ::testing::Test {
protected:
    support::TemporaryHome home;
    fs::path folder = home.path() / "Caches" / "CrashReports";
    UserDefaults defaults{home.path() / "defaults.json"};
    devstore::CertificateAuthority authority = devstore::makeCertificateAuthority("Crash test authority");
    std::unique_ptr<devstore::DevStoreServer> server;
    std::unique_ptr<UrlSession> session;
    std::string address;

    void SetUp() override {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({QSslCertificate(QByteArray::fromStdString(authority.certificatePem))});
        session = std::make_unique<UrlSession>(tls);
        server = std::make_unique<devstore::DevStoreServer>(home.path() / "store", devstore::makeServerIdentity(authority));
        address = "https://s3cret@127.0.0.1:" + std::to_string(server->listen()) + "/7";
    }
    void crashOnce() {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            CrashClient client(*session);
            CrashReporting reporting(client, address, defaults, folder);
            reporting.configure();
            std::raise(SIGSEGV);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // The next launch: configure, wait for the sending to end.
    void launch(const std::string &at) {
        CrashClient client(*session);
        CrashReporting reporting(client, at, defaults, folder);
        reporting.configure();
        ASSERT_TRUE(support::runEventsUntil([&] { return !client.sending(); }, 20s));
        client.close();
    }
    std::size_t reportsLeft() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(folder, error))
            count += entry.path().extension() == ".report";
        return count;
    }
};

TEST_F(CrashReportingEndToEnd, SendsOneScrubbedEventAtTheNextLaunch) {
    crashOnce();
    ASSERT_EQ(reportsLeft(), 1u);
    launch(address);
    const auto received = server->received();
    ASSERT_EQ(received.size(), 1);
    const std::string body = received[0].body.toStdString();
    EXPECT_EQ(body.find(home.path().string()), std::string::npos) << "no home path leaves";
    const json::Json event = json::parse(body);
    const std::map<std::string, std::set<std::string>> allowed = {
        {"os", {"name", "version", "build"}},
        {"device", {"arch", "model", "family"}},
        {"app", {"app_identifier", "app_version", "app_build"}},
    };
    for (const auto &[section, keys] : event["contexts"].items()) {
        ASSERT_TRUE(allowed.contains(section)) << section;
        for (const auto &[key, value] : keys.items())
            EXPECT_TRUE(allowed.at(section).contains(key)) << section << "." << key;
    }
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(reportsLeft(), 0u);
}

TEST_F(CrashReportingEndToEnd, SwitchedOffFirstSendsNothingAndClearsTheFolder) {
    crashOnce();
    defaults.setBoolean(crashReportsDefaultsKey, false);
    CrashClient client(*session);
    CrashReporting reporting(client, address, defaults, folder);
    reporting.configure();
    support::runEventsFor(50ms);
    EXPECT_TRUE(server->received().isEmpty());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(CrashReportingEndToEnd, KeepsTheReportWhileTheServerIsDownAndSendsItNextLaunch) {
    crashOnce();
    launch("https://s3cret@127.0.0.1:1/7"); // nothing listens there
    EXPECT_EQ(reportsLeft(), 1u);
    launch(address);
    EXPECT_EQ(server->received().size(), 1);
    EXPECT_EQ(reportsLeft(), 0u);
}
