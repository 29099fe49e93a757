/*
 * Works out which program draws the desktop icons, reads that program's own settings and position
 * files, and turns them into icon centres in screen points. The program is either fixed by the
 * options or found in the process list, and one reader per program fills a DesktopState, adding a
 * missing value where an icon's place isn't known. The result is held and handed out again until a
 * file monitor or a bus signal drops it or it grows older than the refresh interval. Those
 * callbacks need a running GLib main loop; without one, only the age limit brings in changes.
 */
#include "tools/finder-peer/RealDesktop.hpp"

#include "tools/finder-peer/IconLayouts.hpp"
#include "tools/finder-peer/TextMetrics.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::finderpeer {
namespace fs = std::filesystem;
namespace ae = veltrane::appleevents;
namespace {

// What is held is read again at least this often, for changes no monitor reports (the metadata journal
// is written through a shared mapping).
constexpr double refreshSeconds = 3;

// The monotonic clock keeps the age of the held state right when the wall clock is set. GLib
// counts microseconds, so 2500000 becomes 2.5.
double monotonicSeconds() { return double(g_get_monotonic_time()) / 1e6; }

struct Position {
    double x = 0, y = 0;
};

// "x,y" with optional blanks, whole numbers (as the file managers write them).
std::optional<Position> parsePair(std::string_view text, char separator) {
    // The text is split at the first separator, and both halves must be complete numbers. With a
    // comma, "10, 20" gives 10 and 20, while "1,2,3" fails because "2,3" does not parse to its
    // end.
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
        // The limit of a million keeps later scaling and rounding to 32-bit integers within range,
        // even at the largest zoom factor of 4.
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

// The list is x first, then y, the reverse of the [v, h] order of a QuickDraw point. Halves round
// away from zero, so 58.5 becomes 59.
Descriptor point(Position centre) {
    return Descriptor::list({Descriptor::int32(std::int32_t(std::lround(centre.x))),
                             Descriptor::int32(std::int32_t(std::lround(centre.y)))});
}

struct Item {
    std::string name;
    fs::path path;
};

// Names that start with a dot or end with a tilde are left out, as hidden and backup files. A
// folder that can't be opened gives an empty list, and an error midway keeps the items found so
// far.
std::vector<Item> desktopItems(const fs::path &folder) {
    std::vector<Item> items;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.' || name.back() == '~')
            continue;
        items.push_back({name, it->path()});
    }
    // Directory order is arbitrary. Sorting by name gives the readers the same sequence each time,
    // so positions don't change places between two reads.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.name < b.name; });
    return items;
}

// Links are not followed, so a symbolic link on the desktop yields its own metadata and not that
// of its target. A missing file, a missing attribute and an empty value all come back as no value.
// The GFile, the info and the string are owned here and released before returning.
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

std::optional<std::string> readText(const fs::path &path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A key file (GLib's .ini form); null when it cannot be read.
std::unique_ptr<GKeyFile, void (*)(GKeyFile *)> keyFile(const fs::path &path) {
    std::unique_ptr<GKeyFile, void (*)(GKeyFile *)> file(g_key_file_new(), g_key_file_free);
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr))
        file.reset();
    return file;
}

// This is the raw value, with the escapes of the key file left as they are. Callers must pass a
// file that isn't null; a missing group or key gives no value.
std::optional<std::string> keyString(GKeyFile *file, const char *group, const char *key) {
    char *value = g_key_file_get_value(file, group, key, nullptr);
    if (!value)
        return std::nullopt;
    std::string text(value);
    g_free(value);
    return text;
}

// Text after the number is tolerated, so "48px" reads as 48; only a value that doesn't begin with
// a number, or isn't finite, is refused.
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
    // Only the part after the last blank counts: "Sans Bold 12" gives 12, while "Sans" and "Sans
    // Bold" give nothing. The test is written as !(value > 0) so that a NaN is refused along with
    // zero and negative sizes.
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

// Candidates that don't exist fail the time query and are passed over, so callers may list
// guesses. On equal times the earlier candidate stays, and an empty path means that none exists.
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
    // The value must begin before the end of the tag that holds the name. Without this check a
    // property that only groups others, and has no value itself, would return the value of its
    // first child.
    const auto end = text->find('>', at);
    const auto value = text->find("value=\"", at);
    if (value == std::string::npos || value > end)
        return std::nullopt;
    // The 7 is the length of value=" including its quote, so the text starts just behind the
    // opening quote and runs up to the closing one.
    const auto close = text->find('"', value + 7);
    return text->substr(value + 7, close - value - 7);
}

// The GSettings value of `key` in `schema`, when that schema is installed.
std::optional<std::string> settingString(const char *schemaId, const char *key) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    // GSettings ends the process when asked for a schema or key that isn't installed. The lookup
    // here and the key test below have to come before g_settings_new and the read.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return std::nullopt;
    std::optional<std::string> value;
    if (g_settings_schema_has_key(schema, key)) {
        GSettings *settings = g_settings_new(schemaId);
        GVariant *variant = g_settings_get_value(settings, key);
        // A key of another type gives no value, since reading a string from such a variant would
        // be an error.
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

// GIO metadata positions: the top-left corner of the icon (Nautilus) or of the icon's cell (GNOME's
// desktop-icons), in screen points. `cellWidth` 0 means the icon itself.
void readMetadata(DesktopState &state, const std::vector<Item> &items, const char *attribute, double iconSize,
                  double cellWidth, double top) {
    // Each item adds exactly one entry, a missing value if need be, so the number of positions
    // matches the number of items.
    for (const auto &item : items) {
        auto text = metadataString(item.path, attribute);
        auto position = text ? parsePair(*text, ',') : std::nullopt;
        if (!position) {
            state.positions.push_back(missingValue());
            continue;
        }
        // The icon is centred across its cell, and sits `top` points below the cell's upper edge.
        // With a 64-point icon, a 120-point cell and a top of 4, a stored "10,20" becomes (10 +
        // 60, 20 + 4 + 32) = (70, 56). Without a cell, a 48-point icon stored there has its centre
        // at (34, 44).
        const double width = cellWidth > 0 ? cellWidth : iconSize;
        state.positions.push_back(point({position->x + width / 2, position->y + top + iconSize / 2}));
    }
}

// The same guarded lookup as for strings, with one more demand: the key must be a boolean, because
// its type isn't tested here. No value means that the schema or the key is absent, which is
// different from false.
std::optional<bool> settingFlag(const char *schemaId, const char *key) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, schemaId, TRUE) : nullptr;
    if (!schema)
        return std::nullopt;
    std::optional<bool> value;
    if (g_settings_schema_has_key(schema, key)) {
        GSettings *settings = g_settings_new(schemaId);
        value = bool(g_settings_get_boolean(settings, key));
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return value;
}

// Caja and Nemo: the desktop's own icons (Computer, Home, Trash, Network), each shown when its setting
// says so, keep their positions in the program's desktop-metadata file, in the form of the files' metadata.
struct SpecialIconsOf {
    const char *schema;          // the program's desktop settings
    fs::path metadata;           // its desktop-metadata file
    const char *positionKey;     // "caja-icon-position", "nemo-icon-position"
};

// Caja's and Nemo's icon box: stored points are scaled by the zoom level, whose icons are `iconSize` wide.
struct Zoom {
    double factor = 1, iconSize = 48;
};

// Only the stored corner is scaled; the half icon is already in screen points. At "large" the
// factor is 1.5 and the icon 72, so a stored (100, 40) becomes (150 + 36, 60 + 36) = (186, 96).
Descriptor zoomedCentre(Position position, const Zoom &zoom) {
    return point({position.x * zoom.factor + zoom.iconSize / 2, position.y * zoom.factor + zoom.iconSize / 2});
}

// The icons come in the fixed order computer, home, trash, network. A hidden one adds nothing,
// while a visible one without a stored position adds a missing value. A setting that isn't
// installed counts as hidden.
void readSpecialIcons(DesktopState &state, const SpecialIconsOf &program, const Zoom &zoom) {
    auto file = keyFile(program.metadata);
    for (const char *name : {"computer", "home", "trash", "network"}) {
        const std::string visibleKey = std::string(name) + "-icon-visible";
        if (!settingFlag(program.schema, visibleKey.c_str()).value_or(false))
            continue;
        auto text = file ? keyString(file.get(), name, program.positionKey) : std::nullopt;
        auto position = text ? parsePair(*text, ',') : std::nullopt;
        state.positions.push_back(position ? zoomedCentre(*position, zoom) : missingValue());
    }
}

// Caja's default zoom level for icon views, the desktop's too.
Zoom cajaZoom() {
    // The factor is relative to the standard 48-point icon, so "small" gives 32 / 48, about 0.67,
    // and "largest" gives 4. An unknown or absent level leaves the standard zoom.
    static constexpr std::pair<const char *, double> levels[] = {{"smallest", 16}, {"smaller", 24}, {"small", 32},
                                                                 {"standard", 48}, {"large", 72},   {"larger", 96},
                                                                 {"largest", 192}};
    Zoom zoom;
    if (auto level = settingString("org.mate.caja.icon-view", "default-zoom-level"))
        for (const auto &[name, size] : levels)
            if (*level == name)
                zoom = {size / 48, size};
    return zoom;
}

// A font setting's size in points ("Sans 10"), when the schema is installed.
void textSizeFromSetting(DesktopState &state, const char *schema, const char *key) {
    if (auto font = settingString(schema, key))
        if (auto size = fontSize(*font))
            state.textSize = Descriptor::int32(std::int32_t(std::lround(*size)));
}

// Both programs share one storage form and differ in attribute names, schemas and zoom: only
// Caja's zoom level is looked up, while Nemo is read at factor 1 with 48-point icons.
void readCajaOrNemo(DesktopState &state, const std::vector<Item> &items, const fs::path &config, bool caja) {
    const Zoom zoom = caja ? cajaZoom() : Zoom{};
    state.iconSize = Descriptor::int32(std::int32_t(zoom.iconSize));
    if (caja) {
        textSizeFromSetting(state, "org.mate.caja.desktop", "font");
        // Caja's own font setting goes first. The general interface font is asked only when that
        // gave no usable size.
        if (!state.textSize)
            textSizeFromSetting(state, "org.mate.interface", "font-name");
    } else {
        textSizeFromSetting(state, "org.nemo.desktop", "font");
    }
    // The program's own icons go in ahead of the files, so the order of the positions is special
    // icons first, then items by name.
    readSpecialIcons(state,
                     caja ? SpecialIconsOf{"org.mate.caja.desktop", config / "caja/desktop-metadata", "caja-icon-position"}
                          : SpecialIconsOf{"org.nemo.desktop", config / "nemo/desktop-metadata", "nemo-icon-position"},
                     zoom);
    const char *attribute = caja ? "metadata::caja-icon-position" : "metadata::nemo-icon-position";
    for (const auto &item : items) {
        auto text = metadataString(item.path, attribute);
        auto position = text ? parsePair(*text, ',') : std::nullopt;
        state.positions.push_back(position ? zoomedCentre(*position, zoom) : missingValue());
    }
}

void readGnomeDesktopIcons(DesktopState &state, const std::vector<Item> &items, const char *attribute) {
    // The extension's icon-size setting, with its icon and cell sizes (cells are wider than icons).
    struct Size {
        const char *name;
        double icon, cell;
    };
    static constexpr Size sizes[] = {{"tiny", 36, 72}, {"small", 48, 96}, {"standard", 64, 120}, {"large", 96, 130}};
    // Index 2 is "standard", which stays when the setting is missing or holds an unknown name.
    // Keep the index in step if rows are added to the table.
    Size chosen = sizes[2];
    if (auto setting = settingString("org.gnome.shell.extensions.ding", "icon-size"))
        for (const auto &size : sizes)
            if (*setting == size.name)
                chosen = size;
    state.iconSize = Descriptor::int32(std::int32_t(chosen.icon));
    readMetadata(state, items, attribute, chosen.icon, chosen.cell, 4);
}

// The screen the icons are drawn on; without an X server to ask, a common one.
ScreenArea screenArea() {
    if (auto area = currentScreenArea())
        return *area;
    return {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
}

std::optional<std::string> localeString(GKeyFile *file, const char *group, const char *key) {
    char *value = g_key_file_get_locale_string(file, group, key, nullptr, nullptr);
    if (!value)
        return std::nullopt;
    std::string text(value);
    g_free(value);
    return text;
}

// A desktop entry's own name and whether it asks to be hidden; other files: their displayed file name.
struct Label {
    std::string text;
    bool hidden = false;
};

Label labelOf(const Item &item) {
    Label label;
    // The display name is always valid UTF-8, which a raw file name need not be. It stays as the
    // label when a desktop entry can't be read or has no name.
    char *display = g_filename_display_name(item.name.c_str());
    label.text = display;
    g_free(display);
    if (item.name.size() > 8 && item.name.substr(item.name.size() - 8) == ".desktop")
        if (auto entry = keyFile(item.path)) {
            if (auto name = localeString(entry.get(), "Desktop Entry", "Name"))
                label.text = *name;
            // GLib returns false for a missing or malformed "Hidden" key, so such an entry is
            // shown.
            label.hidden = g_key_file_get_boolean(entry.get(), "Desktop Entry", "Hidden", nullptr);
        }
    return label;
}

bool xfconfFlag(const fs::path &channel, const std::string &name, bool fallback) {
    auto value = xfconfValue(channel, name);
    return value ? *value == "true" : fallback;
}

// xfdesktop keeps each icon's row and column of its grid in the position file of the work area's size,
// under the item's path (older files: its label). Its special icons are File System, Home and Trash.
void readXfdesktop(DesktopState &state, const std::vector<Item> &items, const fs::path &config,
                   const fs::path &home) {
    const fs::path channel = config / "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml";
    int iconSize = 48;
    // A size that is absent, zero, negative or not a number keeps the 48 set above.
    if (auto text = xfconfValue(channel, "icon-size"); text && std::atoi(text->c_str()) > 0)
        iconSize = std::atoi(text->c_str());
    state.iconSize = Descriptor::int32(iconSize);
    if (xfconfValue(channel, "use-custom-font-size") == "true")
        if (auto text = xfconfValue(channel, "font-size"); text && std::atof(text->c_str()) > 0)
            state.textSize = Descriptor::int32(std::int32_t(std::lround(std::atof(text->c_str()))));
    const ScreenArea screen = screenArea();
    // Stored rows and columns mean nothing without the grid, which depends on both the work area
    // and the icon size. The icon size must therefore be settled before this point.
    const XfdesktopGrid grid(screen.work, iconSize);
    const Rectangle area = xfdesktopIconArea(screen.work);
    const fs::path folder = config / "xfce4/desktop";
    std::unique_ptr<GKeyFile, void (*)(GKeyFile *)> file(nullptr, g_key_file_free);
    // The names run from the most specific to the most general, and the first file that loads is
    // kept. An area 1900 wide and 1000 high is looked for as icons.screen0-1900x1000.rc.
    for (const std::string name : {"icons.screen0-" + std::to_string(area.width) + "x" + std::to_string(area.height) + ".rc",
                                   std::string("icons.screen0.rc"), std::string("icons.screen.latest.rc")})
        if (!file)
            file = keyFile(folder / name);
    // This marker group tells the newer form, whose groups are item paths, from the older one,
    // whose groups are labels. Paths are tried only when it is present.
    const bool identifiedByPath = file && g_key_file_has_group(file.get(), "xfdesktop-version-4.10.3+-rcfile_format");

    // Finds the centre of one icon from its path, where it has one, and its label. It captures the
    // file and the grid by reference, so it is usable only inside this function.
    auto centre = [&](const std::optional<std::string> &path, const std::string &label) -> Descriptor {
        if (!file)
            return missingValue();
        for (const auto &group : {identifiedByPath ? path : std::nullopt, std::optional(label)}) {
            if (!group || !g_key_file_has_group(file.get(), group->c_str()))
                continue;
            auto row = keyNumber(file.get(), group->c_str(), "row");
            auto col = keyNumber(file.get(), group->c_str(), "col");
            // Rows and columns count from zero and must lie inside the present grid. A position
            // stored for a larger screen is reported as missing instead of being placed outside
            // it.
            if (row && col && *row >= 0 && *col >= 0 && *row < grid.rows() && *col < grid.columns()) {
                const Centre at = grid.centre(int(*row), int(*col));
                return point({at.x, at.y});
            }
            // The first group that exists decides. If its row or column is unusable, the label
            // isn't tried as well, since a group found under it could belong to another icon.
            break;
        }
        return missingValue();
    };
    if (xfconfFlag(channel, "show-filesystem", true))
        state.positions.push_back(centre(std::string("/"), "File System"));
    if (xfconfFlag(channel, "show-home", true))
        state.positions.push_back(centre(home.string(), "Home"));
    // Trash has no path to be stored under, so it is found by its label alone.
    if (xfconfFlag(channel, "show-trash", true))
        state.positions.push_back(centre(std::nullopt, "Trash"));
    for (const auto &item : items) {
        const Label label = labelOf(item);
        if (!label.hidden)
            state.positions.push_back(centre(item.path.string(), label.text));
    }
}

// PCManFM's desktop settings: the "*" group of the item file, else the [desktop] group of pcmanfm.conf.
struct PcmanfmDesktop {
    PcmanfmSort sort;
    bool showTrash = true, showDocuments = false;
    std::string font = "Sans 12";
};

PcmanfmDesktop pcmanfmDesktop(GKeyFile *items, GKeyFile *program) {
    PcmanfmDesktop desktop;
    // When `items` is null or lacks the "*" group, the program's file is used, and it may be null
    // too. The group name below follows from which file was picked, so the two must be chosen
    // together.
    GKeyFile *file = items && g_key_file_has_group(items, "*") ? items : program;
    const char *group = file == items ? "*" : "desktop";
    if (!file || !g_key_file_has_group(file, group))
        return desktop;
    gsize count = 0;
    if (char **list = g_key_file_get_string_list(file, group, "sort", &count, nullptr)) {
        desktop.sort = PcmanfmSort::parse(std::vector<std::string>(list, list + count));
        g_strfreev(list);
    }
    // GLib returns false both for a stored false and for a failed read. Looking at the error
    // separates them, so a missing "show_trash" keeps its default of true.
    auto flag = [&](const char *key, bool &value) {
        GError *error = nullptr;
        const bool read = g_key_file_get_boolean(file, group, key, &error);
        if (!error)
            value = read;
        g_clear_error(&error);
    };
    flag("show_trash", desktop.showTrash);
    flag("show_documents", desktop.showDocuments);
    if (auto font = keyString(file, group, "desktop_font"); font && !font->empty())
        desktop.font = *font;
    return desktop;
}

// PCManFM stores a position (the top-left corner of the item's cell) only for an item the user moved;
// it lays the others out itself, Trash first, in the order of its "sort" setting.
void readPcmanfm(DesktopState &state, const std::vector<Item> &items, const fs::path &config) {
    int iconSize = 48;
    if (auto libfm = keyFile(config / "libfm/libfm.conf"))
        if (auto size = keyNumber(libfm.get(), "ui", "big_icon_size"); size && *size > 0 && *size < 4096)
            iconSize = int(*size);
    state.iconSize = Descriptor::int32(iconSize);
    // Every profile's item file; the newest one is the one in use.
    const fs::path base = config / "pcmanfm";
    // One candidate path is formed for each entry of the folder, whether or not it is a profile.
    // newestExisting drops those that don't exist.
    std::vector<fs::path> candidates;
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error))
        candidates.push_back(it->path() / "desktop-items-0.conf");
    const fs::path chosen = newestExisting(candidates);
    // Both files must come from the same profile, so its folder is derived from the chosen item
    // file. With no item file anywhere, the "default" profile is used and may still supply
    // pcmanfm.conf.
    const fs::path profile = chosen.empty() ? base / "default" : chosen.parent_path();
    auto file = keyFile(profile / "desktop-items-0.conf");
    auto programSettings = keyFile(profile / "pcmanfm.conf");
    const PcmanfmDesktop desktop = pcmanfmDesktop(file.get(), programSettings.get());
    if (auto size = fontSize(desktop.font))
        state.textSize = Descriptor::int32(std::int32_t(std::lround(*size)));

    std::vector<PcmanfmItem> laid;
    // An item counts as stored as soon as the file has a group with its name, and a missing
    // coordinate then reads as 0. Without a group, `stored` is left alone and the item's place is
    // worked out in the layout.
    auto add = [&](PcmanfmItem item) {
        if (file && g_key_file_has_group(file.get(), item.name.c_str())) {
            auto x = keyNumber(file.get(), item.name.c_str(), "x");
            auto y = keyNumber(file.get(), item.name.c_str(), "y");
            item.stored = {int(x.value_or(0)), int(y.value_or(0))};
        }
        laid.push_back(std::move(item));
    };
    if (desktop.showTrash)
        add({.name = "trash:///", .displayName = "Trash", .folder = true, .first = true});
    if (desktop.showDocuments)
        if (const char *documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents && fs::is_directory(documents))
            add({.name = fs::path(documents).filename().string(), .displayName = fs::path(documents).filename().string(),
                 .folder = true, .first = true});
    for (const auto &item : items) {
        const Label label = labelOf(item);
        // Two queries are needed: `own` describes the entry itself, a link included, and gives the
        // time and size used for sorting, while `target` follows links, so that a link to a folder
        // sorts as a folder. An item that vanished since the listing fails lstat and is skipped; a
        // broken link is kept as a file.
        struct stat own {}, target {};
        if (label.hidden || lstat(item.path.c_str(), &own) != 0)
            continue;
        const bool folder = stat(item.path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        add({.name = item.name, .displayName = label.text, .mtime = own.st_mtime, .size = own.st_size, .folder = folder});
    }
    // Sorting must come before the layout, because the order of the items decides which free place
    // each one gets.
    sortPcmanfmItems(laid, desktop.sort);

    PcmanfmView view;
    view.iconSize = iconSize;
    // PCManFM is a GTK 2 program: its text follows the screen's own dots per inch.
    view.screen = screenArea();
    // The screen must be known before this line, since the line height depends on its dots per
    // inch, and the label callback below reads the height in turn.
    view.fontHeight = fontLineHeight(desktop.font, view.screen.dpi);
    // The callback refers to `view` and `desktop` themselves, so both must outlive the layout
    // call. A copy of the view would still measure with the values of this one.
    view.label = [&](const std::string &text) {
        const LabelExtents extents = labelExtents(desktop.font, view.screen.dpi, text, 100, view.fontHeight * 2);
        return std::pair(extents.width, extents.bottom);
    };
    // The positions follow the sorted layout order here, not the name order that the other readers
    // use for files.
    for (const Centre &centre : pcmanfmCentres(laid, view))
        state.positions.push_back(point({centre.x, centre.y}));
}

// PCManFM-Qt keeps "pos=@Point(x y)" for every item, the top-left corner of a 96-point-wide cell.
void readPcmanfmQt(DesktopState &state, const std::vector<Item> &items, const fs::path &config) {
    double iconSize = 48;
    const fs::path base = config / "pcmanfm-qt";
    if (auto settings = keyFile(base / "default/settings.conf"))
        if (auto size = keyNumber(settings.get(), "Desktop", "DesktopIconSize"); size && *size > 0)
            iconSize = *size;
    state.iconSize = Descriptor::int32(std::int32_t(iconSize));
    std::vector<fs::path> candidates;
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error))
        candidates.push_back(it->path() / "desktop-items-0.conf");
    const fs::path chosen = newestExisting(candidates);
    // The deleter is a plain function pointer, so an empty file handle has to be given one
    // explicitly. With no profile found, the items below all become missing values.
    auto file = chosen.empty() ? decltype(keyFile(chosen))(nullptr, g_key_file_free) : keyFile(chosen);
    // The cell is at least 96 wide and grows with larger icons: 48-point icons get 96, 128-point
    // icons get 128.
    const double cellWidth = std::max(iconSize, 96.0), top = 2;
    for (const auto &item : items) {
        std::optional<Position> corner;
        if (file)
            if (auto text = keyString(file.get(), item.name.c_str(), "pos")) {
                // In "@Point(10 20)" the parentheses stand at 6 and 12, so the part between them
                // is "10 20", split at the blank. The prefix test makes sure that `open` was found
                // and comes before `close`.
                const auto open = text->find('('), close = text->find(')');
                if (text->rfind("@Point(", 0) == 0 && close != std::string::npos)
                    corner = parsePair(std::string_view(*text).substr(open + 1, close - open - 1), ' ');
            }
        // With 48-point icons a corner of (10, 20) gives the centre (10 + 48, 20 + 2 + 24) = (58,
        // 46).
        state.positions.push_back(corner ? point({corner->x + cellWidth / 2, corner->y + top + iconSize / 2})
                                         : missingValue());
    }
}

bool commandLineHas(const std::string &commandLine, std::string_view word) {
    return commandLine.find(word) != std::string::npos;
}

} // namespace

std::optional<IconProgram> iconProgramNamed(std::string_view name) {
    static const std::map<std::string_view, IconProgram> names = {
        {"none", IconProgram::none},           {"nemo", IconProgram::nemo},
        {"caja", IconProgram::caja},           {"gnome-desktop-icons", IconProgram::gnomeDesktopIcons},
        {"nautilus", IconProgram::nautilus},   {"xfdesktop", IconProgram::xfdesktop},
        {"pcmanfm", IconProgram::pcmanfm},     {"pcmanfm-qt", IconProgram::pcmanfmQt},
    };
    // An unknown name gives no value, which is not the same as "none": "none" means that no
    // program draws icons, while no value leaves the choice to the caller.
    auto found = names.find(name);
    return found == names.end() ? std::nullopt : std::optional(found->second);
}

// Walks through the processes of the current user and returns the program of the first one that
// matches, in the order /proc lists them. Where /proc can't be read, the answer is that nobody
// draws icons.
IconProgram runningIconProgram() {
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        // Process folders have names made of digits alone; the other entries of /proc are passed
        // over.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        if (stat(it->path().c_str(), &info) != 0 || info.st_uid != geteuid())
            continue;
        auto comm = readText(it->path() / "comm");
        auto raw = readText(it->path() / "cmdline");
        // A process can end between the listing and these reads, so a failed read skips it and the
        // search goes on.
        if (!comm || !raw)
            continue;
        std::string name = comm->substr(0, comm->find('\n'));
        std::string commandLine = *raw;
        // The kernel separates arguments with NUL bytes. Blanks in their place make the line
        // ordinary text to search.
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        if (name == "nemo-desktop")
            return IconProgram::nemo;
        // Caja and both PCManFM variants also run as plain file managers under the same process
        // name, so their arguments decide whether they draw the desktop.
        if (name == "caja" && !commandLineHas(commandLine, "--no-desktop"))
            return IconProgram::caja;
        if (name == "xfdesktop")
            return IconProgram::xfdesktop;
        if (name == "pcmanfm" && commandLineHas(commandLine, "--desktop"))
            return IconProgram::pcmanfm;
        if (name == "pcmanfm-qt" && commandLineHas(commandLine, "--desktop"))
            return IconProgram::pcmanfmQt;
        // Linux cuts a process name to 15 characters, and this is what remains of
        // "nautilus-desktop". Writing the name in full would never match.
        if (name == "nautilus-deskto")
            return IconProgram::nautilus;
        // This extension is recognised by its command line alone, whatever the process is called.
        if (commandLineHas(commandLine, "ding@rastersoft.com") || commandLineHas(commandLine, "gtk4-ding"))
            return IconProgram::gnomeDesktopIcons;
    }
    return IconProgram::none;
}

RealDesktop::Options RealDesktop::Options::fromEnvironment() {
    Options options;
    const char *desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    // GLib gives null when no desktop folder is configured, and the usual "Desktop" in the home
    // folder takes its place.
    options.desktopFolder = desktop ? fs::path(desktop) : fs::path(g_get_home_dir()) / "Desktop";
    options.configFolder = g_get_user_config_dir();
    // An unset variable or an unknown name leaves `program` empty, so the running program is
    // looked up at each fresh read.
    if (const char *name = std::getenv("VELTRANE_DESKTOP_ICONS"))
        options.program = iconProgramNamed(name);
    return options;
}

// Owns the file monitors and the bus connection. Their callbacks hold a bare pointer to the
// RealDesktop, so they are cancelled and unsubscribed here before their references are given up.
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

// The callbacks registered here receive `this`, so the object must stay at its address for as long
// as the watches exist.
RealDesktop::RealDesktop(Options options) : options_(std::move(options)), watches_(std::make_unique<Watches>()) {
    // PCManFM's layout measures text: the fonts are loaded now rather than while the first question waits.
    if ((options_.program ? *options_.program : runningIconProgram()) == IconProgram::pcmanfm)
        labelExtents("Sans 12", 96, "Trash", 100, fontLineHeight("Sans 12", 96) * 2);
    // The kind of event doesn't matter, because any change drops the whole held state. The plus
    // sign turns the lambda into the plain function pointer that GLib's C interface takes.
    auto changed = +[](GFileMonitor *, GFile *, GFile *, GFileMonitorEvent, gpointer self) {
        static_cast<RealDesktop *>(self)->invalidate();
    };
    // Directory monitors don't reach into subfolders, so each folder is listed by itself. Changes
    // elsewhere, such as in a profile not called "default" or in Caja's and Nemo's
    // desktop-metadata files, show up through the timed refresh.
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
        // A monitor that can't be created is left out without an error, and the timed refresh
        // covers its folder.
        if (GFileMonitor *monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr)) {
            g_signal_connect(monitor, "changed", G_CALLBACK(changed), this);
            watches_->monitors.push_back(monitor);
        }
        g_object_unref(file);
    }
    // The metadata daemon announces every attribute it writes.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        watches_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The connection is asked for only when the environment names a session bus, since GIO could
    // otherwise look for one or start one by other means. Without a bus this step is skipped, and
    // metadata changes depend on the monitors and the refresh interval.
    if (watches_->bus)
        watches_->subscription = g_dbus_connection_signal_subscribe(
            watches_->bus, nullptr, "org.gtk.vfs.Metadata", "AttributeChanged", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *, gpointer self) {
                static_cast<RealDesktop *>(self)->invalidate();
            },
            this, nullptr);
}

// Defined here because Watches is complete only in this file, and destroying the member that owns
// it needs the full type.
RealDesktop::~RealDesktop() = default;

// Nothing is read at this point. A burst of change events therefore costs one new read, made when
// the next question arrives.
void RealDesktop::invalidate() { held_.reset(); }

DesktopState RealDesktop::state() {
    // The process list is looked through only when the desktop is read again, not for every event.
    const double now = monotonicSeconds();
    // The time was taken before the read, so a slow read counts towards the age of its result.
    // Callers get a copy, which a later invalidate can't touch.
    if (!held_ || now - heldAt_ > refreshSeconds) {
        const IconProgram program = options_.program ? *options_.program : runningIconProgram();
        held_ = read(program);
        heldAt_ = now;
    }
    return *held_;
}

// Arrangement and label position are the same for each program and are set first. The readers then
// add sizes and positions, and whatever they can't find out stays unset.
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
    case IconProgram::caja:
        readCajaOrNemo(state, items, options_.configFolder, program == IconProgram::caja);
        break;
    case IconProgram::nautilus:
        // Nautilus is read with a fixed icon size of 48, and its stored point is the icon's own
        // corner, hence the zero cell width and top.
        state.iconSize = Descriptor::int32(48);
        readMetadata(state, items, "metadata::nautilus-icon-position", 48, 0, 0);
        break;
    case IconProgram::gnomeDesktopIcons:
        readGnomeDesktopIcons(state, items, "metadata::desktop-icon-position");
        break;
    case IconProgram::xfdesktop:
        readXfdesktop(state, items, options_.configFolder, g_get_home_dir());
        break;
    case IconProgram::pcmanfm:
        readPcmanfm(state, items, options_.configFolder);
        break;
    case IconProgram::pcmanfmQt:
        readPcmanfmQt(state, items, options_.configFolder);
        break;
    }
    return state;
}

} // namespace veltrane::finderpeer
