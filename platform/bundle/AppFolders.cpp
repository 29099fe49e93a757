/*
 * Works out the application's per-user folders from the environment and prepares the private ones
 * on disk. The public path functions join an XDG base, or its fallback under the home folder, with
 * the bundle identifier. Private folders pass through preparedPrivateFolder(), which tries to
 * create them and then judges the result, so a folder that was already there meets the same test
 * as a new one.
 */
#include "platform/bundle/AppFolders.hpp"

#include "base/BeachFailure.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

fs::path homeFolder() {
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    // With HOME unset or empty, the user database decides.
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// An XDG variable counts only when it holds an absolute path.
fs::path xdgFolder(const char *variable, const fs::path &fallback) {
    if (const char *value = std::getenv(variable); value && *value == '/')
        return value;
    return homeFolder() / fallback;
}

bool isPrivateFolder(const fs::path &path) {
    // lstat() does not follow a symbolic link, so a link to a suitable folder is refused.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return false;
    // The mask includes the setuid, setgid and sticky bits, so 01700 is refused just like 0750.
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 07777) == 0700;
}

} // namespace

fs::path appSupportFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share") / bundleIdentifier; }
fs::path cachesFolder() { return xdgFolder("XDG_CACHE_HOME", ".cache") / bundleIdentifier; }
fs::path preferencesFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config") / bundleIdentifier; }

void createFolders(const fs::path &path, unsigned mode) {
    fs::path current;
    // Goes down one component at a time: "/a/b" tries "/", "/a", then "/a/b". Whatever already
    // exists is passed over with its mode unchanged.
    for (const auto &part : path) {
        current /= part;
        if (mkdir(current.c_str(), mode) == 0) {
            // mkdir() reduces the mode by the umask; chmod() does not.
            if (chmod(current.c_str(), mode) != 0)
                throw fs::filesystem_error("chmod", current, std::error_code(errno, std::generic_category()));
        } else if (errno != EEXIST) {
            throw fs::filesystem_error("mkdir", current, std::error_code(errno, std::generic_category()));
        }
    }
}

namespace {

// Creates (0700) or checks `folder`.
fs::path preparedPrivateFolder(const fs::path &folder) {
    try {
        createFolders(folder.parent_path(), 0700);
        if (mkdir(folder.c_str(), 0700) == 0)
            chmod(folder.c_str(), 0700);
    } catch (const fs::filesystem_error &) {
        // Reported below as a folder that is not ours.
    }
    // Errors from the steps above are not reported by themselves; this check alone decides.
    if (!isPrivateFolder(folder))
        throw BeachFailure("Veltrane couldn’t prepare its private temporary folder.");
    return folder;
}

} // namespace

fs::path privateTemporaryFolder() {
    fs::path base;
    // The runtime folder must itself be private, otherwise the caches folder is used.
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' && isPrivateFolder(runtime))
        base = runtime;
    return preparedPrivateFolder(base.empty() ? cachesFolder() / "tmp" : base / bundleIdentifier);
}

fs::path privateWorkFolder() { return preparedPrivateFolder(cachesFolder() / "tmp"); }

} // namespace veltrane
