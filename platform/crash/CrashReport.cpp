/*
 * Turns the text of a crash report into a CrashReport, and a CrashReport into a fatal CrashEvent.
 * parseCrashReport cuts the text into lines and fills the report key by key; the strict number
 * helpers decide whether a value counts as readable. eventFromReport then joins the parsed report
 * with a context, for instance the one machineContext gathers from the running system. Strings are
 * made valid UTF-8 only in these last two steps, so a freshly parsed report may still hold other
 * bytes. No state is kept between calls.
 */
#include "platform/crash/CrashReport.hpp"

#include <charconv>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace veltrane::crash {

namespace {

// std::from_chars takes no "0x" prefix, so it is cut off first. The whole text must be digits:
// "0x1f" and "1f" both give 31, while "12g", "0x", a sign or a value beyond 64 bits gives nothing.
std::optional<std::uint64_t> hexNumber(std::string_view text) {
    if (text.starts_with("0x"))
        text.remove_prefix(2);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// `Int` decides the range and whether a minus sign is accepted: "-5" reads as std::int64_t but not
// as std::uint64_t. A number too large for `Int` is refused, not clamped, and so is anything left
// over after the digits.
template <typename Int>
std::optional<Int> decimalNumber(std::string_view text) {
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// "start-end perms offset dev inode   path"
std::optional<CrashReport::Mapping> parseMapping(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string range, perms, offset, device, inode;
    // The permissions, device and inode are read only to get past them to the path.
    if (!(in >> range >> perms >> offset >> device >> inode))
        return std::nullopt;
    const auto dash = range.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const auto start = hexNumber(std::string_view(range).substr(0, dash));
    const auto end = hexNumber(std::string_view(range).substr(dash + 1));
    const auto fileOffset = hexNumber(offset);
    // An end below its start would make the image size in eventFromReport wrap around. An equal
    // start and end passes, but such a mapping contains no address.
    if (!start || !end || !fileOffset || *end < *start)
        return std::nullopt;
    std::string path;
    // Takes the rest of the line, so a path with spaces stays whole; with nothing after the inode
    // the path remains empty.
    std::getline(in >> std::ws, path);
    return CrashReport::Mapping{*start, *end, *fileOffset, path};
}

// Draws each of the 32 hex digits separately, which gives 128 random bits without dashes.
std::string randomEventId() {
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string id(32, '0');
    for (char &c : id)
        c = "0123456789abcdef"[digit(device)];
    return id;
}

// A file that cannot be opened gives an empty string, because getline then leaves `line` as it
// was.
std::string firstLine(const char *file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A value of /etc/os-release with its quotes removed.
std::string osRelease(std::string_view key) {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // Requiring '=' right after the key keeps a search for "VERSION" from matching
        // "VERSION_ID=12". The size test comes first so that the index stays inside the line.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

std::string signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal " + std::to_string(signal);
    }
}

// Consumes `text` from the front, one line per pass. Keys it does not know are ignored, and a key
// that is missing leaves its field at the default; only the signal is required at the end.
std::optional<CrashReport> parseCrashReport(std::string_view text) {
    CrashReport report;
    bool first = true;
    bool ended = false;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos)
            return std::nullopt; // a report always ends its last line
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        // Nothing may follow "end", not even an empty line.
        if (ended)
            return std::nullopt;
        if (first) {
            if (line != "Veltrane crash report 1")
                return std::nullopt;
            first = false;
            continue;
        }
        // Tested before the search for a space, since a line without a space is otherwise refused.
        if (line == "end") {
            ended = true;
            continue;
        }
        // Only the first space separates, so a value may contain spaces itself, and "thread_name "
        // gives an empty name.
        const auto space = line.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        bool ok = true;
        // Writes the field only when the value could be read; otherwise it clears `ok`, and the
        // check after the key chain drops the whole report.
        auto set = [&ok](auto &field, auto parsed) {
            if (parsed)
                field = *parsed;
            else
                ok = false;
        };
        if (key == "app_identifier")
            report.appIdentifier = value;
        else if (key == "app_version")
            report.appVersion = value;
        else if (key == "app_build")
            report.appBuild = value;
        else if (key == "thread_name")
            report.threadName = value;
        else if (key == "time")
            set(report.time, decimalNumber<std::int64_t>(value));
        else if (key == "signal")
            set(report.signal, decimalNumber<int>(value));
        else if (key == "code")
            set(report.code, decimalNumber<int>(value));
        else if (key == "address")
            set(report.address, hexNumber(value));
        else if (key == "thread")
            set(report.thread, decimalNumber<std::uint64_t>(value));
        else if (key == "register") {
            // "rip 0x40" stores 0x40 under "rip". Without a gap there is no number, so the name is
            // cut only when `gap` is a real position. A repeated name keeps its last value.
            const auto gap = value.find(' ');
            const auto number = gap == std::string_view::npos ? std::nullopt : hexNumber(value.substr(gap + 1));
            if (number)
                report.registers[std::string(value.substr(0, gap))] = *number;
            else
                ok = false;
        } else if (key == "frame") {
            const auto address = hexNumber(value);
            if (address)
                report.frames.push_back(*address);
            else
                ok = false;
        } else if (key == "map") {
            // A mapping that cannot be read is skipped without clearing `ok`: losing one costs a
            // package name or an image, not the report.
            if (const auto mapping = parseMapping(value))
                report.mappings.push_back(*mapping);
        }
        if (!ok)
            return std::nullopt;
    }
    // 0 is the default of `signal`, so it also stands for a report that had no signal line.
    if (!ended || report.signal == 0)
        return std::nullopt;
    return report;
}

namespace {

// Text from a report or the machine (file names, firmware strings) is not always UTF-8; the event is.
void makeWellFormed(CrashContext &context) {
    // Rewrites strings in place, and only those directly inside a section; keys and numbers stay
    // untouched.
    for (auto &[section, values] : context)
        for (auto &[key, value] : values)
            if (value.is_string())
                value = json::wellFormedUtf8(value.get_ref<const std::string &>());
}

} // namespace

CrashContext machineContext(const CrashReport &report) {
    // Zeroed first, so that the fields read as empty strings if uname does not fill them.
    utsname system{};
    ::uname(&system);
    CrashContext context;
    context["os"] = {
        {"name", osRelease("NAME").empty() ? std::string(system.sysname) : osRelease("NAME")},
        {"version", osRelease("VERSION_ID")},
        {"build", std::string(system.release)},
        {"kernel_version", std::string(system.version)},
    };
    // The page count and page size are widened before they are multiplied: 1048576 pages of 4096
    // bytes are 4294967296 bytes, too many for 32 bits.
    context["device"] = {
        {"arch", std::string(system.machine)},
        {"model", firstLine("/sys/class/dmi/id/product_name")},
        {"family", firstLine("/sys/class/dmi/id/product_family")},
        {"memory_size", std::int64_t(::sysconf(_SC_PHYS_PAGES)) * std::int64_t(::sysconf(_SC_PAGESIZE))},
        {"processor_count", std::int64_t(::sysconf(_SC_NPROCESSORS_ONLN))},
    };
    // Taken from the report and not from the running program, which may have been updated since
    // the crash.
    context["app"] = {
        {"app_identifier", report.appIdentifier},
        {"app_version", report.appVersion},
        {"app_build", report.appBuild},
        {"app_name", "Veltrane"},
    };
    makeWellFormed(context);
    return context;
}

// Works on a copy, so the caller's report keeps its original bytes. The event id is drawn anew on
// each call: converting the same report twice gives two different events.
CrashEvent eventFromReport(const CrashReport &written, CrashContext context) {
    CrashReport report = written;
    report.threadName = json::wellFormedUtf8(report.threadName);
    for (CrashReport::Mapping &mapping : report.mappings)
        mapping.path = json::wellFormedUtf8(mapping.path);
    makeWellFormed(context);
    StackTrace trace;
    trace.registers = report.registers;
    // A mapping's end is exclusive: 0x2000 belongs to 0x2000-0x3000 and not to 0x1000-0x2000. The
    // search does not stop at a match, so of overlapping mappings the last one names the package.
    for (const std::uint64_t address : report.frames) {
        StackFrame frame;
        frame.instructionAddress = address;
        for (const CrashReport::Mapping &mapping : report.mappings)
            if (address >= mapping.start && address < mapping.end && !mapping.path.empty())
                frame.package = mapping.path;
        trace.frames.push_back(std::move(frame));
    }

    CrashEvent event;
    event.eventId = randomEventId();
    event.timestamp = report.time;
    event.level = CrashLevel::fatal;
    CrashException exception;
    exception.type = signalName(report.signal);
    exception.value = "Fatal signal " + signalName(report.signal) + " (code " + std::to_string(report.code) + ")";
    exception.threadId = report.thread;
    // "0x", at most 16 digits and the terminator need 19 characters.
    char address[24];
    std::snprintf(address, sizeof(address), "0x%llx", static_cast<unsigned long long>(report.address));
    exception.mechanism = Mechanism{"signal", false,
                                    Json{{"signal", report.signal}, {"code", report.code}, {"address", address}},
                                    std::nullopt, std::nullopt};
    // Copied here because the thread below needs the same trace; only that last use may move it.
    exception.stackTrace = trace;
    event.exceptions.push_back(std::move(exception));
    CrashThread thread;
    thread.id = report.thread;
    thread.crashed = true;
    if (!report.threadName.empty())
        thread.name = report.threadName;
    thread.stackTrace = std::move(trace);
    event.threads.push_back(std::move(thread));
    // The leading slash leaves out anonymous mappings and bracketed names such as [vdso]. A
    // mapping 0x1000-0x3000 becomes an image of size 0x2000.
    for (const CrashReport::Mapping &mapping : report.mappings)
        if (mapping.path.starts_with('/'))
            event.debugImages.push_back({mapping.path, mapping.start, mapping.end - mapping.start, mapping.offset});
    event.context = std::move(context);
    return event;
}

} // namespace veltrane::crash
