#include "platform/bundle/PropertyList.hpp"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {

struct PropertyList::Node {
    plist_t plist = nullptr;
    ~Node() { plist_free(plist); }
};

PropertyList PropertyList::fromBytes(std::string_view bytes) {
    if (bytes.size() > maximumSize)
        throw PropertyListError("property list too large");
    if (bytes.empty())
        throw PropertyListError("empty property list");
    auto node = std::make_shared<Node>();
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node->plist);
    if (!node->plist || plist_get_node_type(node->plist) != PLIST_DICT)
        throw PropertyListError("not a property list with a dictionary");
    return PropertyList(std::move(node));
}

PropertyList PropertyList::readFile(const std::filesystem::path &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw PropertyListError("cannot open " + path.string());
    std::string bytes;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[16384];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > maximumSize)
            ok = false;
        else if (n == 0)
            break;
        else
            bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!ok)
        throw PropertyListError("cannot read " + path.string());
    return fromBytes(bytes);
}

std::optional<std::string> PropertyList::string(std::string_view key) const {
    const plist_t item = plist_dict_get_item(root_->plist, std::string(key).c_str());
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char *value = plist_get_string_ptr(item, &length);
    if (!value)
        return std::nullopt;
    return std::string(value, static_cast<std::size_t>(length));
}

bool PropertyList::contains(std::string_view key) const {
    return plist_dict_get_item(root_->plist, std::string(key).c_str()) != nullptr;
}

} // namespace veltrane
