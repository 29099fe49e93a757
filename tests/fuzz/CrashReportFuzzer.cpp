// libFuzzer target for the crash-report reader: a report left by an earlier run (perhaps cut short or
// damaged) is read, and when whole turned into the event that is sent. An event that cannot be written
// refuses with an exception, never crashes.
#include "platform/crash/CrashReport.hpp"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    namespace crash = veltrane::crash;
    auto report = crash::parseCrashReport(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!report)
        return 0;
    try {
        veltrane::json::dump(crash::eventFromReport(*report, crash::CrashContext{}).toJson());
    } catch (const std::exception &) {
    }
    return 0;
}
