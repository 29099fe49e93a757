#pragma once
// The event record the crash client sends: one crash, with what the service needs to group and
// symbolicate it. Every field that personal or environmental detail could reach is optional, so an event
// filter can clear it. toJson() writes the record as the service receives it (absent fields left out).

#include "base/StrictJson.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::crash {

using json::Json;

// Ordered from least to most severe.
enum class CrashLevel { debug, info, warning, error, fatal };

struct StackFrame {
    std::optional<std::uint64_t> instructionAddress;
    std::optional<std::string> function;
    std::optional<std::string> fileName;
    std::optional<std::string> package; // the code file the address lies in
    std::optional<std::string> module;
    std::optional<Json> variables;
    std::vector<std::string> linesBefore;
    std::optional<std::string> failingLine;
    std::vector<std::string> linesAfter;
};

struct StackTrace {
    std::vector<StackFrame> frames; // innermost first
    std::map<std::string, std::uint64_t> registers;
};

struct Mechanism {
    std::string type;
    std::optional<bool> handled;
    std::optional<Json> data;
    std::optional<std::string> description;
    std::optional<std::string> helpLink;
};

struct CrashException {
    std::string type;
    std::optional<std::string> value;
    std::optional<std::string> module;
    std::optional<Mechanism> mechanism;
    std::optional<std::uint64_t> threadId;
    std::optional<StackTrace> stackTrace;
};

struct CrashThread {
    std::uint64_t id = 0;
    std::optional<std::string> name;
    bool crashed = false;
    std::optional<StackTrace> stackTrace;
};

struct DebugImage {
    std::optional<std::string> codeFile;
    std::uint64_t imageAddress = 0;
    std::uint64_t imageSize = 0;
    std::uint64_t fileOffset = 0;
};

// Sections ("os", "device", "app", …), each a dictionary of keys to values.
using CrashContext = std::map<std::string, std::map<std::string, Json>>;

struct CrashEvent {
    std::string eventId; // 32 lower-case hex digits
    std::int64_t timestamp = 0; // seconds since 1970
    CrashLevel level = CrashLevel::error;
    std::string platform = "native";
    std::vector<CrashException> exceptions;
    std::vector<CrashThread> threads;
    std::optional<StackTrace> stackTrace;
    std::vector<DebugImage> debugImages;
    std::optional<CrashContext> context;

    std::optional<Json> user;
    std::optional<Json> request;
    std::optional<Json> breadcrumbs;
    std::optional<Json> extra;
    std::optional<std::map<std::string, std::string>> tags;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<std::string> serverName;
    std::optional<std::string> logger;
    std::optional<std::string> transaction;
    std::optional<std::vector<std::string>> fingerprint;
    std::optional<std::map<std::string, std::string>> modules;

    Json toJson() const;
};

const char *toString(CrashLevel level);

} // namespace veltrane::crash
