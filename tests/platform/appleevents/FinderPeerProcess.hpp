#pragma once
// The stand-in Finder as a child process of a test, answering from a JSON desktop file that the test can
// rewrite between events. It listens in the events folder of the test's own $XDG_RUNTIME_DIR (make a
// TemporaryHome first). Ended (SIGTERM, then waited for) when destroyed.

#include <filesystem>
#include <string>
#include <vector>
#include <sys/types.h>
#include <utility>

namespace veltrane::testing {

class FinderPeerProcess {
public:
    // Writes `desktopJson` to `file` and starts the peer; throws std::runtime_error when it does not answer
    // within a few seconds.
    FinderPeerProcess(std::filesystem::path file, const std::string &desktopJson,
                      const std::string &bundleIdentifier = "com.apple.finder");
    // The peer serving the real desktop of this process's environment (--desktop).
    static FinderPeerProcess realDesktop();
    ~FinderPeerProcess();
    FinderPeerProcess(FinderPeerProcess &&other) noexcept
        : file_(std::move(other.file_)), bundleIdentifier_(std::move(other.bundleIdentifier_)),
          pid_(std::exchange(other.pid_, -1)) {}
    FinderPeerProcess(const FinderPeerProcess &) = delete;
    FinderPeerProcess &operator=(const FinderPeerProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Replaces the desktop atomically: the next event sees the new one.
    void setDesktop(const std::string &desktopJson);

private:
    FinderPeerProcess() = default;
    void start(std::vector<std::string> arguments);

    std::filesystem::path file_;
    std::string bundleIdentifier_;
    pid_t pid_ = -1;
};

// The number of descriptors this process has open.
int openDescriptorCount();

} // namespace veltrane::testing
