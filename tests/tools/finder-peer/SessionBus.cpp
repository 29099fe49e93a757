/*
 * Runs helper programs as child processes tracked by pid: started through one spawn function, then
 * either waited for at once or ended and reaped by the object that holds them. A bus start reads
 * the daemon's address from a pipe and only afterwards exports it, so programs spawned while the
 * object lives inherit that address and reach the private bus.
 */
#include "tests/tools/finder-peer/SessionBus.hpp"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace veltrane::testing {
namespace {

pid_t spawnQuietly(std::vector<std::string> arguments, int output) {
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    // The pointers borrow the strings' storage, so `arguments` has to live until the spawn call
    // returns.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + arguments.front());
    return pid;
}

void end(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace

bool runToEnd(std::vector<std::string> arguments) {
    const pid_t pid = spawnQuietly(std::move(arguments), -1);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by a signal counts as failed, as does a nonzero exit status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SessionBus::SessionBus() {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    pid_ = spawnQuietly({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, out[1]);
    // The parent's write end must be closed before reading: otherwise a daemon that died without
    // printing would give no end of file, and the loop would block.
    close(out[1]);
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        address += c;
    close(out[0]);
    if (address.empty()) {
        end(pid_);
        throw std::runtime_error("no session bus");
    }
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
}

SessionBus::~SessionBus() { end(pid_); }

ChildProgram::ChildProgram(std::vector<std::string> arguments) : pid_(spawnQuietly(std::move(arguments), -1)) {}

ChildProgram::~ChildProgram() { end(pid_); }

} // namespace veltrane::testing
