#pragma once
// A bundle folder in the shape every Veltrane bundle has (the application and each scene):
//   <name>/Contents/Info.plist            CFBundleIdentifier, CFBundleExecutable, NSPrincipalClass
//   <name>/Contents/MacOS/<executable>
//   <name>/Contents/Resources/<name>.<extension>
//   <name>/Contents/PlugIns/              built-in scene bundles (the application only)
// A value: it holds the folder's path and the Info.plist read when it was opened. Nothing here checks a
// signature; callers that need trusted contents read them from a verified signature instead.

#include "platform/bundle/PropertyList.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

class Bundle {
public:
    // The bundle of the folder at `path`; absent when `path` is not a directory. A folder without a
    // readable Info.plist is still a bundle, one without identifier, executable or principal class.
    static std::optional<Bundle> open(const std::filesystem::path &path);

    // The bundle of `path` with an Info.plist the caller already read and trusts (for example from a
    // verified signature), so its keys cannot differ from what was verified.
    static Bundle withInfo(std::filesystem::path path, PropertyList info) { return Bundle(std::move(path), std::move(info)); }

    // The application's own bundle: the folder around Contents/MacOS/<program>, found from
    // /proc/self/exe. Absent when this program does not run from inside a bundle.
    static std::optional<Bundle> main();

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path contentsFolder() const { return path_ / "Contents"; }
    std::filesystem::path resourcesFolder() const { return contentsFolder() / "Resources"; }
    std::filesystem::path builtInPlugInsFolder() const { return contentsFolder() / "PlugIns"; }

    // Info.plist keys; absent when the key or the Info.plist is missing.
    std::optional<std::string> identifier() const { return infoString("CFBundleIdentifier"); }
    std::optional<std::string> executableName() const { return infoString("CFBundleExecutable"); }
    std::optional<std::string> principalClass() const { return infoString("NSPrincipalClass"); }
    std::optional<std::string> infoString(std::string_view key) const;
    const std::optional<PropertyList> &info() const { return info_; }

    // Contents/MacOS/<CFBundleExecutable>, when Info.plist names one that is a single file name.
    std::optional<std::filesystem::path> executablePath() const;

    // Contents/Resources/<name>.<extension> when it is a regular file (names compared exactly).
    std::optional<std::filesystem::path> resourcePath(std::string_view name, std::string_view extension) const;

    // The same paths relative to the bundle folder, as a signature names them; `name` and
    // `extension` must be single path components, else absent.
    static std::optional<std::string> relativeResourcePath(std::string_view name, std::string_view extension);
    static std::optional<std::string> relativeExecutablePath(std::string_view executableName);
    static constexpr std::string_view infoPlistPath = "Contents/Info.plist";

private:
    Bundle(std::filesystem::path path, std::optional<PropertyList> info)
        : path_(std::move(path)), info_(std::move(info)) {}

    std::filesystem::path path_;
    std::optional<PropertyList> info_;
};

} // namespace veltrane
