#pragma once
// A property list read from an XML or binary Info.plist (libplist). Only a dictionary at the top counts;
// values are read by key. Bundles come from outside, so the input is checked before libplist sees it: at
// most 64 KiB, containers nested at most `maximumDepth` deep, and for a binary list a trailer whose offset
// table lies inside the data, whose object offsets and references are in range, and whose object graph is
// walked (with a bound on the work) before parsing. libplist trusts the trailer and recurses per level.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrane {

// The bytes are not a property list with a dictionary at the top, or the file cannot be read.
class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PropertyList {
public:
    // Largest property list accepted, in bytes. An Info.plist is a few hundred bytes.
    static constexpr std::size_t maximumSize = 64 * 1024;
    // Deepest nesting of arrays and dictionaries accepted (the top dictionary is depth 1).
    static constexpr int maximumDepth = 32;

    // Throws PropertyListError.
    static PropertyList fromBytes(std::string_view bytes);
    // Opens without blocking: a named pipe or device at `path` is refused, never waited on.
    static PropertyList readFile(const std::filesystem::path &path);

    // The string under `key` of the top dictionary; absent when missing or not a string.
    std::optional<std::string> string(std::string_view key) const;
    // Whether the top dictionary has `key`, whatever its value.
    bool contains(std::string_view key) const;

private:
    struct Node;
    explicit PropertyList(std::shared_ptr<Node> root) : root_(std::move(root)) {}
    std::shared_ptr<Node> root_;   // copies share the parsed, read-only tree
};

} // namespace veltrane
