/*
 * Checks a ZIP file and unpacks it into a new private folder that the SceneArchive object then
 * owns. A constructor runs openZip, then, when there is a digest to check, hashedCopy, and last
 * unpackInto, which makes the folder and lets unpack handle the entries. The descriptor from
 * openZip is what gets read, or the hashed copy that takes its place, so the path is not looked up
 * a second time. unpack checks and writes entries in one pass, so a refusal can come after files
 * were written; unpackInto then removes the whole folder.
 */
#include "Veltrane/catalog/SceneArchive.hpp"

#include "base/BeachFailure.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/AtomicFile.hpp"
#include "platform/bundle/FileDescriptor.hpp"
#include "platform/codesign/SigningKeys.hpp"

#include <QString>
#include <QStringDecoder>
#include <QUuid>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

constexpr const char *chooseZip = "Choose a ZIP containing one signed .ombrelscene bundle.";
constexpr const char *zipTooLarge = "The scene ZIP is too large to install.";
constexpr const char *digestDiffers =
    "The download doesn’t match the published scene. Check for scene updates and try again.";
constexpr const char *zipUnreadable = "The scene ZIP couldn’t be read.";
constexpr const char *unpackedTooLarge = "The unpacked scene is too large.";
constexpr const char *zipDamaged = "The scene ZIP is damaged or could not be unpacked.";

constexpr const char *bundleExtension = ".ombrelscene";
constexpr const char *quarantinePrefix = "user.xdg.";

// The default argument reads errno at the call, so call this directly after the function that
// failed, before anything else can change errno.
[[noreturn]] void throwFileError(const char *operation, const fs::path &path, int error = errno) {
    throw fs::filesystem_error(operation, path, std::error_code(error, std::generic_category()));
}

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Extended attributes that mark where a file came from (the freedesktop.org "user.xdg." keys), as
// name/value pairs.
using Quarantine = std::vector<std::pair<std::string, std::string>>;

// The ZIP's own "user.xdg." attributes; none on a file system without user attributes.
Quarantine quarantineOf(int fd, const fs::path &zip) {
    Quarantine found;
    // A call with size 0 only asks how much room the name list needs; the second call fills the
    // buffer. Should the list grow in between, that second call fails and the error is thrown.
    ssize_t length = flistxattr(fd, nullptr, 0);
    if (length < 0) {
        if (unsupported(errno))
            return found;
        throwFileError("flistxattr", zip);
    }
    std::string names(std::size_t(length), '\0');
    length = flistxattr(fd, names.data(), names.size());
    if (length < 0)
        throwFileError("flistxattr", zip);
    names.resize(std::size_t(length));
    for (std::size_t start = 0; start < names.size();) {
        // The list is a run of NUL-terminated names, so c_str() + start reads just one of them.
        // With "user.a" and "user.b" the first name has 6 characters, and adding 6 + 1 puts start
        // at 7, the second name.
        const std::string name = names.c_str() + start;
        start += name.size() + 1;
        if (!name.starts_with(quarantinePrefix))
            continue;
        ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        std::string value(size > 0 ? std::size_t(size) : 0, '\0');
        if (size >= 0)
            size = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (size < 0)
            throwFileError("fgetxattr", zip);
        // The value may have become shorter since its size was asked for, so the count of the
        // second call decides.
        value.resize(std::size_t(size));
        found.emplace_back(name, std::move(value));
    }
    return found;
}

// Sets every attribute on `fd`. A file system without user attributes keeps no quarantine: that is no
// failure.
void applyQuarantine(int fd, const Quarantine &quarantine, const fs::path &path) {
    for (const auto &[name, value] : quarantine) {
        // Flag 0 creates the attribute or replaces one that is already there.
        if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0)
            continue;
        if (unsupported(errno))
            return;
        throwFileError("fsetxattr", path);
    }
}

// Copies the `size` bytes of `fd` into a new unnamed file in the private work folder, hashing them
// on the way. Nobody else can reach that copy, so unpacking it unpacks exactly the bytes that were hashed.
std::pair<FileDescriptor, Sha256Digest> hashedCopy(int fd, off_t size, const fs::path &zip,
                                                   const async::CancellationToken &token) {
    const fs::path folder = privateWorkFolder();
    // O_TMPFILE gives the file no name, so it needs no cleanup: its space is freed when the last
    // descriptor for it closes. O_RDWR because the copy is written here and read again by unpack.
    FileDescriptor copy(::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
    if (copy.get() < 0)
        throwFileError("open", folder);
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    for (off_t offset = 0; offset < size;) {
        token.throwIfCancelled();
        // pread takes an explicit offset and leaves the position of fd alone. The cap at size -
        // offset keeps bytes appended after openZip's check out of both hash and copy: for a size
        // of 100000, full reads take 65536 and then 34464 bytes.
        const ssize_t count = pread(fd, buffer.data(), std::min<std::size_t>(buffer.size(), std::size_t(size - offset)), offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throwFileError("read", zip);
        if (count == 0)
            break; // the file shrank: what was read is what is hashed and unpacked
        hash.add(std::string_view(buffer.data(), std::size_t(count)));
        writeAll(copy.get(), std::string_view(buffer.data(), std::size_t(count)), folder);
        offset += count;
    }
    return {std::move(copy), hash.finish()};
}

bool sameDigest(std::string_view a, std::string_view b) {
    // The lengths must be compared first, because std::equal reads as many characters from b as a
    // has. The casts matter too: tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Code page 437 from 0x80 up; below it the bytes are ASCII, controls included (so that a control byte
// is refused as a control character like any other).
constexpr std::array<char16_t, 128> cp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

QString fromCp437(const std::string &raw) {
    QString text;
    // The loop variable is unsigned so that high bytes give a valid table index: 0x82 becomes
    // index 2, which is 0x00E9.
    for (unsigned char byte : raw)
        text += byte < 0x80 ? QChar(byte) : QChar(cp437High[byte - 0x80]);
    return text;
}

// An entry's name: UTF-8 when the entry's general-purpose flag bit 11 says so, else code page 437.
// libzip does not expose the flag, but its strict reading hands back the raw bytes exactly when the
// name is flagged UTF-8 or pure ASCII, and a converted (longer) string otherwise.
std::optional<QString> entryName(zip_t *archive, zip_uint64_t index) {
    const char *raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    const char *strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!raw || !strict)
        return std::nullopt;
    const std::string bytes = raw;
    if (bytes != strict)
        return fromCp437(bytes);
    // Stateless makes a sequence cut off at the end of the name an error, instead of holding it
    // back for a further decode call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

enum class EntryKind { file, directory, refused };

// Directories end in "/" or carry a Unix directory mode; links and special files are refused.
EntryKind entryKind(zip_t *archive, zip_uint64_t index, bool trailingSlash) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return EntryKind::refused;
    if (system == ZIP_OPSYS_UNIX) {
        // Entries made on Unix keep the file mode in the upper 16 bits: 0x41ED0000 gives 0x41ED,
        // octal 040755, whose type bits are S_IFDIR. A mode without type bits, or that of a
        // regular file, leaves the decision to the trailing slash. For other systems the
        // attributes are not looked at.
        switch ((attributes >> 16) & S_IFMT) {
        case 0:
        case S_IFREG:
            break;
        case S_IFDIR:
            return EntryKind::directory;
        default:
            return EntryKind::refused;
        }
    }
    return trailingSlash ? EntryKind::directory : EntryKind::file;
}

// Judges one piece of a path already split at "/". The empty check also catches a leading slash
// and a doubled one, since "a//b" splits into "a", "" and "b".
bool acceptableComponent(const QString &component) {
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        return false;
    // Going by whole code points gives characters beyond U+FFFF their real category; as QChar
    // halves they would be seen as surrogates. The format category covers invisible characters
    // such as direction marks.
    for (char32_t character : component.toUcs4()) {
        const auto category = QChar::category(character);
        if (category == QChar::Other_Control || category == QChar::Other_Format || character == U'\\' ||
            character == U':')
            return false;
    }
    return true;
}

// Opens the folder `name` inside `parent`, creating it with mode 0700 when missing; never follows a link.
FileDescriptor openFolder(int parent, const std::string &name, const fs::path &path) {
    // An existing folder is fine, because many entries share their parents. EEXIST can also mean a
    // file or link of that name, which the open below rejects through O_DIRECTORY and O_NOFOLLOW.
    const bool created = mkdirat(parent, name.c_str(), 0700) == 0;
    if (!created && errno != EEXIST)
        throwFileError("mkdir", path);
    FileDescriptor folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        throwFileError("open", path);
    // The umask can take bits away from the mode given to mkdirat, so a folder made here gets its
    // exact mode afterwards. A folder that already existed keeps its mode.
    if (created && fchmod(folder.get(), 0700) != 0)
        throwFileError("chmod", path);
    return folder;
}

// Opens (creating) every folder of `components` in turn below `root`.
FileDescriptor openFolders(int root, const fs::path &rootPath, const std::vector<std::string> &components) {
    // Works on a duplicate, so that replacing `current` in the loop doesn't close the caller's
    // root. With no components the result is a descriptor for the root itself.
    FileDescriptor current(fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        throwFileError("dup", rootPath);
    fs::path path = rootPath;
    for (const auto &component : components) {
        path /= component;
        // Each step is opened relative to the folder before it, so O_NOFOLLOW covers every
        // component and not just the last one. `path` serves error messages only.
        current = openFolder(current.get(), component, path);
    }
    return current;
}

// Reads an unsigned little-endian number of up to 8 bytes, starting at the highest byte: 0x34 0x12
// gives 0x12, then 0x12 << 8 | 0x34 = 0x1234.
std::uint64_t little(const unsigned char *bytes, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// Fills the whole buffer or returns false; an error and an end of file before `size` bytes count
// alike. Size 0 succeeds without reading.
bool readAt(int fd, void *buffer, std::size_t size, std::uint64_t offset) {
    auto *bytes = static_cast<char *>(buffer);
    while (size > 0) {
        const ssize_t count = pread(fd, bytes, size, off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes += count;
        size -= std::size_t(count);
        offset += std::uint64_t(count);
    }
    return true;
}

// Whether a name stored in the central directory holds a control byte (below 0x20, or 0x7F). libzip hands
// names out as C strings, so a NUL byte would silently shorten one; every such name breaks the name rule
// anyway. A directory this reader cannot walk is left to libzip, which then refuses the archive.
bool storedNamesHoldControlBytes(int fd, std::uint64_t fileSize) {
    constexpr std::uint64_t endRecord = 22, longestComment = 65'535;
    // The end record is 22 bytes plus a comment of at most 65535, so its start must lie within the
    // last 65557 bytes.
    const std::uint64_t tailSize = std::min(fileSize, endRecord + longestComment);
    std::vector<unsigned char> tail(tailSize);
    if (tailSize < endRecord || !readAt(fd, tail.data(), tailSize, fileSize - tailSize))
        return false;
    std::optional<std::uint64_t> end;
    // Searches backwards, so the match nearest the end of the file wins. The test before the
    // decrement lets the unsigned index reach 0: for a tail of 22 bytes i starts at 1 and the body
    // runs once, with 0.
    for (std::uint64_t i = tailSize - endRecord + 1; i-- > 0;) {
        if (little(&tail[i], 4) == 0x06054b50) {
            end = i;
            break;
        }
    }
    if (!end)
        return false;
    std::uint64_t count = little(&tail[*end + 10], 2);
    std::uint64_t offset = little(&tail[*end + 16], 4);
    if (count == 0xffff || offset == 0xffffffff) { // ZIP64: the locator sits right before the end record
        unsigned char locator[20], record[56];
        // Turns the index within the tail into a file offset. For a file of 100000 bytes the tail
        // starts at 34443; an end record at tail index 65535 is then at 99978, which is 22 bytes
        // before the end.
        const std::uint64_t at = fileSize - tailSize + *end;
        if (at < 20 || !readAt(fd, locator, 20, at - 20) || little(locator, 4) != 0x07064b50 ||
            !readAt(fd, record, 56, little(locator + 8, 8)) || little(record, 4) != 0x06064b50)
            return false;
        count = little(record + 32, 8);
        offset = little(record + 48, 8);
    }
    // Bounds the walk whatever count the file declares. One entry past the limit is enough, since
    // unpack refuses the archive at entry 2049 at the latest.
    count = std::min<std::uint64_t>(count, SceneArchive::maximumEntries + 1);
    std::string name;
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned char header[46];
        if (!readAt(fd, header, sizeof header, offset) || little(header, 4) != 0x02014b50)
            return false;
        const std::uint64_t nameSize = little(header + 28, 2);
        name.resize(nameSize);
        if (!readAt(fd, name.data(), nameSize, offset + sizeof header))
            return false;
        if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            return true;
        // A directory record is 46 fixed bytes followed by name, extra field and comment. With a
        // 20-byte name and neither of the others, the next record starts 66 bytes further on.
        offset += sizeof header + nameSize + little(header + 30, 2) + little(header + 32, 2);
    }
    return false;
}

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

Archive openArchive(int fd) {
    // The stream needs a descriptor of its own, because closing the stream closes it, while the
    // caller goes on owning fd. Both share one file position, which doesn't disturb the pread
    // calls elsewhere.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE *stream = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (!stream) {
        if (copy >= 0)
            ::close(copy);
        throw BeachFailure(zipUnreadable);
    }
    zip_error_t error;
    zip_error_init(&error);
    // Ownership moves up step by step: the source takes over the stream, and the opened archive
    // takes over the source. Each failure branch therefore frees just the topmost object that
    // exists at that point.
    zip_source_t *source = zip_source_filep_create(stream, 0, -1, &error);
    if (!source) {
        fclose(stream);
        zip_error_fini(&error);
        throw BeachFailure(zipUnreadable);
    }
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        throw BeachFailure(zipUnreadable);
    }
    // zip_discard closes the archive without writing anything back, which suits one opened
    // read-only.
    return Archive(archive, &zip_discard);
}

// Streams one entry into `fd`: never more than the declared size, and exactly that size with the
// declared CRC-32 in the end.
void extract(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat, int fd,
             const async::CancellationToken &token) {
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(archive, index, 0), &zip_fclose);
    if (!entry)
        throw BeachFailure(zipDamaged);
    std::vector<char> chunk(SceneArchive::chunkSize);
    zip_uint64_t remaining = stat.size;
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        token.throwIfCancelled();
        const zip_int64_t count = zip_fread(entry.get(), chunk.data(), chunk.size());
        // Checked before the write, so a stream that yields more than it declared never puts the
        // surplus on disk. With 20000 bytes declared and 16384 read, a further chunk may hold at
        // most 3616.
        if (count < 0 || zip_uint64_t(count) > remaining)
            throw BeachFailure(zipDamaged);
        if (count == 0)
            break;
        remaining -= zip_uint64_t(count);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(chunk.data()), uInt(count));
        try {
            writeAll(fd, std::string_view(chunk.data(), std::size_t(count)), "");
        } catch (const fs::filesystem_error &) {
            throw BeachFailure(zipDamaged); // a write error is a failed extraction
        }
    }
    // A remainder means the data ended early; a differing checksum means the right amount of wrong
    // data.
    if (remaining != 0 || crc != stat.crc)
        throw BeachFailure(zipDamaged);
}

// Unpacks every entry below `root` and returns the bundle's name.
std::string unpack(int zipFd, int root, const fs::path &rootPath, const Quarantine &quarantine,
                   const std::optional<SceneArchive::Layout> &layout, const async::CancellationToken &token) {
    struct stat info {};
    if (fstat(zipFd, &info) != 0)
        throwFileError("fstat", rootPath);
    // Has to come before any name is taken from libzip, since a NUL inside a name can no longer be
    // seen in a C string.
    if (storedNamesHoldControlBytes(zipFd, std::uint64_t(info.st_size)))
        throw BeachFailure(chooseZip);
    const Archive archive = openArchive(zipFd);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // Refusing an empty archive here also guarantees that bundleName is set once the loop is done.
    if (count <= 0)
        throw BeachFailure(chooseZip);

    std::set<QString> seen;
    std::uint64_t budget = SceneArchive::unpackBudget;
    std::optional<QString> bundleName;
    for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
        const std::optional<QString> name = entryName(archive.get(), index);
        if (!name)
            throw BeachFailure(chooseZip);
        const bool trailingSlash = name->endsWith(u'/');
        // The slash is cut off before the split, which would otherwise yield an empty last
        // component and get every such folder refused. "X.ombrelscene/Contents/" becomes
        // "X.ombrelscene" and "Contents".
        const QStringList components = (trailingSlash ? name->chopped(1) : *name).split(u'/');

        // `seen` gains one key per accepted entry, so its size is the number of entries handled so
        // far, folders included.
        if (seen.size() >= SceneArchive::maximumEntries)
            throw BeachFailure(chooseZip);
        if (std::size_t(name->toUtf8().size()) > SceneArchive::maximumPathBytes ||
            std::size_t(components.size()) > SceneArchive::maximumComponents)
            throw BeachFailure(chooseZip);
        for (const QString &component : components) {
            if (!acceptableComponent(component))
                throw BeachFailure(chooseZip);
        }
        // The first accepted entry fixes the top-level name, and later entries must repeat it
        // exactly. Without a layout any name with the right ending can be first; with one, just
        // the given name.
        const bool topLevelNamed = layout ? components.front() == QString::fromStdString(layout->topLevelName)
                                          : components.front().endsWith(QLatin1String(bundleExtension));
        if (!topLevelNamed ||
            (bundleName && components.front() != *bundleName))
            throw BeachFailure(chooseZip);
        const EntryKind kind = entryKind(archive.get(), index, trailingSlash);
        // The top level itself must be a folder, and everything below it must be in "Contents":
        // "X.ombrelscene/readme.txt" is refused.
        if (kind == EntryKind::refused || (components.size() == 1 && kind != EntryKind::directory) ||
            (components.size() > 1 && components[1] != QLatin1String("Contents")))
            throw BeachFailure(chooseZip);
        // Two names that a file system ignoring case or Unicode composition would merge count as
        // duplicates, such as "Info.plist" and "info.plist". The key has no trailing slash, so a
        // file and a folder with the same path collide as well.
        if (!seen.insert(components.join(u'/').normalized(QString::NormalizationForm_C).toLower()).second)
            throw BeachFailure(chooseZip);
        bundleName = components.front();

        std::vector<std::string> path;
        fs::path destination = rootPath;
        for (const QString &component : components) {
            path.push_back(component.toStdString());
            destination /= path.back();
        }
        if (kind == EntryKind::directory) {
            // Missing parents are made along the way, so entries may come in any order and a
            // folder may be listed after its files.
            openFolders(root, rootPath, path);
            continue;
        }

        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
            !(stat.valid & ZIP_STAT_CRC))
            throw BeachFailure(zipDamaged);
        // Comparing with what is left, instead of adding up a total, can't overflow. After a file
        // of 500000000 bytes 36870912 remain, so one of 40000000 is refused before anything is
        // written for it.
        if (stat.size > budget)
            throw BeachFailure(unpackedTooLarge);
        const std::string fileName = path.back();
        path.pop_back();
        const FileDescriptor parent = openFolders(root, rootPath, path);
        const qsizetype depth = components.size();
        // The depth test comes first and keeps the indexes in range. In a layout,
        // "A/Contents/Frameworks/B/Contents/MacOS/tool" has depth 7, and components 5 and 4 are
        // "MacOS" and "Contents", so it is executable. Without a layout this holds only for files
        // directly in the bundle's own MacOS folder.
        const bool executable = layout ? depth >= 4 && components[depth - 2] == QLatin1String("MacOS") &&
                                             components[depth - 3] == QLatin1String("Contents")
                                       : depth == 4 && components[2] == QLatin1String("MacOS");
        const mode_t mode = executable ? 0700 : 0600;
        // O_EXCL makes an existing file an error, so no entry can overwrite what an earlier one
        // wrote.
        const FileDescriptor file(
            openat(parent.get(), fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() < 0 || fchmod(file.get(), mode) != 0)
            throw BeachFailure(chooseZip);
        extract(archive.get(), index, stat, file.get(), token);
        // extract has returned, so exactly stat.size bytes were written.
        budget -= stat.size;
        applyQuarantine(file.get(), quarantine, destination);
    }

    const std::string bundle = bundleName->toStdString();
    const FileDescriptor folder(openat(root, bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        throwFileError("open", rootPath / bundle);
    applyQuarantine(folder.get(), quarantine, rootPath / bundle);
    return bundle;
}

// The ZIP at `zip` opened for reading: a regular, non-empty file within the size limit, never a link, and
// the very file that was checked.
std::pair<FileDescriptor, off_t> openZip(const fs::path &zip) {
    struct stat info {};
    // lstat describes a link itself and not its target, so a link fails the regular-file test.
    if (lstat(zip.c_str(), &info) != 0)
        throwFileError("lstat", zip);
    if (!S_ISREG(info.st_mode) || info.st_size < 1)
        throw BeachFailure(chooseZip);
    if (std::uint64_t(info.st_size) > SceneArchive::maximumZipSize)
        throw BeachFailure(zipTooLarge);
    // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO since
    // lstat.
    FileDescriptor zipFd(::open(zip.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (zipFd.get() < 0)
        throwFileError("open", zip);
    struct stat opened {};
    if (fstat(zipFd.get(), &opened) != 0)
        throwFileError("fstat", zip);
    // Device and inode tell that the same file was opened. The equal size keeps the limit checked
    // above valid and makes info.st_size usable for the copy.
    if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino || opened.st_size != info.st_size)
        throw BeachFailure(chooseZip);
    return {std::move(zipFd), info.st_size};
}

} // namespace

SceneArchive::SceneArchive(const fs::path &zip, const std::optional<std::string> &expectedSHA256,
                           const std::optional<std::string> &origin, const async::CancellationToken &token) {
    auto [zipFd, size] = openZip(zip);
    // Must be read before zipFd is replaced: the unnamed copy holds the ZIP's bytes but not its
    // attributes.
    Quarantine quarantine = quarantineOf(zipFd.get(), zip);

    if (expectedSHA256) {
        auto [copy, digest] = hashedCopy(zipFd.get(), size, zip, token);
        if (!sameDigest(toHex(digest), *expectedSHA256))
            throw BeachFailure(digestDiffers);
        zipFd = std::move(copy);
    }

    const fs::path folder = privateWorkFolder() /
        ("Veltrane-Scene-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    // Attributes that came with the ZIP take precedence; the given origin only fills in when there
    // are none.
    if (quarantine.empty() && origin)
        quarantine = {{"user.xdg.origin.url", *origin}, {"user.xdg.publisher", "Veltrane"}};
    unpackInto(zipFd.get(), folder, std::nullopt, std::move(quarantine), token);
}

SceneArchive::SceneArchive(const fs::path &zip, const Layout &layout, const async::CancellationToken &token) {
    auto [zipFd, size] = openZip(zip);
    if (layout.checkDigest) {
        auto [copy, digest] = hashedCopy(zipFd.get(), size, zip, token);
        // Runs before the folder is made, so a refusal thrown here leaves nothing to remove.
        layout.checkDigest(digest);
        zipFd = std::move(copy);
    }
    const fs::path folder = layout.parent /
        (layout.folderPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    // The empty list means that files unpacked for a layout get no attributes, even if the ZIP
    // carries some.
    unpackInto(zipFd.get(), folder, layout, {}, token);
}

void SceneArchive::unpackInto(int zipFd, const fs::path &folder, const std::optional<Layout> &layout,
                              std::vector<std::pair<std::string, std::string>> quarantine, const async::CancellationToken &token) {
    // Stays outside the try block: if the name is already taken, the handler must not remove a
    // folder that wasn't made here.
    if (mkdir(folder.c_str(), 0700) != 0)
        throwFileError("mkdir", folder);
    try {
        const FileDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root.get() < 0)
            throwFileError("open", folder);
        if (fchmod(root.get(), 0700) != 0)
            throwFileError("chmod", folder);
        bundle_ = folder / unpack(zipFd, root.get(), folder, quarantine, layout, token);
        directory_ = folder;
    } catch (...) {
        // Needed because a constructor that throws doesn't run its own destructor, so the folder
        // would stay behind.
        removeItemQuietly(folder);
        throw;
    }
}

// Emptying `other` keeps its destructor from removing the folder that now belongs to this object.
SceneArchive::SceneArchive(SceneArchive &&other) noexcept
    : directory_(std::exchange(other.directory_, {})), bundle_(std::exchange(other.bundle_, {})) {}

SceneArchive &SceneArchive::operator=(SceneArchive &&other) noexcept {
    if (this != &other) {
        // `old` takes over the present folder and removes it at the end of the block, after the
        // new paths are in place.
        SceneArchive old(std::move(*this));
        directory_ = std::exchange(other.directory_, {});
        bundle_ = std::exchange(other.bundle_, {});
    }
    return *this;
}

SceneArchive::~SceneArchive() {
    if (!directory_.empty())
        removeItemQuietly(directory_);
}

fs::path SceneArchive::release() {
    // An empty directory_ tells the destructor to do nothing. bundle_ is left set, so bundle()
    // still gives the path inside the released folder.
    return std::exchange(directory_, {});
}

namespace detail {

SceneArchive UnpackJob::operator()() const {
    SceneArchive archive(zip, expectedSHA256, origin, token);
    token.throwIfCancelled(); // the dropped archive removes its folder
    return archive;
}

} // namespace detail
} // namespace veltrane
