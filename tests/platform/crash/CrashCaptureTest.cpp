/*
 * Crashes forked children in several ways and checks the one report each leaves behind, then
 * checks that stopping restores earlier handlers and that the parser refuses damaged text. A child
 * starts the capture and calls a crashing function; the parent waits for it, checks which signal
 * ended it, and parses the file it wrote. Parent and child share the program image, so addresses
 * in the report can be looked up in the parent with dladdr. Forking also keeps the handlers and
 * the crash itself out of the test process.
 */
#include "platform/crash/CrashCapture.hpp"
#include "platform/crash/CrashReport.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace veltrane;
using namespace veltrane::crash;
namespace support = veltrane::testing;

// The crashing functions are exported (the test program is linked with its symbols visible), so dladdr
// can name the function each reported frame lies in.
extern "C" {
// Volatile keeps the compiler from knowing the values. With plain constants it could fold or drop
// the division by zero, or reason about a recursion that never ends.
volatile int crashTestZero = 0;
volatile int crashTestOne = 1;
volatile int crashTestKeepGoing = 1;

// Kept out of line so that the function has a frame of its own; inlined into its caller, it could
// not be found by name in the report.
__attribute__((noinline)) void crashTestNullDereference() {
    volatile int *pointer = nullptr;
    *pointer = 1;
}

__attribute__((noinline)) void crashTestAbort() { std::abort(); }

__attribute__((noinline)) int crashTestStackOverflow(int depth) {
    // Each call takes at least 4 KiB of stack, so an 8 MiB stack is used up after about two
    // thousand calls. Volatile stops the compiler from dropping the array.
    volatile char pad[4096];
    pad[depth % 4096] = char(depth);
    const int deeper = crashTestKeepGoing ? crashTestStackOverflow(depth + 1) : 0;
    return deeper + pad[0]; // use after the call: no tail call
}

// Not checked by the undefined-behaviour sanitizer, which would report the division instead of letting it trap.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void crashTestDivideByZero() {
    volatile int quotient = crashTestOne / crashTestZero;
    (void)quotient;
}
}

namespace {

// An illegal instruction in code the unwinder knows nothing of, with the frame pointer on an unmapped
// page just above the stack pointer: the unwinder gives up and the frame-pointer walk meets that page.
// Runs on a thread whose stack sits right below the unmapped page.
void illegalInstructionWithABrokenFramePointer() {
    const long page = sysconf(_SC_PAGESIZE);
    constexpr std::size_t stackBytes = 256 * 1024;
    // One page more than the stack is mapped and then given back, so the stack ends exactly where
    // that page began.
    char *region = static_cast<char *>(
        mmap(nullptr, stackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    munmap(region + stackBytes, page);
    auto *code = static_cast<unsigned char *>(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    code[0] = 0x0f; // ud2
    code[1] = 0x0b;
    // The two bytes have to be written before this, as the page can no longer be written once it
    // is executable.
    mprotect(code, page, PROT_READ | PROT_EXEC);
    // Static because the thread function must be a lambda without captures to convert to the plain
    // function pointer pthread_create takes; it can still read statics.
    static void *jumpTo;
    static char *badFrame;
    jumpTo = code;
    // Lies 64 bytes beyond the top of the thread's stack, inside the page given back above.
    badFrame = region + stackBytes + 64;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, region, stackBytes);
    pthread_t thread;
    pthread_create(
        &thread, &attributes,
        [](void *) -> void * {
#if defined(__x86_64__)
            // Both values are in registers before rbp changes, since operands addressed through
            // rbp could not be read afterwards. A jump is used and not a call, so no return
            // address is pushed for the unwinder to find.
            asm volatile("mov %0, %%rbp\n\tjmp *%1" : : "a"(badFrame), "c"(jumpTo) : "memory");
#endif
            return nullptr;
        },
        nullptr);
    // The signal ends the whole process, so the join returns only if the thread did not crash. The
    // child then exits normally and the parent reports that.
    pthread_join(thread, nullptr);
}

} // namespace

namespace {

struct CrashRow {
    const char *name;
    void (*crash)();
    int signal;
    const char *function; // a frame must lie in it; null: the first frame is the faulting address
    // Decides whether the reported thread id must equal the child's process id or must differ from
    // it.
    bool mainThread = true;
};

// Waits at most 30 s for `child` to end; kills it when it does not. Returns its status.
int endOf(pid_t child) {
    int status = 0;
    // Polls 3,000 times with 10 ms between, instead of blocking, so a handler that deadlocks
    // cannot hang the test run.
    for (int waited = 0; waited < 3'000; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child)
            return status;
        usleep(10'000);
    }
    kill(child, SIGKILL);
    // Collects the killed child so that no zombie stays. The status now says SIGKILL, so the
    // caller's check of the signal fails as well.
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the crashing child hung";
    return status;
}

std::vector<fs::path> filesIn(const fs::path &folder) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    return files;
}

// The name of the function `address` lies in (a return address is looked up one byte back).
std::string functionAt(std::uint64_t address, bool returnAddress) {
    Dl_info info{};
    // A return address points after the call. When the call is the last instruction of its
    // function, as can happen before std::abort(), that address already belongs to the next
    // function; one byte back is still inside the call.
    if (dladdr(reinterpret_cast<void *>(address - (returnAddress ? 1 : 0)), &info) == 0 || !info.dli_sname)
        return {};
    return info.dli_sname;
}

} // namespace

TEST(CrashCapture, WritesOneWholeReportForEachFatalSignal) {
    const CrashRow rows[] = {
        {"null dereference", crashTestNullDereference, SIGSEGV, "crashTestNullDereference"},
        {"abort", crashTestAbort, SIGABRT, "crashTestAbort"},
        {"stack overflow", [] { crashTestStackOverflow(0); }, SIGSEGV, "crashTestStackOverflow"},
        {"division by zero", crashTestDivideByZero, SIGFPE, "crashTestDivideByZero"},
        {"null dereference on a thread without an alternate stack",
         [] { std::thread(crashTestNullDereference).join(); }, SIGSEGV, "crashTestNullDereference", false},
        {"illegal instruction with a broken frame pointer", illegalInstructionWithABrokenFramePointer, SIGILL,
         nullptr, false},
    };
    const fs::path program = fs::read_symlink("/proc/self/exe");
    for (const CrashRow &row : rows) {
        SCOPED_TRACE(row.name);
        support::TemporaryFolder home;
        const fs::path folder = home.path() / "Caches" / "CrashReports";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Keeps the deliberate crashes from leaving core files behind.
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            // Neither `Caches` nor `CrashReports` exists yet, so start() has to create both.
            CrashCapture::start(folder, {"app.veltrane.Veltrane", "1.2", "45"});
            row.crash();
            // Reached only if the crash did not happen. _exit skips the exit handlers and buffered
            // output inherited from the parent, and the parent then fails the row because no
            // signal ended the child.
            _exit(0);
        }
        const int status = endOf(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child must still die of its signal";
        EXPECT_EQ(WTERMSIG(status), row.signal);

        struct stat folderStat {};
        ASSERT_EQ(stat(folder.c_str(), &folderStat), 0);
        EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
        const auto files = filesIn(folder);
        // Exactly one entry, so no half-written file may stay next to the report.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].extension(), ".report");
        struct stat fileStat {};
        ASSERT_EQ(stat(files[0].c_str(), &fileStat), 0);
        EXPECT_EQ(fileStat.st_mode & 0777, 0600u);

        const auto report = parseCrashReport(support::readFile(files[0]));
        ASSERT_TRUE(report) << support::readFile(files[0]);
        EXPECT_EQ(report->signal, row.signal);
        EXPECT_EQ(report->appVersion, "1.2");
        EXPECT_EQ(report->appBuild, "45");
        if (row.mainThread) {
            EXPECT_EQ(report->thread, std::uint64_t(child)) << "the main thread's id is the process id";
        } else {
            EXPECT_NE(report->thread, std::uint64_t(child)) << "the crashing thread, not the main one";
        }
        EXPECT_TRUE(report->registers.contains("rip"));
        EXPECT_TRUE(report->registers.contains("rsp"));
        ASSERT_FALSE(report->frames.empty());
        // The stack overflow row goes far deeper than this, so the list has to be cut.
        EXPECT_LE(report->frames.size(), 128u);
        if (row.function) {
            // Frame 0 is the faulting address itself and is looked up unchanged; later frames are
            // return addresses.
            bool throughFunction = false;
            for (std::size_t i = 0; i < report->frames.size(); ++i)
                throughFunction = throughFunction || functionAt(report->frames[i], i > 0) == row.function;
            EXPECT_TRUE(throughFunction);
        } else {
            // Unwinding gets nowhere in this row, but the report must still hold the faulting
            // instruction.
            EXPECT_EQ(report->frames.front(), report->registers.at("rip"));
        }
        bool programMapped = false;
        for (const auto &mapping : report->mappings)
            programMapped = programMapped || mapping.path == program.string();
        EXPECT_TRUE(programMapped);
        const std::string text = support::readFile(files[0]);
        EXPECT_EQ(text.find("PATH="), std::string::npos) << "no environment in a report";
    }
}

TEST(CrashCapture, StopPutsBackTheEarlierHandlers) {
    struct sigaction mine {};
    // Does nothing; it serves as an address that can be recognised when the handler is read back.
    mine.sa_handler = [](int) {};
    sigemptyset(&mine.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, &mine, &before), 0);
    support::TemporaryFolder home;
    CrashCapture::start(home.path() / "CrashReports", {});
    struct sigaction during {};
    sigaction(SIGBUS, nullptr, &during);
    EXPECT_NE(during.sa_handler, mine.sa_handler);
    CrashCapture::stop();
    struct sigaction after {};
    sigaction(SIGBUS, nullptr, &after);
    EXPECT_EQ(after.sa_handler, mine.sa_handler);
    // Puts back what was there before this test, so later tests do not inherit the empty handler.
    sigaction(SIGBUS, &before, nullptr);
}

TEST(CrashReport, RefusesReportsThatAreNotWhole) {
    const std::string whole = "Veltrane crash report 1\napp_version 1.2\ntime 5\nsignal 11\ncode 1\naddress 0x0\n"
                              "thread 9\nregister rip 0x10\nframe 0x10\n"
                              "map 00400000-00452000 r-xp 00000000 08:02 173521 /opt/Vel trane/bin\nend\n";
    const auto report = parseCrashReport(whole);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->mappings.size(), 1u);
    EXPECT_EQ(report->mappings[0].path, "/opt/Vel trane/bin") << "a path keeps its spaces";
    EXPECT_EQ(report->mappings[0].end, 0x452000u);

    // The first two cuts are measured from the end: the last four characters are "end" and its
    // newline, the last one is the newline alone. Both must be refused, since a report is whole
    // only with its complete closing line.
    const struct {
        const char *reason;
        std::string text;
    } bad[] = {
        {"cut before its end", whole.substr(0, whole.size() - 4)},
        {"last line without its newline", whole.substr(0, whole.size() - 1)},
        {"something after the end", whole + "frame 0x1\n"},
        {"another format", "crash\n" + whole.substr(whole.find('\n') + 1)},
        {"a frame that is no number", "Veltrane crash report 1\nsignal 11\nframe zz\nend\n"},
        {"no signal", "Veltrane crash report 1\nthread 9\nend\n"},
    };
    for (const auto &row : bad) {
        SCOPED_TRACE(row.reason);
        EXPECT_FALSE(parseCrashReport(row.text));
    }
}
