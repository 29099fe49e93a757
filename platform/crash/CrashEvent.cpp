/*
 * Turns one crash event into the JSON body that CrashClient posts, after the event filter has had
 * its say. CrashEvent::toJson() builds the tree from the top down and hands every stack trace,
 * whether of an exception, a thread or the event itself, to one shared helper. Optional fields
 * pass through put(), so what a filter cleared leaves no key behind. Nothing here keeps state or
 * changes the event.
 */
#include "platform/crash/CrashEvent.hpp"

#include <cstdio>

namespace veltrane::crash {

namespace {

// Addresses travel as hex strings, so 4096 becomes "0x1000". The longest result, "0x" with 16
// digits and the terminator, takes 19 of the 24 bytes.
std::string hexAddress(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Tests presence, not content: an empty optional adds no key, while one holding an empty string or
// map is still written.
template <typename T>
void put(Json &object, const char *key, const std::optional<T> &value) {
    if (value)
        object[key] = *value;
}

Json toJson(const StackTrace &trace) {
    Json frames = Json::array();
    for (const StackFrame &frame : trace.frames) {
        Json f = Json::object();
        if (frame.instructionAddress)
            f["instruction_addr"] = hexAddress(*frame.instructionAddress);
        put(f, "function", frame.function);
        put(f, "filename", frame.fileName);
        put(f, "package", frame.package);
        put(f, "module", frame.module);
        put(f, "vars", frame.variables);
        // The context lines are plain vectors with no absent state, so emptiness stands for
        // absence and the key is left out.
        if (!frame.linesBefore.empty())
            f["pre_context"] = frame.linesBefore;
        put(f, "context_line", frame.failingLine);
        if (!frame.linesAfter.empty())
            f["post_context"] = frame.linesAfter;
        frames.push_back(std::move(f));
    }
    Json out{{"frames", std::move(frames)}};
    // Registers appear only when some were captured; frames are written even as an empty array.
    if (!trace.registers.empty()) {
        Json registers = Json::object();
        for (const auto &[name, value] : trace.registers)
            registers[name] = hexAddress(value);
        out["registers"] = std::move(registers);
    }
    return out;
}

} // namespace

const char *toString(CrashLevel level) {
    switch (level) {
    case CrashLevel::debug: return "debug";
    case CrashLevel::info: return "info";
    case CrashLevel::warning: return "warning";
    case CrashLevel::error: return "error";
    case CrashLevel::fatal: return "fatal";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can still
    // warn when a new level lacks its string.
    return "error";
}

// CrashClient calls this inside the try block that deletes the report on a JsonError, so an error
// of that type thrown here costs the report.
Json CrashEvent::toJson() const {
    Json out{{"event_id", eventId}, {"timestamp", timestamp}, {"level", toString(level)}, {"platform", platform}};
    Json values = Json::array();
    for (const CrashException &exception : exceptions) {
        Json e{{"type", exception.type}};
        put(e, "value", exception.value);
        put(e, "module", exception.module);
        if (exception.threadId)
            e["thread_id"] = *exception.threadId;
        if (exception.mechanism) {
            Json m{{"type", exception.mechanism->type}};
            put(m, "handled", exception.mechanism->handled);
            put(m, "data", exception.mechanism->data);
            put(m, "description", exception.mechanism->description);
            put(m, "help_link", exception.mechanism->helpLink);
            e["mechanism"] = std::move(m);
        }
        // The crash:: qualifier is needed because the member toJson() hides the free function of
        // the same name in this scope.
        if (exception.stackTrace)
            e["stacktrace"] = crash::toJson(*exception.stackTrace);
        values.push_back(std::move(e));
    }
    // Written even without exceptions, as an empty "values" array; threads and images likewise
    // keep their keys.
    out["exception"] = Json{{"values", std::move(values)}};
    Json threadValues = Json::array();
    for (const CrashThread &thread : threads) {
        Json t{{"id", thread.id}, {"crashed", thread.crashed}};
        put(t, "name", thread.name);
        if (thread.stackTrace)
            t["stacktrace"] = crash::toJson(*thread.stackTrace);
        threadValues.push_back(std::move(t));
    }
    out["threads"] = Json{{"values", std::move(threadValues)}};
    if (stackTrace)
        out["stacktrace"] = crash::toJson(*stackTrace);
    Json images = Json::array();
    for (const DebugImage &image : debugImages) {
        // Only the address becomes a hex string; size and offset stay numbers.
        Json i{{"type", "elf"}, {"image_addr", hexAddress(image.imageAddress)}, {"image_size", image.imageSize},
               {"file_offset", image.fileOffset}};
        put(i, "code_file", image.codeFile);
        images.push_back(std::move(i));
    }
    out["debug_meta"] = Json{{"images", std::move(images)}};
    // An absent context writes no key, but a section without keys still yields an empty object.
    if (context) {
        Json sections = Json::object();
        for (const auto &[section, keys] : *context) {
            Json s = Json::object();
            for (const auto &[key, value] : keys)
                s[key] = value;
            sections[section] = std::move(s);
        }
        out["contexts"] = std::move(sections);
    }
    put(out, "user", user);
    put(out, "request", request);
    put(out, "breadcrumbs", breadcrumbs);
    put(out, "extra", extra);
    put(out, "tags", tags);
    put(out, "message", message);
    put(out, "error", error);
    put(out, "server_name", serverName);
    put(out, "logger", logger);
    put(out, "transaction", transaction);
    put(out, "fingerprint", fingerprint);
    put(out, "modules", modules);
    return out;
}

} // namespace veltrane::crash
