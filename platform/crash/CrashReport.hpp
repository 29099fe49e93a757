#pragma once
// A crash report as CrashCapture writes it, read back at the next start and turned into a fatal event.
//
// Text, one item a line, "<key> <value>": the first line "Veltrane crash report 1", then app_identifier,
// app_version, app_build, time (seconds since 1970), signal, code, address, thread, thread_name,
// "register <name> <hex>" lines, "frame <hex>" lines (innermost first), "map <line of /proc/self/maps>"
// lines for the executable mappings, and "end" last. A report without its "end" is not whole.

#include "platform/crash/CrashEvent.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::crash {

struct CrashReport {
    struct Mapping {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t offset = 0;
        std::string path; // empty for an anonymous mapping
    };

    std::string appIdentifier;
    std::string appVersion;
    std::string appBuild;
    std::int64_t time = 0;
    int signal = 0;
    int code = 0;
    std::uint64_t address = 0;
    std::uint64_t thread = 0;
    std::string threadName;
    std::map<std::string, std::uint64_t> registers;
    std::vector<std::uint64_t> frames;
    std::vector<Mapping> mappings;
};

// The report in `text`; absent when it is not whole or not in the format above.
std::optional<CrashReport> parseCrashReport(std::string_view text);

// The context of this machine: "os", "device" and "app" sections with more keys than a filter may keep.
CrashContext machineContext(const CrashReport &report);

// The fatal event of a report: one unhandled exception named after the signal, the crashing thread
// with its frames and registers, and a debug image per executable mapping of a file.
CrashEvent eventFromReport(const CrashReport &report, CrashContext context);

// "SIGSEGV" and so on; "signal <n>" for others.
std::string signalName(int signal);

} // namespace veltrane::crash
