/*
 * Makes sure that some process answers as the Finder, starting the peer program when none does.
 * The child is spawned detached from this process's session, signal setup and standard input and
 * output. A polling loop then waits for the first of three events: a Finder appears, the child
 * exits, or the patience runs out.
 */
#include "Veltrane/desktop/FinderPeerLauncher.hpp"

#include "platform/log/Log.hpp"
#include "platform/appleevents/AppleEventManager.hpp"
#include "platform/system/ProcessEnvironment.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace veltrane {

// Computes the path without checking that the program exists.
std::filesystem::path finderPeerProgram(const std::filesystem::path &executable) {
    return executable.parent_path() / "veltrane-finder-peer";
}

bool ensureFinderPeer(const std::filesystem::path &program, std::chrono::milliseconds patience) {
    constexpr const char *finder = "com.apple.finder";
    if (!appleevents::runningApplications(finder).empty())
        return true;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, and signals as a fresh program has them (this process blocks its termination signals
    // to take them on the event loop).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, defaults;
    sigemptyset(&none);
    // The empty mask unblocks every signal in the child. A blocked mask would otherwise survive
    // the exec, and SIGTERM could not end the peer.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigemptyset(&defaults);
    // Ignored signals stay ignored across an exec, so these are set back to their default action.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error is not redirected, so the peer's messages still go where this process's go.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // argv takes pointers to mutable characters, hence local copies that live until the spawn.
    std::string path = program.string();
    char desktop[] = "--desktop";
    char *argv[] = {path.data(), desktop, nullptr};
    // The environment this process was started with, without what it set for its own libraries.
    std::vector<std::string> variables;
    for (const QString &variable : startingEnvironment())
        variables.push_back(variable.toStdString());
    std::vector<char *> environment;
    // Pointers are taken in a second pass, once the vector is complete: growing it moves the
    // strings and would leave earlier pointers dangling.
    for (std::string &variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so it goes to strerror directly instead of
    // errno.
    if (spawned != 0) {
        log("desktop", "cannot start the Finder stand-in " + path + ": " + std::strerror(spawned));
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // The running Finder is the sign of success, whoever started it, so it is looked for
        // before the child's state and the deadline.
        if (!appleevents::runningApplications(finder).empty())
            return true;
        int status = 0;
        // WNOHANG returns 0 at once while the child runs. A return of its pid means that it has
        // ended and is reaped here.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Another one may have won the race for the socket; otherwise it failed.
            if (!appleevents::runningApplications(finder).empty())
                return true;
            log("desktop", "the Finder stand-in " + path + " ended at start");
            return false;
        }
        // Tested after the other two checks, so even a patience of zero looks once. With 3000 ms
        // and a pause of 20 ms there are about 150 rounds.
        if (std::chrono::steady_clock::now() >= deadline) {
            log("desktop", "the Finder stand-in " + path + " does not answer");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace veltrane
