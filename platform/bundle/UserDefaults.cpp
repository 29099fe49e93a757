/*
 * Keeps typed settings in one JSON file, which both the getters and the setters read afresh
 * through readValues. A getter copies out the value if its type fits; a setter goes through
 * update, which reads the whole object, changes one key and writes everything back.
 */
#include "platform/bundle/UserDefaults.hpp"

#include "base/StrictJson.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/AtomicFile.hpp"

namespace veltrane {
namespace fs = std::filesystem;
namespace {

// The stored object; empty when the file is missing, unreadable or not a JSON object.
json::Json readValues(const fs::path &file) {
    try {
        json::Json values = json::parse(readWholeFile(file));
        if (values.is_object())
            return values;
    } catch (const fs::filesystem_error &) {
        // no file yet, or unreadable: no values
    } catch (const json::JsonError &) {
        // damaged by hand: no values; the next write replaces it
    }
    return json::Json::object();
}

// The result points into `values`, so the caller must keep that object alive while using it.
const json::Json *find(const json::Json &values, std::string_view key) {
    const auto found = values.find(key);
    return found == values.end() ? nullptr : &*found;
}

// Two overlapping updates would start from the same old object, and the later write would drop the
// earlier change; that is why writes stay on one thread.
template <typename Change> void update(const fs::path &file, Change change) {
    json::Json values = readValues(file);
    change(values);
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    // The text is built before the file is touched, so a value that cannot be dumped throws with
    // the old file still in place.
    writeFileAtomically(file, json::dump(values));
}

} // namespace

UserDefaults UserDefaults::standard() { return UserDefaults(preferencesFolder() / "defaults.json"); }

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    const json::Json values = readValues(file_);
    if (const json::Json *value = find(values, key); value && value->is_boolean())
        return value->get<bool>();
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    const json::Json values = readValues(file_);
    if (const json::Json *value = find(values, key); value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

void UserDefaults::setBoolean(std::string_view key, bool value) const {
    update(file_, [&](json::Json &values) { values[std::string(key)] = value; });
}

void UserDefaults::setString(std::string_view key, std::string_view value) const {
    update(file_, [&](json::Json &values) { values[std::string(key)] = std::string(value); });
}

void UserDefaults::remove(std::string_view key) const {
    update(file_, [&](json::Json &values) { values.erase(std::string(key)); });
}

} // namespace veltrane
