/*
 * Keeps one autostart desktop entry in step with the running program: it writes the entry, reads
 * it back to judge its state, and deletes it. Writing and reading mirror each other:
 * desktopEntryExec encodes the program path for the Exec line and programOfDesktopEntryExec
 * decodes it, so a change to one needs the matching change to the other. Status is judged by
 * comparing the decoded path with the program's own, after a check of the folder layout that
 * registration makes too. Nothing is cached between calls; the two paths held by the object are
 * its whole state, and the file is the only record of registration.
 */
#include "platform/system/LoginItem.hpp"

#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/AtomicFile.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

// True for well-formed UTF-8 without C0 controls or DEL: what a desktop entry value may carry.
bool isPrintableUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A newline is among the bytes refused here, so an accepted path cannot end its line in
        // the entry and start another key.
        if (lead < 0x20 || lead == 0x7f)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t point;
        // The lead byte's high bits give the sequence length, its low bits the top of the code
        // point. For C3 A9 the length is 2 and the point starts at 3; the next byte makes it (3 <<
        // 6) | 0x29 = 0xE9.
        if ((lead & 0xe0) == 0xc0) {
            length = 2;
            point = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            point = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            point = lead & 0x07;
        } else {
            // A continuation byte with no lead before it (0x80–0xBF), or 0xF8 and above.
            return false;
        }
        // A sequence cut off by the end of the text; tested first because the loop below reads
        // length - 1 bytes ahead.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3f);
        }
        // Indexed by sequence length: the lowest point that needs that many bytes. C0 80 decodes
        // to 0, below 0x80, so this overlong form is refused, as are surrogates and points past
        // 0x10FFFF.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        if (point >= 0x80 && point < 0xa0) // C1 controls
            return false;
        i += length;
    }
    return true;
}

// Where the application folder keeps its icon, in the hicolor layout; the icon's theme name is the bundle
// identifier.
fs::path iconInApplicationFolder(const fs::path &program) {
    // Two steps up from the program: /opt/V.app/Contents/MacOS/v gives /opt/V.app/Contents. The
    // path is only composed here; registerItem tests whether the file exists.
    return program.parent_path().parent_path() / "Resources/icons/hicolor/scalable/apps" /
           (std::string(bundleIdentifier) + ".svg");
}

// A string value as a desktop entry writes it: a backslash doubles. Values here are absolute paths, so
// no leading blank needs its escape.
std::string desktopEntryString(std::string_view text) {
    std::string value;
    for (const char c : text) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

// Looks at the path's text alone, never at the disk: /opt/V.app/Contents/MacOS/v passes. An empty
// path is not absolute and fails, which covers a program path that could not be read.
bool isInsideApplicationFolder(const fs::path &program) {
    const fs::path macos = program.parent_path();
    const fs::path contents = macos.parent_path();
    return program.is_absolute() && macos.filename() == "MacOS" && contents.filename() == "Contents" &&
           contents.parent_path().extension() == ".app";
}

// The values of the [Desktop Entry] group; later duplicates win, as most readers do.
struct EntryKeys {
    // A key that is missing stays empty, the same as one with an empty value.
    std::string exec, hidden, gnomeEnabled;
};

EntryKeys readEntryKeys(const std::string &text) {
    EntryKeys keys;
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; start then becomes size + 1, which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Another group's header turns reading off, so an Exec belonging to a desktop action
            // does not replace the main one.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // Splits at the first equals sign, so a value may hold more of them.
        const std::size_t equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos)
            continue;
        auto trim = [](std::string_view part) {
            while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
                part.remove_prefix(1);
            while (!part.empty() && (part.back() == ' ' || part.back() == '\t' || part.back() == '\r'))
                part.remove_suffix(1);
            return std::string(part);
        };
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key == "Exec")
            keys.exec = value;
        else if (key == "Hidden")
            keys.hidden = value;
        else if (key == "X-GNOME-Autostart-enabled")
            keys.gnomeEnabled = value;
    }
    return keys;
}

} // namespace

// For /a$b%c the first pass gives "/a\$b%c" and the second "/a\\$b%%c", quotes included. A
// backslash in the path ends up as four.
std::string desktopEntryExec(std::string_view program) {
    if (!isPrintableUtf8(program))
        throw LoginItemError("the program path holds characters a desktop entry cannot carry");
    // First the argument quoting, then the string-value escape (a backslash doubles again), then field
    // codes: a literal percent sign is written twice.
    std::string quoted = "\"";
    // Going byte by byte is sound: in UTF-8 the bytes of a multibyte character are all 0x80 or
    // above, so none can equal a character escaped here.
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

// Undoes desktopEntryExec's layers from the outside in. Text that does not fit gives an empty
// string, which status() cannot mistake for its program, since that path is absolute by then.
std::string programOfDesktopEntryExec(std::string_view exec) {
    // Undo the string-value escapes.
    std::string unescaped;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            unescaped += exec[i];
            continue;
        }
        switch (const char next = exec[++i]) {
        case 's': unescaped += ' '; break;
        case 'n': unescaped += '\n'; break;
        case 't': unescaped += '\t'; break;
        case 'r': unescaped += '\r'; break;
        case '\\': unescaped += '\\'; break;
        // An unknown escape keeps its backslash, leaving it for the argument quoting below to
        // judge.
        default: unescaped += '\\'; unescaped += next; break;
        }
    }
    // One argument, quoted or bare.
    std::string argument;
    std::size_t i = 0;
    if (!unescaped.empty() && unescaped.front() == '"') {
        for (i = 1;; ++i) {
            if (i >= unescaped.size())
                return {}; // no closing quote
            const char c = unescaped[i];
            if (c == '"')
                break;
            if (c == '\\') {
                if (i + 1 >= unescaped.size())
                    return {};
                const char escaped = unescaped[++i];
                if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\')
                    return {};
                argument += escaped;
            } else {
                argument += c;
            }
        }
        // Steps over the closing quote, so that the scan for further arguments starts after it.
        ++i;
    } else {
        while (i < unescaped.size() && unescaped[i] != ' ' && unescaped[i] != '\t')
            argument += unescaped[i++];
    }
    for (; i < unescaped.size(); ++i)
        if (unescaped[i] != ' ' && unescaped[i] != '\t')
            return {}; // further arguments: not an entry we wrote
    // Field codes: "%%" is a percent sign; any other code would add arguments.
    std::string program;
    for (std::size_t k = 0; k < argument.size(); ++k) {
        if (argument[k] != '%') {
            program += argument[k];
            continue;
        }
        // /a%%b becomes /a%b, while /a%u or a lone percent sign at the end yields empty.
        if (k + 1 < argument.size() && argument[k + 1] == '%') {
            program += '%';
            ++k;
            continue;
        }
        return {};
    }
    return program;
}

LoginItem::LoginItem(fs::path program, fs::path autostartFolder)
    : program_(std::move(program)), folder_(std::move(autostartFolder)) {}

// A failed read of the link leaves the program path empty instead of throwing: status() then
// answers notFound and registerItem() throws.
LoginItem LoginItem::mainApplication() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return LoginItem(error ? fs::path() : program, preferencesFolder().parent_path() / "autostart");
}

fs::path LoginItem::entryPath() const { return folder_ / (std::string(bundleIdentifier) + ".desktop"); }

LoginItemStatus LoginItem::status() const {
    // Comes before the file is read, so notFound is the answer even if an entry exists.
    if (!isInsideApplicationFolder(program_))
        return LoginItemStatus::notFound;
    std::string text;
    try {
        text = readWholeFile(entryPath());
    } catch (const fs::filesystem_error &) {
        return LoginItemStatus::notRegistered;
    }
    const EntryKeys keys = readEntryKeys(text);
    // The paths must match exactly: after the application folder moves, an entry naming the old
    // place counts as notRegistered. Only the literal values "true" and "false" switch the entry
    // off; absent keys leave it on.
    if (programOfDesktopEntryExec(keys.exec) != program_.string() || keys.hidden == "true" ||
        keys.gnomeEnabled == "false")
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

void LoginItem::registerItem() {
    if (!isInsideApplicationFolder(program_))
        throw LoginItemError("the program does not run from an application folder");
    // The application folder's own icon wherever the folder is; the theme's icon when the folder lacks it.
    // The program path passed the entry's character check in desktopEntryExec, and the icon path extends it.
    const fs::path ownIcon = iconInApplicationFolder(program_);
    std::error_code error;
    const std::string icon = fs::is_regular_file(ownIcon, error) ? desktopEntryString(ownIcon.string()) : std::string(bundleIdentifier);
    // desktopEntryExec may throw while this text is built, before the disk is touched, so a
    // refused path leaves an existing entry as it was.
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Veltrane\n"
                              "Comment=Live desktop wallpaper\n"
                              "Exec=" + desktopEntryExec(program_.string()) + "\n"
                              "Icon=" + icon + "\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    // File errors are turned into LoginItemError, the type callers are told to expect.
    try {
        fs::create_directories(folder_);
        writeFileAtomically(entryPath(), entry);
    } catch (const fs::filesystem_error &error) {
        throw LoginItemError(error.what());
    }
}

// Asks neither for an application folder nor which program the entry names, so an entry can be
// removed even while status() says notFound.
void LoginItem::unregisterItem() {
    const fs::path path = entryPath();
    if (::unlink(path.c_str()) != 0)
        throw LoginItemError(errno == ENOENT ? std::string("there is no login item to remove")
                                             : std::string("cannot remove the login item: ") + std::strerror(errno));
}

} // namespace veltrane
