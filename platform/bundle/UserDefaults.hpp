#pragma once
// The user-defaults store: small typed values under string keys (for example the crash-report switch
// "Veltrane.SendCrashReports"), kept as one JSON object in preferencesFolder() + "defaults.json".
//
// Values keep their JSON type: a stored false reads back as a Boolean false, and a stored string never
// reads as a Boolean (nor a Boolean as a string). Nothing is cached: every read opens the file, so any
// number of UserDefaults values on the same file agree, and reads may run on any thread. Writes replace
// the file atomically and run on the main thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}
    // The application's store, in preferencesFolder().
    static UserDefaults standard();

    const std::filesystem::path &file() const { return file_; }

    // The value under `key` when one of that type is stored; nothing when the key is absent, holds
    // another type, or the file is missing or not a JSON object.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;

    // Store or remove one value, keeping the others. Creates the folder when needed. A file that is not
    // a JSON object is replaced. Throws std::filesystem::filesystem_error, or json::JsonError for a key or
    // string that is not UTF-8.
    void setBoolean(std::string_view key, bool value) const;
    void setString(std::string_view key, std::string_view value) const;
    void remove(std::string_view key) const;

private:
    std::filesystem::path file_;
};

} // namespace veltrane
