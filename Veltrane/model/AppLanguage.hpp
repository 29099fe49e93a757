#pragma once
// The interface language the user chose, stored in the settings file by its string value.

#include <QLocale>

#include <optional>
#include <string_view>

namespace veltrane {

enum class AppLanguage {
    system,   // "system": follow the user's locale
    english,  // "english"
    chinese,  // "chinese": Simplified Chinese
};

std::string_view rawValue(AppLanguage language);
// The language stored as `raw`; nothing for any other string.
std::optional<AppLanguage> appLanguage(std::string_view raw);

// The locale that windows format numbers with: the user's locale for `system`, "en" for `english`,
// "zh-Hans" for `chinese`.
QLocale locale(AppLanguage language);

} // namespace veltrane
