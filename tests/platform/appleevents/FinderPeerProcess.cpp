#include "tests/platform/appleevents/FinderPeerProcess.hpp"

#include "platform/appleevents/AppleEventManager.hpp"
#include "tests/support/TestSupport.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace veltrane::testing {
namespace fs = std::filesystem;

FinderPeerProcess::FinderPeerProcess(fs::path file, const std::string &desktopJson, const std::string &bundleIdentifier)
    : file_(std::move(file)), bundleIdentifier_(bundleIdentifier) {
    // The file must be there before the peer is started with its path.
    setDesktop(desktopJson);
    start({"--json", file_.string(), "--bundle-identifier", bundleIdentifier});
}

FinderPeerProcess FinderPeerProcess::realDesktop() {
    FinderPeerProcess peer;
    peer.bundleIdentifier_ = "com.apple.finder";
    peer.start({"--desktop"});
    return peer;
}

void FinderPeerProcess::start(std::vector<std::string> arguments) {
    const std::string program = FINDER_PEER_PROGRAM;
    arguments.insert(arguments.begin(), program);
    // These pointers lead into the strings of arguments, so they are taken after the insertion
    // above, which may move the strings.
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program);
    // Ready once the kernel reports this very process behind the socket.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Tries up to 1000 times, 10 ms apart, so the sleeps alone come to about ten seconds
        // before giving up.
        auto running = appleevents::runningApplications(bundleIdentifier_);
        if (!running.empty() && running.front().processIdentifier == pid_)
            return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has just been reaped, so its number may be used again; -1 keeps a
            // destructor from signalling a stranger.
            pid_ = -1;
            throw std::runtime_error("the finder peer ended at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the finder peer does not answer");
}

FinderPeerProcess::~FinderPeerProcess() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

void FinderPeerProcess::setDesktop(const std::string &desktopJson) {
    // Lies beside the target, so the rename stays within one file system and a reader sees either
    // the old or the new text whole.
    const fs::path temporary = file_.string() + ".new";
    writeFile(temporary, desktopJson);
    fs::rename(temporary, file_);
}

int openDescriptorCount() {
    int count = 0;
    // The iterator's own descriptor is counted too, so use the result only to compare two counts.
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace veltrane::testing
