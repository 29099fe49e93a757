/*
 * Builds one-line messages and hands each to the installed sink or, when none is set, to syslog
 * and stderr. One mutex guards the sink and is held while a line is delivered, so lines never
 * interleave and a sink must not log or change the sink itself. A capture installs a sink that
 * collects lines and puts the earlier one back when it ends, so nested captures must end in
 * reverse order.
 */
#include "platform/log/Log.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <syslog.h>
#include <utility>

namespace veltrane {
namespace {

std::mutex &sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink &currentSink() {
    static LogSink sink;
    return sink;
}

void writeToSystem(const std::string &line) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("Veltrane", LOG_PID, LOG_USER); });
    syslog(LOG_NOTICE, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

std::string logLine(std::string_view component, std::string_view message) {
    std::string line;
    // 11 is the 9 characters of the prefix with its space plus the 2 of the colon and space.
    line.reserve(11 + component.size() + message.size());
    line.append("Veltrane ").append(component).append(": ").append(message);
    // One event is one line: a message from outside must not forge further lines.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    return line;
}

void log(std::string_view component, std::string_view message) {
    const std::string line = logLine(component, message);
    std::lock_guard lock(sinkMutex());
    if (currentSink())
        currentSink()(line);
    else
        writeToSystem(line);
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    // The sink shares ownership of the state, so it never refers back to the capture object.
    previous_ = setLogSink([state = state_](const std::string &line) {
        std::lock_guard lock(state->mutex);
        state->lines.push_back(line);
    });
}

LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

bool LogCapture::contains(std::string_view line) const {
    std::lock_guard lock(state_->mutex);
    // Matches a whole line, prefix included, not a part of one.
    return std::find(state_->lines.begin(), state_->lines.end(), line) != state_->lines.end();
}

} // namespace veltrane
