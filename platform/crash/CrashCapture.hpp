#pragma once
// Writes a crash report when the process dies of a fault: SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT.
// The handler runs on an alternate stack (so a stack overflow is caught too), does only
// async-signal-safe work and then re-raises the signal with the handler that was there before, so the
// process still dies of it (and dumps core where the system asks for that).
//
// A report is a new 0600 file in the report folder (made 0700 and opened when capture starts), first
// written as "<name>.partial" and renamed to "<name>.report" once whole, so a reader never sees half a
// report. It holds the signal, its code and fault address, the crashing thread, the registers, at most
// 128 return addresses (innermost first) and the executable mappings of /proc/self/maps; never memory
// contents, the environment or the command line. The format is CrashReport's.
//
// Process-wide: one capture at a time. Main thread for start/stop; the handler may run on any thread.

#include <filesystem>
#include <string>

namespace veltrane::crash {

struct CaptureIdentity {
    std::string appIdentifier; // written into each report, so it names the build that crashed
    std::string appVersion;
    std::string appBuild;
};

class CrashCapture {
public:
    // Creates `folder` (0700) when missing, opens it and installs the handlers; the earlier handlers are
    // kept for stop() and for the re-raise. Throws std::filesystem::filesystem_error when the folder
    // cannot be had. Starting while started does nothing.
    static void start(const std::filesystem::path &folder, const CaptureIdentity &identity);
    // Puts back the handlers found by start() and closes the folder. Nothing while stopped.
    static void stop();
    static bool running();

    // Makes the calling thread's alternate signal stack (start() does it for its own thread); a thread
    // without one gets no report of a stack overflow, but still of every other fault.
    static void prepareThread();
};

} // namespace veltrane::crash
