/*
 * Opens bundle folders and derives the paths inside them. main() locates the running program's
 * bundle and passes it to open(), which reads Info.plist once; later key lookups use that stored
 * copy. The static relative-path functions validate names and build the strings, and the member
 * functions put the bundle's folder in front of them.
 */
#include "platform/bundle/Bundle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

// One path component: not empty, not "." or "..", no slash or NUL.
bool isComponent(std::string_view name) {
    // Keeps a name inside its folder: "../x" fails on the slash, ".." by itself. A NUL would cut
    // the path short in C calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

std::optional<Bundle> Bundle::open(const fs::path &path) {
    struct stat info {};
    // stat() follows links, so a link to a folder opens as a bundle.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    std::optional<PropertyList> plist;
    try {
        plist = PropertyList::readFile(path / infoPlistPath);
    } catch (const PropertyListError &) {
        // A bundle without a usable Info.plist has no identifier; callers refuse it for that.
    }
    return Bundle(path, std::move(plist));
}

std::optional<Bundle> Bundle::main() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    // For /a/V/Contents/MacOS/prog this is /a/V/Contents/MacOS, the next parent is /a/V/Contents,
    // and /a/V is opened.
    const fs::path macOS = program.parent_path();
    const fs::path contents = macOS.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    return open(contents.parent_path());
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
    if (!info_)
        return std::nullopt;
    return info_->string(key);
}

std::optional<fs::path> Bundle::executablePath() const {
    const auto name = executableName();
    if (!name)
        return std::nullopt;
    const auto relative = relativeExecutablePath(*name);
    if (!relative)
        return std::nullopt;
    // Only the name has been checked; the file may not exist.
    return path_ / *relative;
}

std::optional<fs::path> Bundle::resourcePath(std::string_view name, std::string_view extension) const {
    const auto relative = relativeResourcePath(name, extension);
    if (!relative)
        return std::nullopt;
    const fs::path path = path_ / *relative;
    // Looked up on disk at each call, unlike the Info.plist keys.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return path;
}

std::optional<std::string> Bundle::relativeResourcePath(std::string_view name, std::string_view extension) {
    std::string file(name);
    if (!extension.empty())
        file.append(".").append(extension);
    // The empty name needs its own test, because with extension "png" it would become ".png", a
    // valid component.
    if (name.empty() || !isComponent(file) || extension.find('/') != std::string_view::npos)
        return std::nullopt;
    return "Contents/Resources/" + file;
}

std::optional<std::string> Bundle::relativeExecutablePath(std::string_view executableName) {
    if (!isComponent(executableName))
        return std::nullopt;
    return "Contents/MacOS/" + std::string(executableName);
}

} // namespace veltrane
