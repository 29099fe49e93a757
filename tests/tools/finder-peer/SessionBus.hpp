#pragma once
// Processes the real-desktop tests run beside themselves: a session bus of the test's own, and programs
// started for the test's lifetime. Both inherit this process's environment as it is when they start.

#include "tests/support/TestSupport.hpp"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace veltrane::testing {

// Runs `arguments` to its end; true when it succeeded.
bool runToEnd(std::vector<std::string> arguments);

// A session bus of the test's own (DBUS_SESSION_BUS_ADDRESS while it lives); the services it starts on
// demand end with it.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

private:
    pid_t pid_ = -1;
    std::optional<ScopedEnvironment> bus_;
};

// A program running until the object is destroyed (SIGTERM, then waited for); its output is dropped.
class ChildProgram {
public:
    explicit ChildProgram(std::vector<std::string> arguments);
    ~ChildProgram();
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;

private:
    pid_t pid_ = -1;
};

} // namespace veltrane::testing
