/*
 * Converts the language choice to and from its stored string, and to a locale. Reading compares
 * against the strings that writing produces, so the two directions cannot drift apart.
 */
#include "Veltrane/model/AppLanguage.hpp"

namespace veltrane {

std::string_view rawValue(AppLanguage language) {
    switch (language) {
    case AppLanguage::english:
        return "english";
    case AppLanguage::chinese:
        return "chinese";
    case AppLanguage::system:
        break;
    }
    return "system";
}

std::optional<AppLanguage> appLanguage(std::string_view raw) {
    // A new language must be added to this list too, or its stored string reads as nothing.
    for (const AppLanguage language : {AppLanguage::system, AppLanguage::english, AppLanguage::chinese})
        if (raw == rawValue(language))
            return language;
    return std::nullopt;
}

QLocale locale(AppLanguage language) {
    switch (language) {
    case AppLanguage::english:
        return QLocale(QStringLiteral("en"));
    case AppLanguage::chinese:
        return QLocale(QStringLiteral("zh-Hans"));
    case AppLanguage::system:
        break;
    }
    return QLocale();
}

} // namespace veltrane
