#include "platform/crash/CrashCapture.hpp"

#include "platform/bundle/AppFolders.hpp"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace veltrane::crash {
namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 5> caughtSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int maximumFrames = 128;
constexpr std::size_t alternateStackBytes = 128 * 1024;

// Everything the handler reads is prepared before it can run and never freed while it may.
struct CaptureState {
    int folder = -1;
    std::array<struct sigaction, caughtSignals.size()> previous{};
    char identity[1024] = {};
    std::size_t identityLength = 0;
};
CaptureState state;
bool installed = false;
// The thread writing a report, 0 while none is.
std::atomic<long> handlingThread{0};

// Async-signal-safe output: a fixed buffer over one descriptor, numbers formatted by hand.
class SignalWriter {
public:
    explicit SignalWriter(int fd) : fd_(fd) {}
    ~SignalWriter() { flush(); }

    void text(const char *data, std::size_t size) {
        while (size > 0) {
            if (used_ == sizeof(buffer_))
                flush();
            const std::size_t piece = std::min(size, sizeof(buffer_) - used_);
            std::memcpy(buffer_ + used_, data, piece);
            used_ += piece;
            data += piece;
            size -= piece;
        }
    }
    void text(const char *data) { text(data, std::strlen(data)); }
    void decimal(std::int64_t value) {
        char digits[24];
        int n = 0;
        std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
        do {
            digits[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        if (value < 0)
            text("-", 1);
        while (n > 0)
            text(&digits[--n], 1);
    }
    void hex(std::uint64_t value) {
        static const char alphabet[] = "0123456789abcdef";
        char digits[16];
        int n = 0;
        do {
            digits[n++] = alphabet[value & 0xf];
            value >>= 4;
        } while (value > 0);
        text("0x", 2);
        while (n > 0)
            text(&digits[--n], 1);
    }
    void flush() {
        const char *data = buffer_;
        while (used_ > 0) {
            const ssize_t written = ::write(fd_, data, used_);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            data += written;
            used_ -= std::size_t(written);
        }
        used_ = 0;
    }

private:
    int fd_;
    char buffer_[1024];
    std::size_t used_ = 0;
};

// A file name made of numbers only, "<seconds>-<pid>-<tid><suffix>".
void reportName(char *out, std::size_t size, std::int64_t seconds, long tid, const char *suffix) {
    char digits[24];
    std::size_t at = 0;
    auto put = [&](const char *text, std::size_t length) {
        for (std::size_t i = 0; i < length && at + 1 < size; ++i)
            out[at++] = text[i];
    };
    auto number = [&](std::uint64_t value) {
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (n > 0)
            put(&digits[--n], 1);
    };
    number(std::uint64_t(seconds));
    put("-", 1);
    number(std::uint64_t(::getpid()));
    put("-", 1);
    number(std::uint64_t(tid));
    put(suffix, std::strlen(suffix));
    out[at] = '\0';
}

#if defined(__x86_64__)
struct RegisterName {
    const char *name;
    int index;
};
constexpr RegisterName registerNames[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
    {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
    {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL},
};

void writeRegisters(SignalWriter &out, const ucontext_t *context) {
    for (const RegisterName &reg : registerNames) {
        out.text("register ");
        out.text(reg.name);
        out.text(" ");
        out.hex(std::uint64_t(context->uc_mcontext.gregs[reg.index]));
        out.text("\n");
    }
}

// Copies `size` bytes at `address` of this process without touching them directly: an address that is
// not mapped, or not readable, fails instead of faulting inside the handler.
bool readMemory(std::uintptr_t address, void *into, std::size_t size) {
    iovec local{into, size};
    iovec remote{reinterpret_cast<void *>(address), size};
    return ::syscall(SYS_process_vm_readv, ::getpid(), &local, 1, &remote, 1, 0) == ssize_t(size);
}

// The return addresses of a chain of frame pointers, kept inside the stack above the fault's stack
// pointer, each frame read through readMemory, so that a broken chain ends the walk instead of
// faulting again.
int walkFramePointers(const ucontext_t *context, std::uintptr_t *frames, int capacity) {
    const std::uintptr_t low = std::uintptr_t(context->uc_mcontext.gregs[REG_RSP]);
    const std::uintptr_t high = low + 8 * 1024 * 1024;
    std::uintptr_t fp = std::uintptr_t(context->uc_mcontext.gregs[REG_RBP]);
    int count = 0;
    frames[count++] = std::uintptr_t(context->uc_mcontext.gregs[REG_RIP]);
    while (count < capacity && fp >= low && fp + 16 <= high && fp % sizeof(void *) == 0) {
        std::uintptr_t slot[2];
        if (!readMemory(fp, slot, sizeof slot))
            break;
        const std::uintptr_t next = slot[0];
        const std::uintptr_t returnAddress = slot[1];
        if (returnAddress == 0)
            break;
        frames[count++] = returnAddress;
        if (next <= fp)
            break;
        fp = next;
    }
    return count;
}
#else
void writeRegisters(SignalWriter &, const ucontext_t *) {}
int walkFramePointers(const ucontext_t *, std::uintptr_t *, int) { return 0; }
#endif

int unwind(ucontext_t *context, std::uintptr_t *frames, int capacity) {
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, reinterpret_cast<unw_context_t *>(context), UNW_INIT_SIGNAL_FRAME) != 0)
        return 0;
    int count = 0;
    do {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0)
            break;
        frames[count++] = std::uintptr_t(ip);
    } while (count < capacity && unw_step(&cursor) > 0);
    return count;
}

// The executable mappings, each as "map <line of /proc/self/maps>".
void writeMappings(SignalWriter &out) {
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    static char chunk[4096];
    static char line[4096];
    std::size_t lineLength = 0;
    bool truncated = false;
    auto finish = [&] {
        // "start-end perms ...": keep the mappings whose permissions include execute.
        const char *space = static_cast<const char *>(std::memchr(line, ' ', lineLength));
        if (!truncated && space && std::size_t(space - line) + 3 < lineLength && space[3] == 'x') {
            out.text("map ");
            out.text(line, lineLength);
            out.text("\n");
        }
        lineLength = 0;
        truncated = false;
    };
    for (;;) {
        const ssize_t got = ::read(maps, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] == '\n')
                finish();
            else if (lineLength < sizeof(line))
                line[lineLength++] = chunk[i];
            else
                truncated = true;
        }
    }
    if (lineLength > 0)
        finish();
    ::close(maps);
}

void writeReport(int signal, const siginfo_t *info, ucontext_t *context) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long tid = ::syscall(SYS_gettid);
    char partial[96];
    char finished[96];
    reportName(partial, sizeof(partial), now.tv_sec, tid, ".partial");
    reportName(finished, sizeof(finished), now.tv_sec, tid, ".report");
    const int fd = ::openat(state.folder, partial, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    {
        SignalWriter out(fd);
        out.text("Veltrane crash report 1\n");
        out.text(state.identity, state.identityLength);
        out.text("time ");
        out.decimal(now.tv_sec);
        out.text("\nsignal ");
        out.decimal(signal);
        out.text("\ncode ");
        out.decimal(info ? info->si_code : 0);
        out.text("\naddress ");
        out.hex(info ? std::uint64_t(reinterpret_cast<std::uintptr_t>(info->si_addr)) : 0);
        out.text("\nthread ");
        out.decimal(tid);
        char name[17] = {};
        if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0) {
            out.text("\nthread_name ");
            for (char *c = name; *c; ++c)
                if (*c == '\n')
                    *c = ' ';
            out.text(name);
        }
        out.text("\n");
        if (context) {
            writeRegisters(out, context);
            // On the disk before the stack is read: should the walk still end the process, the
            // header and registers remain.
            out.flush();
            static std::uintptr_t frames[maximumFrames];
            int count = unwind(context, frames, maximumFrames);
            if (count < 2)
                count = walkFramePointers(context, frames, maximumFrames);
            for (int i = 0; i < count; ++i) {
                out.text("frame ");
                out.hex(frames[i]);
                out.text("\n");
            }
        }
        writeMappings(out);
        out.text("end\n");
    }
    ::fsync(fd);
    ::close(fd);
    ::renameat(state.folder, partial, state.folder, finished);
}

void restore(int signal) {
    for (std::size_t i = 0; i < caughtSignals.size(); ++i) {
        if (caughtSignals[i] != signal)
            continue;
        struct sigaction previous = state.previous[i];
        // An ignored fault would run again for ever: let it end the process instead.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
            previous.sa_handler = SIG_DFL;
        ::sigaction(signal, &previous, nullptr);
    }
}

// Every caught signal back to the default action.
void restoreDefaults() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int caught : caughtSignals)
        ::sigaction(caught, &fallback, nullptr);
}

void handleSignal(int signal, siginfo_t *info, void *context) {
    const long tid = ::syscall(SYS_gettid);
    long idle = 0;
    if (!handlingThread.compare_exchange_strong(idle, tid)) {
        if (idle == tid) {
            // The report itself failed on this thread: waiting would wait on ourselves for ever.
            restoreDefaults();
            ::syscall(SYS_tgkill, ::getpid(), tid, signal);
            return;
        }
        // Another thread is writing its report; the process ends when it is done.
        for (;;) {
            timespec second{1, 0};
            ::nanosleep(&second, nullptr);
        }
    }
    const int savedErrno = errno;
    writeReport(signal, info, static_cast<ucontext_t *>(context));
    restore(signal);
    errno = savedErrno;
    // Pending until the handler returns; then the earlier handler (or the default action) takes it. A
    // fault also happens again when its instruction runs again.
    ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
}

void putIdentityLine(const char *key, const std::string &value) {
    std::string line = std::string(key) + " ";
    for (char c : value)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += "\n";
    const std::size_t room = sizeof(state.identity) - state.identityLength;
    if (line.size() > room)
        return;
    std::memcpy(state.identity + state.identityLength, line.data(), line.size());
    state.identityLength += line.size();
}

} // namespace

void CrashCapture::prepareThread() {
    thread_local bool prepared = false;
    if (prepared)
        return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        prepared = true; // the thread has one of its own already
        return;
    }
    void *memory = ::mmap(nullptr, alternateStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = alternateStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, alternateStackBytes);
        return;
    }
    prepared = true; // kept for the life of the thread: a signal may arrive at any time
}

void CrashCapture::start(const fs::path &folder, const CaptureIdentity &identity) {
    if (installed)
        return;
    createFolders(folder, 0700);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw fs::filesystem_error("open", folder, std::error_code(errno, std::generic_category()));
    ::fchmod(fd, 0700);
    state.folder = fd;
    state.identityLength = 0;
    putIdentityLine("app_identifier", identity.appIdentifier);
    putIdentityLine("app_version", identity.appVersion);
    putIdentityLine("app_build", identity.appBuild);

    // The unwinder's caches are not safe to fill inside a signal handler.
    unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
    prepareThread();
    handlingThread = 0;
    struct sigaction action {};
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // None of them interrupts a report being written; a fault while writing one ends the process with
    // its default action.
    sigemptyset(&action.sa_mask);
    for (const int caught : caughtSignals)
        sigaddset(&action.sa_mask, caught);
    for (std::size_t i = 0; i < caughtSignals.size(); ++i)
        ::sigaction(caughtSignals[i], &action, &state.previous[i]);
    installed = true;
}

void CrashCapture::stop() {
    if (!installed)
        return;
    for (std::size_t i = 0; i < caughtSignals.size(); ++i)
        ::sigaction(caughtSignals[i], &state.previous[i], nullptr);
    ::close(state.folder);
    state.folder = -1;
    installed = false;
}

bool CrashCapture::running() { return installed; }

} // namespace veltrane::crash
