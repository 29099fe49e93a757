#pragma once
// Crash reporting for the application: the build's crash-report address, the user's switch, starting
// and stopping the crash client with a fixed set of options, and the filter every event passes before
// it leaves the process. Nothing is sent unless the build carries a valid address and the user has not
// switched reporting off; every event is stripped of personal and environmental detail.

#include "Veltrane/model/CrashReportSwitch.hpp"
#include "platform/bundle/UserDefaults.hpp"
#include "platform/crash/CrashClient.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

inline constexpr std::string_view crashReportAddressKey = "VeltraneCrashDSN";

// The address when `value` is one this build may use: https (exactly, as written), a host, a non-empty
// user part (the key), no password, query or fragment, and a path whose last non-empty piece is a
// decimal number above 0 (a leading sign allowed). The text comes back unchanged.
std::optional<std::string> validCrashReportDSN(const std::optional<std::string> &value);

// The validated "VeltraneCrashDSN" of the application's Info.plist, read once per process; absent means
// crash reporting is unavailable in this build.
const std::optional<std::string> &crashReportDSN();

// The user's switch in the standard defaults (CrashReportSwitch.hpp). Any thread.
bool crashReportsEnabled();

// cachesFolder() + "CrashReports".
std::filesystem::path crashReportsFolder();

// Starts, or stops and clears, crash reporting by the address and the switch. Main thread.
void configureCrashReporting();

// The event filter: the event to send, stripped, or nothing to drop it. Any thread.
std::optional<crash::CrashEvent> scrubCrashEvent(crash::CrashEvent event);
// Cuts file names, packages and modules of every frame to their last path component and clears
// variables and source lines. Nothing for an absent trace.
void scrubStackTrace(std::optional<crash::StackTrace> &trace);

// The state behind configureCrashReporting(), with what it works on handed in.
class CrashReporting {
public:
    CrashReporting(crash::CrashClient &client, std::optional<std::string> address, UserDefaults defaults,
                   std::filesystem::path folder);
    // The application's: the shared client, crashReportDSN(), the standard defaults, crashReportsFolder().
    static CrashReporting &shared();

    void configure();
    bool started() const { return started_; }

private:
    crash::CrashClient &client_;
    std::optional<std::string> address_;
    UserDefaults defaults_;
    std::filesystem::path folder_;
    bool started_ = false;
};

} // namespace veltrane
