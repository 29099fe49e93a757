#include "platform/bundle/CodeLoader.hpp"

#include "platform/bundle/FileDescriptor.hpp"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace veltrane {
namespace {

std::mutex loadedMutex;

std::runtime_error systemError(const char *what) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

LoadedCode loadCodeFromBytes(std::string_view bytes, const std::string &label) {
    FileDescriptor memory(memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (memory.get() < 0)
        throw systemError("memfd_create");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(memory.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw systemError("write");
        }
        written += std::size_t(n);
    }
    // Sealed: nobody, this process included, can change the bytes the loader is about to map.
    if (fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        throw systemError("sealing");
    const std::string path = "/proc/self/fd/" + std::to_string(memory.get());
    dlerror();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *reason = dlerror();
        throw std::runtime_error(reason ? reason : "dlopen failed");
    }
    // A new object has this load's name and was never handed out before.
    link_map *map = nullptr;
    std::lock_guard lock(loadedMutex);
    static std::set<void *> loaded;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || path != map->l_name ||
        !loaded.insert(handle).second)
        throw std::runtime_error("the loader returned an object loaded before");
    // Kept open for the process: its number, and so the object's name, is never reused.
    return LoadedCode{handle, memory.release()};
}

void *findSymbol(const LoadedCode &code, const std::string &name) {
    if (!code.handle)
        return nullptr;
    dlerror();
    return dlsym(code.handle, name.c_str());
}

} // namespace veltrane
