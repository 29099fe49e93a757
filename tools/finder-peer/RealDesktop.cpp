#include "tools/finder-peer/RealDesktop.hpp"

#include "platform/bundle/FileDescriptor.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::finderpeer {
namespace fs = std::filesystem;
namespace ae = veltrane::appleevents;
namespace {

// What is held is read again at least this often, for changes no monitor reports (the metadata journal
// is written through a shared mapping).
constexpr double refreshSeconds = 3;
// The most desktop items Veltrane takes.
constexpr std::size_t maximumItems = 1024;

double monotonicSeconds() { return double(g_get_monotonic_time()) / 1e6; }

struct Position {
    double x = 0, y = 0;
};

// "x,y" with optional blanks, whole numbers (as the file managers write them).
std::optional<Position> parsePair(std::string_view text, char separator) {
    const auto comma = text.find(separator);
    if (comma == std::string_view::npos)
        return std::nullopt;
    auto number = [](std::string_view part) -> std::optional<double> {
        std::string trimmed(part);
        trimmed.erase(0, trimmed.find_first_not_of(" \t"));
        trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
        if (trimmed.empty())
            return std::nullopt;
        char *end = nullptr;
        const double value = std::strtod(trimmed.c_str(), &end);
        if (*end != '\0' || !std::isfinite(value) || std::fabs(value) > 1e6)
            return std::nullopt;
        return value;
    };
    auto x = number(text.substr(0, comma));
    auto y = number(text.substr(comma + 1));
    if (!x || !y)
        return std::nullopt;
    return Position{*x, *y};
}

Descriptor point(Position centre) {
    return Descriptor::list({Descriptor::int32(std::int32_t(std::lround(centre.x))),
                             Descriptor::int32(std::int32_t(std::lround(centre.y)))});
}

struct Item {
    std::string name;
    fs::path path;
};

// The desktop's items in name order. Listing stops one past the most items Veltrane takes: a longer
// desktop is refused whatever its items are.
std::vector<Item> desktopItems(const fs::path &folder) {
    std::vector<Item> items;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end && items.size() <= maximumItems;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.' || name.back() == '~')
            continue;
        items.push_back({name, it->path()});
    }
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.name < b.name; });
    return items;
}

std::optional<std::string> metadataString(const fs::path &path, const char *attribute) {
    GFile *file = g_file_new_for_path(path.c_str());
    GFileInfo *info = g_file_query_info(file, attribute, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    std::optional<std::string> value;
    if (info) {
        if (g_file_info_has_attribute(info, attribute)) {
            char *text = g_file_info_get_attribute_as_string(info, attribute);
            if (text && *text)
                value = text;
            g_free(text);
        }
        g_object_unref(info);
    }
    g_object_unref(file);
    return value;
}

// The whole of a settings or process file. Absent unless it is a regular file (not a link, a pipe or a
// device, which could hold the peer for ever) of at most 1 MiB.
std::optional<std::string> readText(const fs::path &path) {
    constexpr std::size_t limit = 1 << 20;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // The size from fstat is not trusted: files under /proc report 0.
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        if (text.size() + std::size_t(got) > limit)
            return std::nullopt;
        text.append(buffer, std::size_t(got));
    }
}

// A key file (GLib's .ini form); null when it cannot be read.
std::unique_ptr<GKeyFile, void (*)(GKeyFile *)> keyFile(const fs::path &path) {
    std::unique_ptr<GKeyFile, void (*)(GKeyFile *)> file(g_key_file_new(), g_key_file_free);
    auto text = readText(path);
    if (!text || !g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
        file.reset();
    return file;
}

std::optional<std::string> keyString(GKeyFile *file, const char *group, const char *key) {
    char *value = g_key_file_get_value(file, group, key, nullptr);
    if (!value)
        return std::nullopt;
    std::string text(value);
    g_free(value);
    return text;
}

std::optional<double> keyNumber(GKeyFile *file, const char *group, const char *key) {
    auto text = keyString(file, group, key);
    if (!text)
        return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (end == text->c_str() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The trailing size of a font description such as "Sans 12".
std::optional<double> fontSize(const std::string &description) {
    const auto blank = description.find_last_of(' ');
    if (blank == std::string::npos)
        return std::nullopt;
    char *end = nullptr;
    const std::string tail = description.substr(blank + 1);
    const double value = std::strtod(tail.c_str(), &end);
    if (end == tail.c_str() || *end != '\0' || !(value > 0))
        return std::nullopt;
    return value;
}

fs::path newestExisting(const std::vector<fs::path> &candidates) {
    fs::path best;
    fs::file_time_type bestTime{};
    for (const auto &candidate : candidates) {
        std::error_code error;
        const auto time = fs::last_write_time(candidate, error);
        if (!error && (best.empty() || time > bestTime)) {
            best = candidate;
            bestTime = time;
        }
    }
    return best;
}

// One value from an xfconf channel file: <property name="icon-size" type="uint" value="48"/> under
// <property name="desktop-icons">. A plain scan: the file is written by xfconfd in this one form.
std::optional<std::string> xfconfValue(const fs::path &channel, const std::string &name) {
    auto text = readText(channel);
    if (!text)
        return std::nullopt;
    const std::string needle = "name=\"" + name + "\"";
    const auto at = text->find(needle);
    if (at == std::string::npos)
        return std::nullopt;
    const auto end = text->find('>', at);
    const auto value = text->find("value=\"", at);
    if (value == std::string::npos || value > end)
        return std::nullopt;
    const auto close = text->find('"', value + 7);
    return text->substr(value + 7, close - value - 7);
}

// The GSettings value of `key` in `schema`, when that schema is installed.
std::optional<std::string> settingString(const char *schemaId, const char *key) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return std::nullopt;
    std::optional<std::string> value;
    if (g_settings_schema_has_key(schema, key)) {
        GSettings *settings = g_settings_new(schemaId);
        GVariant *variant = g_settings_get_value(settings, key);
        if (g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING))
            value = g_variant_get_string(variant, nullptr);
        g_variant_unref(variant);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return value;
}

Descriptor labelsBelow() { return Descriptor::code(ae::type::enumerated, ae::fourCharCode("lbot")); }
Descriptor notArranged() { return Descriptor::code(ae::type::enumerated, ae::fourCharCode("narr")); }

// GIO metadata positions: the top-left corner of the icon (Nemo, Caja, Nautilus) or of the icon's cell
// (GNOME's desktop-icons), in screen points. `cellWidth` 0 means the icon itself.
void readMetadata(DesktopState &state, const std::vector<Item> &items, const char *attribute, double iconSize,
                  double cellWidth, double top) {
    for (const auto &item : items) {
        auto text = metadataString(item.path, attribute);
        auto position = text ? parsePair(*text, ',') : std::nullopt;
        if (!position) {
            state.positions.push_back(missingValue());
            continue;
        }
        const double width = cellWidth > 0 ? cellWidth : iconSize;
        state.positions.push_back(point({position->x + width / 2, position->y + top + iconSize / 2}));
    }
}

void readGnomeDesktopIcons(DesktopState &state, const std::vector<Item> &items, const char *attribute) {
    // The extension's icon-size setting, with its icon and cell sizes (cells are wider than icons).
    struct Size {
        const char *name;
        double icon, cell;
    };
    static constexpr Size sizes[] = {{"tiny", 36, 72}, {"small", 48, 96}, {"standard", 64, 120}, {"large", 96, 130}};
    Size chosen = sizes[2];
    if (auto setting = settingString("org.gnome.shell.extensions.ding", "icon-size"))
        for (const auto &size : sizes)
            if (*setting == size.name)
                chosen = size;
    state.iconSize = Descriptor::int32(std::int32_t(chosen.icon));
    readMetadata(state, items, attribute, chosen.icon, chosen.cell, 4);
}

void readXfdesktop(DesktopState &state, const std::vector<Item> &items, const fs::path &config) {
    const fs::path channel = config / "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml";
    double iconSize = 48;
    if (auto text = xfconfValue(channel, "icon-size"); text && std::atof(text->c_str()) > 0)
        iconSize = std::atof(text->c_str());
    state.iconSize = Descriptor::int32(std::int32_t(iconSize));
    if (xfconfValue(channel, "use-custom-font-size") == "true")
        if (auto text = xfconfValue(channel, "font-size"); text && std::atof(text->c_str()) > 0)
            state.textSize = Descriptor::int32(std::int32_t(std::lround(std::atof(text->c_str()))));
    // Its grid: cells 2.5 icons wide plus padding, spaced apart, behind a screen margin.
    const double padding = 6, spacing = 2, margin = 8, cell = 2.5 * iconSize + 2 * padding;
    const fs::path folder = config / "xfce4/desktop";
    std::vector<fs::path> candidates;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("icons.screen", 0) == 0 && name.size() > 3 && name.substr(name.size() - 3) == ".rc")
            candidates.push_back(it->path());
    }
    const fs::path latest = newestExisting(candidates);
    auto file = latest.empty() ? decltype(keyFile(latest))(nullptr, g_key_file_free) : keyFile(latest);
    for (const auto &item : items) {
        std::optional<Position> centre;
        if (file) {
            char *uri = g_filename_to_uri(item.path.c_str(), nullptr, nullptr);
            for (const auto &group : {std::string(uri ? uri : ""), item.path.string(), item.name}) {
                auto row = keyNumber(file.get(), group.c_str(), "row");
                auto col = keyNumber(file.get(), group.c_str(), "col");
                if (row && col && *row >= 0 && *col >= 0) {
                    centre = Position{margin + *col * (cell + spacing) + cell / 2,
                                      margin + *row * (cell + spacing) + padding + iconSize / 2};
                    break;
                }
            }
            g_free(uri);
        }
        state.positions.push_back(centre ? point(*centre) : missingValue());
    }
}

void readPcmanfm(DesktopState &state, const std::vector<Item> &items, const fs::path &config, bool qt) {
    double iconSize = 48;
    const fs::path base = config / (qt ? "pcmanfm-qt" : "pcmanfm");
    if (qt) {
        if (auto settings = keyFile(base / "default/settings.conf"))
            if (auto size = keyNumber(settings.get(), "Desktop", "DesktopIconSize"); size && *size > 0)
                iconSize = *size;
    } else if (auto libfm = keyFile(config / "libfm/libfm.conf")) {
        if (auto size = keyNumber(libfm.get(), "ui", "big_icon_size"); size && *size > 0)
            iconSize = *size;
    }
    state.iconSize = Descriptor::int32(std::int32_t(iconSize));
    // Every profile's item file; the newest one is the one in use.
    std::vector<fs::path> candidates;
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error))
        candidates.push_back(it->path() / "desktop-items-0.conf");
    const fs::path chosen = newestExisting(candidates);
    auto file = chosen.empty() ? decltype(keyFile(chosen))(nullptr, g_key_file_free) : keyFile(chosen);
    if (file && !qt)
        if (auto font = keyString(file.get(), "*", "desktop_font"))
            if (auto size = fontSize(*font))
                state.textSize = Descriptor::int32(std::int32_t(std::lround(*size)));
    // Positions are the top-left corners of the item cells; the icon stands centred at the cell's top.
    const double cellWidth = std::max(iconSize, 96.0), top = 2;
    for (const auto &item : items) {
        std::optional<Position> corner;
        if (file) {
            if (qt) {
                // pos=@Point(x y)
                if (auto text = keyString(file.get(), item.name.c_str(), "pos")) {
                    const auto open = text->find('('), close = text->find(')');
                    if (text->rfind("@Point(", 0) == 0 && close != std::string::npos)
                        corner = parsePair(std::string_view(*text).substr(open + 1, close - open - 1), ' ');
                }
            } else {
                auto x = keyNumber(file.get(), item.name.c_str(), "x");
                auto y = keyNumber(file.get(), item.name.c_str(), "y");
                if (x && y)
                    corner = Position{*x, *y};
            }
        }
        state.positions.push_back(corner ? point({corner->x + cellWidth / 2, corner->y + top + iconSize / 2})
                                         : missingValue());
    }
}

bool hasArgument(const std::vector<std::string> &arguments, std::string_view argument) {
    return std::find(arguments.begin() + std::min<std::size_t>(1, arguments.size()), arguments.end(), argument) !=
           arguments.end();
}

// GNOME's desktop-icons extensions run their program as a gjs script from the extension's folder:
// "gjs …/ding@rastersoft.com/app/ding.js -E …" (the GTK 4 one from a "gtk4-ding@…" folder). Another
// program that merely mentions such a path (an editor, a search) is not it.
bool runsDesktopIconsScript(std::string_view name, const std::vector<std::string> &arguments) {
    auto isGjs = [](std::string_view executable) { return executable == "gjs" || executable == "gjs-console"; };
    if (arguments.empty() || !(isGjs(name) || isGjs(fs::path(arguments[0]).filename().string())))
        return false;
    return std::any_of(arguments.begin() + 1, arguments.end(), [](const std::string &argument) {
        const fs::path script(argument);
        if (script.extension() != ".js")
            return false;
        for (const auto &part : script.parent_path()) {
            const std::string folder = part.string();
            if (folder == "ding@rastersoft.com" || folder.rfind("gtk4-ding@", 0) == 0)
                return true;
        }
        return false;
    });
}

} // namespace

std::optional<IconProgram> iconProgramNamed(std::string_view name) {
    static const std::map<std::string_view, IconProgram> names = {
        {"none", IconProgram::none},           {"nemo", IconProgram::nemo},
        {"caja", IconProgram::caja},           {"gnome-desktop-icons", IconProgram::gnomeDesktopIcons},
        {"nautilus", IconProgram::nautilus},   {"xfdesktop", IconProgram::xfdesktop},
        {"pcmanfm", IconProgram::pcmanfm},     {"pcmanfm-qt", IconProgram::pcmanfmQt},
    };
    auto found = names.find(name);
    return found == names.end() ? std::nullopt : std::optional(found->second);
}

IconProgram iconProgramOf(std::string_view name, const std::vector<std::string> &arguments) {
    if (name == "nemo-desktop")
        return IconProgram::nemo;
    if (name == "caja" && !hasArgument(arguments, "--no-desktop"))
        return IconProgram::caja;
    if (name == "xfdesktop")
        return IconProgram::xfdesktop;
    if (name == "pcmanfm" && hasArgument(arguments, "--desktop"))
        return IconProgram::pcmanfm;
    if (name == "pcmanfm-qt" && hasArgument(arguments, "--desktop"))
        return IconProgram::pcmanfmQt;
    if (name == "nautilus-deskto")
        return IconProgram::nautilus;
    if (runsDesktopIconsScript(name, arguments))
        return IconProgram::gnomeDesktopIcons;
    return IconProgram::none;
}

IconProgram runningIconProgram() {
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        if (stat(it->path().c_str(), &info) != 0 || info.st_uid != geteuid())
            continue;
        auto comm = readText(it->path() / "comm");
        auto commandLine = readText(it->path() / "cmdline");
        if (!comm || !commandLine)
            continue;
        std::vector<std::string> arguments;
        for (std::size_t at = 0; at < commandLine->size();) {
            const auto end = std::min(commandLine->find('\0', at), commandLine->size());
            arguments.push_back(commandLine->substr(at, end - at));
            at = end + 1;
        }
        const IconProgram program = iconProgramOf(comm->substr(0, comm->find('\n')), arguments);
        if (program != IconProgram::none)
            return program;
    }
    return IconProgram::none;
}

RealDesktop::Options RealDesktop::Options::fromEnvironment() {
    Options options;
    const char *desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    options.desktopFolder = desktop ? fs::path(desktop) : fs::path(g_get_home_dir()) / "Desktop";
    options.configFolder = g_get_user_config_dir();
    if (const char *name = std::getenv("VELTRANE_DESKTOP_ICONS"))
        options.program = iconProgramNamed(name);
    return options;
}

struct RealDesktop::Watches {
    std::vector<GFileMonitor *> monitors;
    GDBusConnection *bus = nullptr;
    guint subscription = 0;
    ~Watches() {
        for (auto *monitor : monitors) {
            g_file_monitor_cancel(monitor);
            g_object_unref(monitor);
        }
        if (bus) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            g_object_unref(bus);
        }
    }
};

RealDesktop::RealDesktop(Options options) : options_(std::move(options)), watches_(std::make_unique<Watches>()) {
    auto changed = +[](GFileMonitor *, GFile *, GFile *, GFileMonitorEvent, gpointer self) {
        static_cast<RealDesktop *>(self)->invalidate();
    };
    const std::vector<fs::path> folders = {
        options_.desktopFolder,
        options_.configFolder / "xfce4/desktop",
        options_.configFolder / "xfce4/xfconf/xfce-perchannel-xml",
        options_.configFolder / "pcmanfm/default",
        options_.configFolder / "pcmanfm-qt/default",
        options_.configFolder / "libfm",
        fs::path(g_get_user_data_dir()) / "gvfs-metadata",
    };
    for (const auto &folder : folders) {
        GFile *file = g_file_new_for_path(folder.c_str());
        if (GFileMonitor *monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr)) {
            g_signal_connect(monitor, "changed", G_CALLBACK(changed), this);
            watches_->monitors.push_back(monitor);
        }
        g_object_unref(file);
    }
    // The metadata daemon announces every attribute it writes.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        watches_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (watches_->bus)
        watches_->subscription = g_dbus_connection_signal_subscribe(
            watches_->bus, nullptr, "org.gtk.vfs.Metadata", "AttributeChanged", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *, gpointer self) {
                static_cast<RealDesktop *>(self)->invalidate();
            },
            this, nullptr);
}

RealDesktop::~RealDesktop() = default;

void RealDesktop::invalidate() { held_.reset(); }

DesktopState RealDesktop::state() {
    // The process list is looked through only when the desktop is read again, not for every event.
    const double now = monotonicSeconds();
    if (!held_ || now - heldAt_ > refreshSeconds) {
        const IconProgram program = options_.program ? *options_.program : runningIconProgram();
        held_ = read(program);
        heldAt_ = now;
    }
    return *held_;
}

DesktopState RealDesktop::read(IconProgram program) const {
    DesktopState state;
    state.arrangement = notArranged();
    state.labelPosition = labelsBelow();
    if (program == IconProgram::none)
        return state;   // nobody draws icons: an empty desktop
    const auto items = desktopItems(options_.desktopFolder);
    switch (program) {
    case IconProgram::none:
        break;
    case IconProgram::nemo:
        state.iconSize = Descriptor::int32(48);
        readMetadata(state, items, "metadata::nemo-icon-position", 48, 0, 0);
        break;
    case IconProgram::caja:
        state.iconSize = Descriptor::int32(48);
        readMetadata(state, items, "metadata::caja-icon-position", 48, 0, 0);
        break;
    case IconProgram::nautilus:
        state.iconSize = Descriptor::int32(48);
        readMetadata(state, items, "metadata::nautilus-icon-position", 48, 0, 0);
        break;
    case IconProgram::gnomeDesktopIcons:
        readGnomeDesktopIcons(state, items, "metadata::desktop-icon-position");
        break;
    case IconProgram::xfdesktop:
        readXfdesktop(state, items, options_.configFolder);
        break;
    case IconProgram::pcmanfm:
        readPcmanfm(state, items, options_.configFolder, false);
        break;
    case IconProgram::pcmanfmQt:
        readPcmanfm(state, items, options_.configFolder, true);
        break;
    }
    return state;
}

} // namespace veltrane::finderpeer
