#include "platform/gpu/ShaderCacheSeed.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::gpu {

namespace fs = std::filesystem;

namespace {

// Mesa's variables that choose where and how its shader cache lives (Mesa 22.3, util/disk_cache*.c,
// util/fossilize_db.c). When the user set any of them, the user's choice stands.
constexpr const char *userChoices[] = {
    "MESA_SHADER_CACHE_DISABLE",   "MESA_GLSL_CACHE_DISABLE",           "MESA_SHADER_CACHE_DIR",
    "MESA_GLSL_CACHE_DIR",         "MESA_DISK_CACHE_SINGLE_FILE",       "MESA_DISK_CACHE_DATABASE",
    "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST",
};

// Mesa's single-file cache keeps its folders under this name inside MESA_SHADER_CACHE_DIR.
constexpr const char *singleFileFolder = "mesa_shader_cache_sf";

bool isRegularFile(const fs::path &path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// The 16 bytes a Fossilize database file starts with, or "" when it cannot be read. Opened as any file of
// a bundle is: never blocking, never through a link, only a regular file.
std::string headerOf(const fs::path &path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return {};
    std::string header(16, '\0');
    struct stat status {};
    const bool read = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                      ::pread(file, header.data(), header.size(), 0) == ssize_t(header.size());
    ::close(file);
    return read ? header : std::string();
}

// Whether Mesa takes the seed's database and index as Fossilize files: each starts with the magic
// "\x81FOSSILIZEDB\0\0\0" and a format version Mesa 22.3 reads (5 or 6), both the same. Mesa 22.3 ends
// the process (SIGSEGV at the first draw) when it refuses the header of a read-only database's index, so
// such a seed is never linked; a damaged entry after a good header is only a cache miss.
bool hasFossilizeHeaders(const fs::path &database, const fs::path &index) {
    static const std::string magic("\x81" "FOSSILIZEDB\0\0\0", 15);
    const std::string header = headerOf(index);
    if (header.size() != 16 || header.compare(0, 15, magic) != 0 || headerOf(database) != header)
        return false;
    return header[15] == 5 || header[15] == 6;
}

// Creates `path` and its missing parents, each new folder 0700 (Mesa makes its own folders so).
void createPrivateFolders(const fs::path &path) {
    fs::path made;
    for (const fs::path &part : path) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            throw fs::filesystem_error("cannot create the folder", made, std::error_code(errno, std::generic_category()));
    }
    if (!fs::is_directory(path))
        throw fs::filesystem_error("not a folder", path, std::make_error_code(std::errc::not_a_directory));
}

// `link` names `target` afterwards; an existing entry of that name that is no such link (an older
// application's seed, a stray file) is replaced in one rename, never written through.
void linkTo(const fs::path &link, const fs::path &target) {
    std::error_code error;
    if (fs::is_symlink(link, error) && fs::read_symlink(link, error) == target && !error)
        return;
    const fs::path temporary = link.parent_path() / ("." + link.filename().string() + "." + std::to_string(::getpid()));
    fs::remove(temporary, error);
    fs::create_symlink(target, temporary);
    fs::rename(temporary, link, error);
    if (error) {
        fs::remove(temporary);
        throw fs::filesystem_error("cannot link the shader seed", link, error);
    }
}

} // namespace

std::vector<EnvironmentVariable> useShaderCacheSeed(const fs::path &seedFolder, const fs::path &cacheFolder,
                                                    const std::function<const char *(const char *)> &environment,
                                                    std::string *note) {
    for (const char *name : userChoices) {
        if (environment(name))
            return {};
    }
    std::error_code error;
    const fs::path seeds = fs::absolute(seedFolder, error);
    if (error || !fs::is_directory(seeds, error))
        return {};

    bool linked = false;
    // <id>/<device>/seed.foz + seed_idx.foz: the ids and devices are the build's own folder names.
    for (const fs::directory_entry &id : fs::directory_iterator(seeds, error)) {
        if (!id.is_directory(error))
            continue;
        for (const fs::directory_entry &device : fs::directory_iterator(id.path(), error)) {
            const fs::path database = device.path() / "seed.foz", index = device.path() / "seed_idx.foz";
            if (!device.is_directory(error) || !isRegularFile(database) || !isRegularFile(index))
                continue;
            if (!hasFossilizeHeaders(database, index)) {
                if (note)
                    *note = device.path().string() + " does not start as Mesa's databases do";
                continue;
            }
            const fs::path folder = cacheFolder / singleFileFolder / id.path().filename() / device.path().filename();
            try {
                createPrivateFolders(folder);
                const std::string name = shaderSeedName;
                linkTo(folder / (name + ".foz"), database);
                linkTo(folder / (name + "_idx.foz"), index);
                linked = true;
            } catch (const fs::filesystem_error &failure) {
                if (note)
                    *note = failure.what();
            }
        }
    }
    if (!linked)
        return {};
    return {{"MESA_SHADER_CACHE_DIR", cacheFolder.string()},
            {"MESA_DISK_CACHE_SINGLE_FILE", "1"},
            {"MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", shaderSeedName}};
}

} // namespace veltrane::gpu
