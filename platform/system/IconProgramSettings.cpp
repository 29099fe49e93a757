/*
 * Reads, replaces and restores the wallpaper of the program that draws the desktop icons. Each of
 * the four supported programs keeps it elsewhere: Caja and Nemo in GSettings, PCManFM in a key
 * file or its running instance, xfdesktop in xfconf. The public functions pick the matching reader
 * or writer by program name. A setting travels as a map from key to text in which an empty text
 * means unset, plus a "program" entry that tells the restoring call whom it belongs to. Read the
 * setting before showing a picture, or there is nothing to put back.
 */
#include "platform/system/IconProgramSettings.hpp"

// GIO before Qt: Qt's `signals` keyword would rename a field of GIO's headers.
#include <gio/gio.h>

#include "platform/system/ProcessEnvironment.hpp"

#include <QProcess>
#include <QRegularExpression>


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace veltrane {
namespace {

// Lets unique_ptr drop its GObject reference; unique_ptr does not call it for null.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The settings of `schemaId` when it is installed with `key`; null otherwise.
std::unique_ptr<GSettings, Unref> settingsWith(const char *schemaId, const char *key) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    // Looked up by hand because creating GSettings for a schema that is not installed ends the
    // whole process. TRUE searches the parent sources too.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, key);
    GSettings *settings = hasKey ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
    // The settings object keeps its own reference to the schema, so this one can go.
    g_settings_schema_unref(schema);
    return std::unique_ptr<GSettings, Unref>(settings);
}

namespace fs = std::filesystem;

// Keys of a GSettings schema: each value printed as GVariant text, empty where the user never set it.
std::optional<WallpaperSetting> readSettingsKeys(const char *schemaId, const std::vector<const char *> &keys) {
    // The list must not be empty. Only its first key is checked against the schema; the others are
    // read unchecked, so a caller must name keys that exist beside it.
    const auto settings = settingsWith(schemaId, keys.front());
    if (!settings)
        return std::nullopt;
    WallpaperSetting values;
    for (const char *key : keys) {
        // Null when the user never set the key. Reading the plain value would return the default
        // instead, and restoring that would pin it as the user's choice.
        GVariant *user = g_settings_get_user_value(settings.get(), key);
        std::string text;
        if (user) {
            // TRUE adds type annotations where the text alone would be ambiguous, so that it
            // parses back to the same type.
            gchar *printed = g_variant_print(user, TRUE);
            text = printed;
            g_free(printed);
            g_variant_unref(user);
        }
        values[key] = text;
    }
    return values;
}

// Writes keys of a GSettings schema together (the program sees one change), each value GVariant text of the
// key's type, an empty one resetting the key; waits until they are written.
bool writeSettingsKeys(const char *schemaId, const WallpaperSetting &values) {
    // An empty map is refused first, as begin() has no element to take a key from.
    const auto settings = values.empty() ? nullptr : settingsWith(schemaId, values.begin()->first.c_str());
    if (!settings)
        return false;
    GSettingsSchema *schema = nullptr;
    // g_object_get hands out a new reference, released at the end of the function.
    g_object_get(settings.get(), "settings-schema", &schema, nullptr);
    bool written = true;
    // From here changes are only collected; g_settings_apply below sends them together.
    g_settings_delay(settings.get());
    for (const auto &[key, text] : values) {
        // Writing a key the schema lacks would end the process. It is skipped and makes the result
        // false, while the remaining keys are still written.
        if (!g_settings_schema_has_key(schema, key.c_str())) {
            written = false;
            continue;
        }
        if (text.empty()) {
            g_settings_reset(settings.get(), key.c_str());
            continue;
        }
        GSettingsSchemaKey *schemaKey = g_settings_schema_get_key(schema, key.c_str());
        // Null when the text is not a value of the key's type; the key then keeps its value and
        // the result is false.
        GVariant *value = g_variant_parse(g_settings_schema_key_get_value_type(schemaKey), text.c_str(), nullptr,
                                          nullptr, nullptr);
        g_settings_schema_key_unref(schemaKey);
        if (!value || !g_settings_set_value(settings.get(), key.c_str(), value))
            written = false;
        if (value)
            g_variant_unref(value); // parsed values are not floating
    }
    g_settings_apply(settings.get());
    // GSettings writes in the background; without this wait a caller could go on, or exit, before
    // the change is stored.
    g_settings_sync();
    g_settings_schema_unref(schema);
    return written;
}

// Makes GVariant text of a plain string, the form writeSettingsKeys() parses: /a/b.png becomes
// '/a/b.png', and a path with an apostrophe is put in double quotes.
std::string quoted(const std::string &text) {
    // A new GVariant is floating; sinking it gives this function a reference it can release below.
    GVariant *value = g_variant_ref_sink(g_variant_new_string(text.c_str()));
    gchar *printed = g_variant_print(value, FALSE);
    std::string result = printed;
    g_free(printed);
    g_variant_unref(value);
    return result;
}

// Runs a short command; its standard output when it ends with status 0 within ten seconds.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setEnvironment(startingEnvironment());
    process.start(program, arguments);
    // Also false at once when the program could not be started. Otherwise the process is killed
    // and waited for, so it is not still running when its QProcess is destroyed. A hanging command
    // can thus block the caller for up to 15 seconds.
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return std::nullopt;
    }
    // A crash is checked for first, because the exit code means something only after a normal
    // exit.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

fs::path configHome() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // A variable set to an empty string counts as unset: with HOME=/home/u the result is then
    // /home/u/.config.
    if (config && *config)
        return config;
    const char *home = std::getenv("HOME");
    return fs::path(home ? home : "") / ".config";
}

// PCManFM's desktop settings: the newest profile's file is the one in use.
fs::path pcmanfmDesktopFile() {
    const fs::path base = configHome() / "pcmanfm";
    fs::path chosen;
    fs::file_time_type newest{};
    std::error_code error;
    // With no pcmanfm folder the error code is set and the loop has no entries, so the default
    // profile's path is returned.
    for (const auto &entry : fs::directory_iterator(base, error)) {
        const fs::path file = entry.path() / "desktop-items-0.conf";
        const auto time = fs::last_write_time(file, error);
        // A profile without this file sets the error and is passed over. The first file found is
        // taken whatever its time, later ones only when newer.
        if (!error && (chosen.empty() || time > newest)) {
            chosen = file;
            newest = time;
        }
    }
    return chosen.empty() ? base / "default/desktop-items-0.conf" : chosen;
}

// A PCManFM of this user runs on this display. Without one, `pcmanfm --set-wallpaper` would stay running
// as a new instance instead of passing the picture on. (Its socket cannot be probed: a connection that
// sends nothing makes it open a folder window.)
bool pcmanfmRunning() {
    const char *display = std::getenv("DISPLAY");
    if (!display)
        return false;
    const std::string wanted = std::string("DISPLAY=") + display;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        if (!std::getline(comm, command) || command != "pcmanfm")
            continue;
        std::ifstream environ(entry.path() / "environ"); // readable only for this user's processes
        std::string variable;
        // The entries are separated by NUL characters and compared whole, so DISPLAY=:1 does not
        // match a process on DISPLAY=:10.
        while (std::getline(environ, variable, '\0'))
            if (variable == wanted)
                return true;
    }
    return false;
}

constexpr const char *pcmanfmKeys[] = {"wallpaper", "wallpaper_mode"};

// Always returns both keys: a missing file or key leaves its value empty, which writePcmanfm()
// later takes as unset.
std::optional<WallpaperSetting> readPcmanfm() {
    WallpaperSetting values{{"wallpaper", ""}, {"wallpaper_mode", ""}};
    GKeyFile *file = g_key_file_new();
    // Values are read raw, without undoing escapes, and written back raw by g_key_file_set_value,
    // so they survive the round trip unchanged.
    if (g_key_file_load_from_file(file, pcmanfmDesktopFile().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr))
        for (const char *key : pcmanfmKeys)
            if (gchar *value = g_key_file_get_value(file, "*", key, nullptr)) {
                values[key] = value;
                g_free(value);
            }
    g_key_file_free(file);
    return values;
}

// A running PCManFM is told (it writes its own file); else its file is edited, keys with empty values removed.
bool writePcmanfm(const WallpaperSetting &values) {
    // Both keys must be present, as at() throws otherwise: showWallpaperPicture() supplies them
    // and restoreWallpaperSetting() checks for them.
    const std::string picture = values.at("wallpaper"), mode = values.at("wallpaper_mode");
    if (pcmanfmRunning()) {
        // There is no unset on the command line, so an empty mode becomes "color"; with an empty
        // picture as well, the mode is the only argument.
        QStringList arguments{"--wallpaper-mode=" + QString::fromStdString(mode.empty() ? "color" : mode)};
        if (!picture.empty())
            arguments << "--set-wallpaper=" + QString::fromStdString(picture);
        return run("pcmanfm", arguments).has_value();
    }
    const fs::path path = pcmanfmDesktopFile();
    GKeyFile *file = g_key_file_new();
    // A failed load is no error here: the key file is then empty and saving creates it with only
    // these keys. A loaded one keeps its other settings and comments.
    g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    for (const char *key : pcmanfmKeys) {
        if (values.at(key).empty())
            g_key_file_remove_key(file, "*", key, nullptr);
        else
            g_key_file_set_value(file, "*", key, values.at(key).c_str());
    }
    std::error_code error;
    // The outcome is not checked, because saving below fails anyway when the folder is missing.
    fs::create_directories(path.parent_path(), error);
    const bool saved = g_key_file_save_to_file(file, path.c_str(), nullptr);
    g_key_file_free(file);
    return saved;
}

// xfdesktop keeps a backdrop per monitor and workspace: /backdrop/screen0/monitor<name>/workspace<n>/…
const QRegularExpression xfdesktopBackdrop(R"(^/backdrop/screen\d+/monitor[^/]+/workspace\d+/(last-image|image-style)$)");

// Starts one command for the list and one more for each matching property, each with the time
// limit of run(). Nothing is returned when the listing fails; a single property that cannot be
// read is left out.
std::optional<WallpaperSetting> readXfdesktop() {
    const auto listed = run("xfconf-query", {"-c", "xfce4-desktop", "-l"});
    if (!listed)
        return std::nullopt;
    WallpaperSetting values;
    for (const QByteArray &line : listed->split('\n')) {
        const QString property = QString::fromUtf8(line.trimmed());
        if (!xfdesktopBackdrop.match(property).hasMatch())
            continue;
        const auto value = run("xfconf-query", {"-c", "xfce4-desktop", "-p", property});
        if (value)
            values[property.toStdString()] = value->trimmed().toStdString();
    }
    // A backdrop without its own image style gets one while it shows the scene: kept as unset, so that
    // putting the setting back removes it.
    for (const auto &[property, value] : WallpaperSetting(values))
        if (property.ends_with("/last-image"))
            values.try_emplace(property.substr(0, property.size() - std::strlen("last-image")) + "image-style", "");
    return values;
}

bool writeXfdesktop(const WallpaperSetting &values) {
    bool written = true;
    for (const auto &[property, value] : values) {
        const QString name = QString::fromStdString(property);
        const QString type = name.endsWith("/image-style") ? "int" : "string";
        // An empty value resets the property with -r. Otherwise -n creates it when it does not
        // exist yet, which needs the type: int for the image style, string for the path.
        const QStringList arguments = value.empty()
                                          ? QStringList{"-c", "xfce4-desktop", "-p", name, "-r"}
                                          : QStringList{"-c", "xfce4-desktop", "-p", name, "-n", "-t", type, "-s",
                                                        QString::fromStdString(value)};
        // The command stands left of the &&, so the remaining properties are still written after
        // one has failed.
        written = run("xfconf-query", arguments).has_value() && written;
    }
    return written;
}

} // namespace

// The comparison is exact, case included: "Caja" is found, "caja" is not, and an unlisted class
// gives nothing.
std::optional<std::string> wallpaperProgramOfWindow(std::string_view windowClass) {
    static const std::map<std::string_view, std::string> programs{
        {"Pcmanfm", "pcmanfm"}, {"Caja", "caja"}, {"Nemo-desktop", "nemo"}, {"Xfdesktop", "xfdesktop"}};
    const auto found = programs.find(windowClass);
    return found == programs.end() ? std::nullopt : std::optional(found->second);
}

std::optional<WallpaperSetting> readWallpaperSetting(const std::string &program) {
    std::optional<WallpaperSetting> values;
    if (program == "pcmanfm")
        values = readPcmanfm();
    else if (program == "caja")
        values = readSettingsKeys("org.mate.background", {"picture-filename", "picture-options"});
    else if (program == "nemo")
        values = readSettingsKeys("org.cinnamon.desktop.background", {"picture-uri", "picture-options"});
    else if (program == "xfdesktop")
        values = readXfdesktop();
    // Added after reading, so that the map alone is enough for restoreWallpaperSetting(). An
    // unknown program leaves nothing to mark.
    if (values)
        (*values)["program"] = program;
    return values;
}

bool showWallpaperPicture(const std::string &program, const fs::path &picture) {
    if (program == "pcmanfm")
        return writePcmanfm({{"wallpaper", picture.string()}, {"wallpaper_mode", "stretch"}});
    if (program == "caja")
        return writeSettingsKeys("org.mate.background",
                                 {{"picture-filename", quoted(picture.string())}, {"picture-options", "'stretched'"}});
    if (program == "nemo") {
        gchar *uri = g_filename_to_uri(picture.c_str(), nullptr, nullptr);
        const std::string text = uri ? uri : "";
        g_free(uri);
        return !text.empty() && writeSettingsKeys("org.cinnamon.desktop.background",
                                                  {{"picture-uri", quoted(text)}, {"picture-options", "'stretched'"}});
    }
    if (program == "xfdesktop") {
        // Every backdrop xfdesktop keeps shows the picture, stretched (image style 3).
        const auto current = readXfdesktop();
        WallpaperSetting values;
        // The current values serve only to find the backdrops. When there are none, or xfconf does
        // not answer, the map stays empty and the result is false.
        for (const auto &[property, value] : current.value_or(WallpaperSetting{}))
            if (property.ends_with("/last-image")) {
                const std::string backdrop = property.substr(0, property.size() - std::strlen("last-image"));
                values[backdrop + "last-image"] = picture.string();
                values[backdrop + "image-style"] = "3";
            }
        return !values.empty() && writeXfdesktop(values);
    }
    return false;
}

bool restoreWallpaperSetting(const WallpaperSetting &setting) {
    const auto program = setting.find("program");
    if (program == setting.end())
        return false;
    WallpaperSetting values = setting;
    // Taken out because the writers treat every remaining entry as a key of the program's own
    // settings.
    values.erase("program");
    if (program->second == "pcmanfm")
        return values.contains("wallpaper") && values.contains("wallpaper_mode") && writePcmanfm(values);
    if (program->second == "caja")
        return writeSettingsKeys("org.mate.background", values);
    if (program->second == "nemo")
        return writeSettingsKeys("org.cinnamon.desktop.background", values);
    if (program->second == "xfdesktop")
        return writeXfdesktop(values);
    return false;
}

// Adds the given window classes to Nemo's list and returns the resulting list, or nothing when
// Nemo's schema or this key is not installed. Entries already there are kept, and a repeated call
// finds everything present and writes nothing.
std::optional<std::vector<std::string>> letNemoIgnoreDesktopWindows(const std::vector<std::string> &windowClasses) {
    constexpr const char *key = "ignored-desktop-handlers";
    const auto settings = settingsWith("org.nemo.desktop", key);
    if (!settings)
        return std::nullopt;
    gchar **stored = g_settings_get_strv(settings.get(), key);
    std::vector<std::string> list;
    for (gchar **entry = stored; entry && *entry; ++entry)
        list.emplace_back(*entry);
    g_strfreev(stored);
    bool added = false;
    for (const std::string &windowClass : windowClasses)
        if (std::find(list.begin(), list.end(), windowClass) == list.end()) {
            list.push_back(windowClass);
            added = true;
        }
    if (added) {
        std::vector<const gchar *> values;
        for (const std::string &entry : list)
            values.push_back(entry.c_str());
        // GLib expects a null-terminated array. The pointers borrow from list, which must not
        // change until the call below has returned.
        values.push_back(nullptr);
        g_settings_set_strv(settings.get(), key, values.data());
        g_settings_sync();
    }
    return list;
}

} // namespace veltrane
