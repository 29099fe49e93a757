/*
 * Turns a bundle identifier into a socket path inside a per-user folder, and carries whole packets
 * over the sockets found there. Callers and listeners derive the path through the same functions,
 * so they meet only if their environment leads to the same base folder. A listener creates the
 * folder, clears a leftover socket, then binds and listens; a caller makes a socket, connects it,
 * and exchanges packets on it. Both ends check the folder's ownership and mode first and the
 * peer's user id once connected. Nothing is kept between calls except what a listener holds: its
 * socket, its path and the inode it bound.
 */
#include "platform/appleevents/EventSocket.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace veltrane::appleevents {
namespace fs = std::filesystem;
namespace {

constexpr const char *folderName = "app.veltrane.events";
// Checked only on receipt; the send functions do not compare against it.
constexpr std::size_t packetLimit = 16u << 20;

// Uses lstat, so a symbolic link fails the directory test even when it points at a private folder.
// The mask covers the setuid, setgid and sticky bits too: 0755 fails, and so does 01700.
bool isPrivateFolder(const fs::path &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 07777) == 0700;
}

// The first usable source wins. Empty or relative environment values are skipped, since a relative
// one would make the folder depend on the working directory. An empty path means no source was
// usable.
fs::path baseFolder() {
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return runtime;
    if (const char *cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return cache;
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return fs::path(home) / ".cache";
    if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_dir)
        return fs::path(entry->pw_dir) / ".cache";
    return {};
}

bool makeAddress(const fs::path &path, sockaddr_un &address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero has to fit as well: with Linux's 108-byte sun_path, 107 bytes pass and
    // 108 are refused.
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

long long nowMs() {
    timespec now {};
    // The monotonic clock keeps deadlines right when the wall clock is changed. 5 s and
    // 250,000,000 ns give 5250.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

} // namespace

std::optional<fs::path> eventsFolder(bool create) {
    const fs::path base = baseFolder();
    if (base.empty())
        return std::nullopt;
    const fs::path folder = base / folderName;
    if (create) {
        // Errors are dropped here because the isPrivateFolder check below decides the result,
        // whichever step failed.
        std::error_code ignored;
        fs::create_directories(base, ignored);
        // The umask can take bits away from mkdir's mode, so chmod restores them: umask 0277 would
        // leave 0500. This happens only for a folder just made; an existing one with another mode
        // is left alone and refused.
        if (mkdir(folder.c_str(), 0700) == 0)
            chmod(folder.c_str(), 0700);
    }
    if (!isPrivateFolder(folder))
        return std::nullopt;
    return folder;
}

std::optional<fs::path> socketPath(std::string_view bundleIdentifier) {
    // With no leading dot and no slash among the accepted characters, the name stays a single
    // component directly inside the folder and cannot be "..".
    if (bundleIdentifier.empty() || bundleIdentifier.size() > 100 || bundleIdentifier.front() == '.')
        return std::nullopt;
    for (char c : bundleIdentifier) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain)
            return std::nullopt;
    }
    const fs::path base = baseFolder();
    if (base.empty())
        return std::nullopt;
    fs::path path = base / folderName / std::string(bundleIdentifier);
    // Built only to test the length; the callers build their own address from the path.
    sockaddr_un address {};
    if (!makeAddress(path, address))
        return std::nullopt;
    return path;
}

std::optional<pid_t> trustedPeer(int fd) {
    ucred credentials {};
    socklen_t length = sizeof credentials;
    // The kernel records these credentials when the connection is set up, so the process id tells
    // who connected or listened then, not who holds the socket now.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    if (credentials.uid != geteuid() || credentials.pid <= 0)
        return std::nullopt;
    return credentials.pid;
}

FileDescriptor makeEventSocket() {
    return FileDescriptor(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

OSStatus connectToTarget(int fd, std::string_view bundleIdentifier, pid_t *peer) {
    // Only a private events folder is trusted: a socket in anybody else's folder is nobody we know.
    auto path = socketPath(bundleIdentifier);
    if (!path || !eventsFolder(false))
        return status::procNotFound;
    sockaddr_un address {};
    if (!makeAddress(*path, address))
        return status::procNotFound;
    // Non-blocking: a program that stopped accepting (its queue is full) counts as not running, rather
    // than holding the caller forever.
    int result;
    do
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return status::procNotFound;
    // Credentials exist only once connected, so this check has to follow connect. On failure fd is
    // left for the caller to close, and *peer is not written.
    auto pid = trustedPeer(fd);
    if (!pid)
        return status::procNotFound;
    if (peer)
        *peer = *pid;
    return status::noErr;
}

SendOutcome trySendPacket(int fd, const std::vector<std::uint8_t> &bytes) {
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end
        // the process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return sent == ssize_t(bytes.size()) ? SendOutcome::sent : SendOutcome::failed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? SendOutcome::full : SendOutcome::failed;
    }
}

bool sendPacket(int fd, const std::vector<std::uint8_t> &bytes) {
    for (;;) {
        const SendOutcome outcome = trySendPacket(fd, bytes);
        if (outcome != SendOutcome::full)
            return outcome == SendOutcome::sent;
        // A full buffer: wait a little for room, then give up on the peer.
        pollfd entry{fd, POLLOUT, 0};
        // The second is granted anew for each attempt, so the total wait can be longer. A hang-up
        // also wakes poll, and the next send then reports the failure.
        if (poll(&entry, 1, 1000) <= 0)
            return false;
    }
}

std::optional<std::vector<std::uint8_t>> receivePacket(int fd, int timeoutMs, bool &closed) {
    closed = false;
    const long long deadline = timeoutMs < 0 ? 0 : nowMs() + timeoutMs;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        int wait = -1;
        // Recomputed on each turn, so an interruption does not restart the time-out: with 500 ms
        // asked and 200 gone, 300 remain. The clamp to 0 matters because poll takes a negative
        // value as no limit.
        if (timeoutMs >= 0)
            wait = int(std::max(0LL, deadline - nowMs()));
        const int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            closed = true;
            return std::nullopt;
        }
        if (ready == 0)
            return std::nullopt;
        // The packet's true length first, so an oversized one is refused rather than cut.
        const ssize_t length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero means the peer has shut down; an empty packet looks the same and is treated alike.
        // An oversized packet was only peeked at and stays queued, so the caller has to drop the
        // connection.
        if (length <= 0 || std::size_t(length) > packetLimit) {
            closed = true;
            return std::nullopt;
        }
        std::vector<std::uint8_t> packet(static_cast<std::size_t>(length));
        const ssize_t got = ::recv(fd, packet.data(), packet.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got != length) {
            closed = true;
            return std::nullopt;
        }
        return packet;
    }
}

EventListener::EventListener(std::string_view bundleIdentifier) {
    if (!eventsFolder(true))
        throw std::runtime_error("the events folder is not a private folder of this user");
    auto path = socketPath(bundleIdentifier);
    if (!path)
        throw std::runtime_error("no socket path for this bundle identifier");
    path_ = *path;
    struct stat existing {};
    // bind refuses a path that already exists, even one whose program has ended, so a leftover
    // socket must be removed first. Any other kind of file is left untouched.
    if (lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            throw std::runtime_error("something other than a socket is in the way");
        FileDescriptor probe = makeEventSocket();
        if (connectToTarget(probe.get(), bundleIdentifier) == status::noErr)
            throw std::runtime_error("another program already answers for this bundle identifier");
        ::unlink(path_.c_str());
    }
    socket_ = makeEventSocket();
    sockaddr_un address {};
    if (socket_.get() < 0 || !makeAddress(path_, address) ||
        ::bind(socket_.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), 16) != 0)
        throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
    // Remembers which file was bound. stillListening compares this inode to tell it from a later
    // socket at the same path.
    struct stat mine {};
    if (lstat(path_.c_str(), &mine) == 0)
        inode_ = mine.st_ino;
}

// Removes the file only while it is the one bound here, so a successor's socket survives this
// object.
EventListener::~EventListener() {
    if (stillListening())
        ::unlink(path_.c_str());
}

FileDescriptor EventListener::accept() {
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
    // are asked for again.
    FileDescriptor connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.get() < 0)
        return FileDescriptor();   // errno as accept4 left it
    if (!trustedPeer(connection.get())) {
        connection.close();
        // Set after the close, which could itself change errno, so a refused peer is not mistaken
        // for a failed accept.
        errno = 0;
        return FileDescriptor();
    }
    return connection;
}

bool EventListener::stillListening() const {
    struct stat now {};
    return lstat(path_.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_ino == inode_;
}

} // namespace veltrane::appleevents
