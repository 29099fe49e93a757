#pragma once
// The one logging function of the application: one line per event, "Veltrane <component>: <message>",
// written to the system log and to stderr. No levels. Never pass a secret.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// Writes "Veltrane <component>: <message>". Safe to call from any thread.
void log(std::string_view component, std::string_view message);

// The finished line, without a trailing newline.
std::string logLine(std::string_view component, std::string_view message);

// Receives every line while installed, in place of syslog and stderr. Tests use it through LogCapture.
using LogSink = std::function<void(const std::string &line)>;
LogSink setLogSink(LogSink sink);

// Collects the lines logged during its lifetime (any thread). Restores the previous sink on destruction.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    LogSink previous_;
};

} // namespace veltrane
