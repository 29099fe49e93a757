/*
 * Turns the bytes of a property list into a dictionary that can be asked for strings by key.
 * readFile collects a file's bytes and hands them to fromBytes, which tests the size, runs the
 * check for the binary or the XML form, and then lets libplist parse. That order matters: the
 * arithmetic in the binary check relies on the size limit, and the parser gets the bytes after a
 * check has passed. The parsed tree sits in a shared Node, which string and contains query without
 * changing it.
 */
#include "platform/bundle/PropertyList.hpp"

#include <plist/plist.h>

#include <fcntl.h>
#include <algorithm>
#include <cstdint>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {

namespace {

// Reads `width` bytes, most significant first: 01 2C gives 1 * 256 + 44 = 300. Nothing is tested
// here, so the caller must know that at + width lies inside `bytes`.
std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Checks a binary property list ("bplist00") before libplist parses it. Throws PropertyListError.
void checkBinary(std::string_view bytes) {
    constexpr std::size_t header = 8, trailerSize = 32;
    if (bytes.size() < header + 1 + trailerSize || bytes.substr(0, header) != "bplist00")
        throw PropertyListError("malformed binary property list");
    const std::size_t trailer = bytes.size() - trailerSize;
    const std::size_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    const std::size_t referenceSize = static_cast<unsigned char>(bytes[trailer + 7]);
    // These 64-bit values come straight from the input, so the order of the tests below matters:
    // `objects` is held to the size before it is multiplied, and `table` is held below `trailer`
    // before it is subtracted. Otherwise the product or the difference could wrap.
    const std::uint64_t objects = bigEndian(bytes, trailer + 8, 8);
    const std::uint64_t top = bigEndian(bytes, trailer + 16, 8);
    const std::uint64_t table = bigEndian(bytes, trailer + 24, 8);
    // Every object takes at least one byte, so a count above the size cannot be true.
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8 || objects == 0 ||
        objects > bytes.size() || top >= objects || table < header || table >= trailer ||
        objects * offsetSize > trailer - table)
        throw PropertyListError("malformed binary property list trailer");
    // The offset returned lies before `table`, so the marker byte there can be read without
    // another test. `object` must already be below `objects`, or the lookup would leave the offset
    // table.
    const auto offsetOf = [&](std::uint64_t object) {
        const std::uint64_t offset = bigEndian(bytes, std::size_t(table + object * offsetSize), offsetSize);
        if (offset < header || offset >= table)
            throw PropertyListError("binary property list object outside its data");
        return std::size_t(offset);
    };
    // Walks the containers from the top object: every reference in range and nesting bounded. The work is
    // bounded too: in a tree every reference is followed once and takes at least one byte, so following
    // more references than there are bytes means shared or cyclic containers, which are refused.
    struct Pending {
        std::uint64_t object;
        int depth;
    };
    std::vector<Pending> pending{{top, 1}};
    std::size_t followed = 0;
    while (!pending.empty()) {
        const Pending item = pending.back();
        pending.pop_back();
        std::size_t at = offsetOf(item.object);
        const unsigned marker = static_cast<unsigned char>(bytes[at++]);
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) // array, set, dictionary
            continue;
        if (item.depth > PropertyList::maximumDepth)
            throw PropertyListError("property list nested too deeply");
        std::uint64_t count = marker & 0xF;
        // Counts up to 14 fit in the marker; 15 says that an integer with the count follows. For
        // AF 11 00 14 the size marker 11 gives a width of 1 << 1 = 2, and 00 14 gives 20
        // references.
        if (count == 0xF) {
            if (at >= table)
                throw PropertyListError("binary property list object outside its data");
            const unsigned sizeMarker = static_cast<unsigned char>(bytes[at++]);
            const std::size_t width = std::size_t(1) << (sizeMarker & 0xF);
            if (sizeMarker >> 4 != 0x1 || width > 8 || width > table - at)
                throw PropertyListError("malformed binary property list count");
            count = bigEndian(bytes, at, width);
            at += width;
        }
        // A dictionary entry takes two references, a key and a value, so marker D2 means 4.
        // Doubling a huge count may wrap, but such a count exceeds `objects` and is refused before
        // `references` is used.
        const std::uint64_t references = type == 0xD ? 2 * count : count;
        if (count > objects || references * referenceSize > table - at)
            throw PropertyListError("binary property list object outside its data");
        // Added up before anything is pushed, which also limits the size of `pending`. The depth
        // limit alone would not do: arrays that each name the same child twice double the work at
        // every level.
        followed += std::size_t(references);
        if (followed > bytes.size())
            throw PropertyListError("binary property list containers shared or cyclic");
        for (std::uint64_t i = 0; i < references; ++i) {
            const std::uint64_t reference = bigEndian(bytes, std::size_t(at + i * referenceSize), referenceSize);
            if (reference >= objects)
                throw PropertyListError("binary property list reference out of range");
            pending.push_back({reference, item.depth + 1});
        }
    }
}

// Bounds the nesting of an XML property list: counts <array> and <dict> that are opened and closed.
// Comments, CDATA sections, processing instructions and declarations hold no tags, so their text is
// skipped; a close with nothing open, or markup left unterminated, is refused.
void checkXml(std::string_view bytes) {
    // The first match wins, so the plain declaration mark has to stay last; placed earlier it
    // would end a comment or CDATA section at the first '>' inside it.
    static constexpr std::pair<std::string_view, std::string_view> opaque[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    int depth = 0;
    for (std::size_t at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at + 1)) {
        const std::string_view rest = bytes.substr(at);
        const auto skipped = std::find_if(std::begin(opaque), std::end(opaque),
                                          [rest](const auto &markup) { return rest.starts_with(markup.first); });
        if (skipped != std::end(opaque)) {
            // The search starts behind the opening mark, so the dashes that open a comment cannot
            // also close it. For an 8-character comment at 0 the terminator is found at 5, and
            // `at` becomes 5 + 3 - 1 = 7, so the loop resumes at 8.
            const std::size_t end = bytes.find(skipped->second, at + skipped->first.size());
            if (end == std::string_view::npos)
                throw PropertyListError("property list markup not terminated");
            at = end + skipped->second.size() - 1;
            continue;
        }
        const std::string_view tag = rest.substr(1);
        const bool closing = tag.starts_with('/');
        const std::string_view name = closing ? tag.substr(1) : tag;
        const bool container = name.starts_with("array") || name.starts_with("dict");
        if (!container)
            continue;
        const std::size_t end = bytes.find('>', at);
        if (end == std::string_view::npos)
            break;
        // An empty element opens and closes in one tag and leaves `depth` alone: a dict holding an
        // empty array goes 1, 1, 0.
        if (closing) {
            if (--depth < 0)
                throw PropertyListError("property list closes a container it never opened");
        } else if (bytes[end - 1] != '/' && ++depth > PropertyList::maximumDepth)
            throw PropertyListError("property list nested too deeply");
    }
}

} // namespace

struct PropertyList::Node {
    plist_t plist = nullptr;
    ~Node() { plist_free(plist); }
};

PropertyList PropertyList::fromBytes(std::string_view bytes) {
    if (bytes.size() > maximumSize)
        throw PropertyListError("property list too large");
    if (bytes.empty())
        throw PropertyListError("empty property list");
    if (bytes.starts_with("bplist"))
        checkBinary(bytes);
    else
        checkXml(bytes);
    // The Node exists before the parse, so a tree whose top is not a dictionary is freed when the
    // test below throws. The cast to 32 bits loses nothing, as the size is at most 65536.
    auto node = std::make_shared<Node>();
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node->plist);
    if (!node->plist || plist_get_node_type(node->plist) != PLIST_DICT)
        throw PropertyListError("not a property list with a dictionary");
    return PropertyList(std::move(node));
}

PropertyList PropertyList::readFile(const std::filesystem::path &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        throw PropertyListError("cannot open " + path.string());
    std::string bytes;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[16384];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // The sign is tested first, so a failed read is not cast to a huge size. The limit applies
        // to bytes actually read, which also bounds a file that grows meanwhile.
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
