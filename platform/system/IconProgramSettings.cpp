#include "platform/system/IconProgramSettings.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

namespace veltrane {
namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The settings of `schemaId` when it is installed with `key`; null otherwise.
std::unique_ptr<GSettings, Unref> settingsWith(const char *schemaId, const char *key) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, key);
    GSettings *settings = hasKey ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
    g_settings_schema_unref(schema);
    return std::unique_ptr<GSettings, Unref>(settings);
}

} // namespace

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
        values.push_back(nullptr);
        g_settings_set_strv(settings.get(), key, values.data());
        g_settings_sync();
    }
    return list;
}

} // namespace veltrane
