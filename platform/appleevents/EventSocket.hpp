#pragma once
// Where programs answer events, and the socket calls both sides share. A program that answers events
// listens on a Unix SOCK_SEQPACKET socket named after its bundle identifier in the events folder, a 0700
// folder of this user: $XDG_RUNTIME_DIR/app.veltrane.events (else the same name under the user's cache
// folder). One packet carries one event or one reply. Each side believes only a peer of its own user, as
// the kernel reports it (SO_PEERCRED).

#include "platform/appleevents/AppleEvent.hpp"
#include "platform/bundle/FileDescriptor.hpp"

#include <filesystem>
#include <sys/types.h>

namespace veltrane::appleevents {

// The events folder, created (0700) when `create` is true. Absent when it cannot be had, or when what is
// there is not a real folder of this user with mode 0700.
std::optional<std::filesystem::path> eventsFolder(bool create);

// The socket path for `bundleIdentifier`: absent for an identifier that is not a plain name (letters,
// digits, '.', '-', '_', not starting with '.'), or a path too long for a socket address.
std::optional<std::filesystem::path> socketPath(std::string_view bundleIdentifier);

// The process id behind a connected socket when it belongs to a process of this user, else absent.
std::optional<pid_t> trustedPeer(int fd);

// Connects a SOCK_SEQPACKET socket `fd` to the program answering for `bundleIdentifier`; procNotFound when
// nobody answers or the one answering is not of this user.
OSStatus connectToTarget(int fd, std::string_view bundleIdentifier, pid_t *peer = nullptr);

// A new non-blocking SOCK_SEQPACKET socket (close-on-exec), or an invalid descriptor.
FileDescriptor makeEventSocket();

// Sends one packet; false when the peer is gone.
bool sendPacket(int fd, const std::vector<std::uint8_t> &bytes);

// Sends one packet on a non-blocking socket without waiting: `full` when the peer's queue has no room for
// it yet (nothing was sent; try again once the socket is writable), `failed` when the peer is gone.
enum class SendOutcome { sent, full, failed };
SendOutcome trySendPacket(int fd, const std::vector<std::uint8_t> &bytes);

// Waits up to `timeoutMs` (negative: without limit) for one packet. Yields the packet; empty with
// `closed` true when the peer is gone, empty with `closed` false on time-out. A packet larger than the
// limit (16 MiB) counts as a closed connection.
std::optional<std::vector<std::uint8_t>> receivePacket(int fd, int timeoutMs, bool &closed);

// The listening side of a program that answers events. Replaces a stale socket left by an earlier run, but
// never one that still answers.
class EventListener {
public:
    // Throws std::runtime_error with the reason when the socket cannot be had (another live program
    // answers for the same identifier, the folder is not private, the path is too long).
    explicit EventListener(std::string_view bundleIdentifier);
    ~EventListener();
    EventListener(const EventListener &) = delete;
    EventListener &operator=(const EventListener &) = delete;

    int fd() const { return socket_.get(); }
    const std::filesystem::path &path() const { return path_; }
    // Accepts one waiting connection; an invalid descriptor when none waits or the peer is of another user
    // (that connection is closed at once). When accepting itself failed, errno says why (EMFILE: this
    // process is out of descriptors), else errno is 0.
    FileDescriptor accept();
    // The socket file is still ours (a later program may have replaced it).
    bool stillListening() const;

private:
    FileDescriptor socket_;
    std::filesystem::path path_;
    ino_t inode_ = 0;
};

} // namespace veltrane::appleevents
