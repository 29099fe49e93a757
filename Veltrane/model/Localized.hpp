#pragma once
// Looks up the user-facing texts that the application composes in code (menu titles, status lines,
// browser and export texts) in the language the user chose.
//
// A key is the English text itself, UTF-8, typographic characters included (’ … ·); values to fill in are
// written %1, %2, … and filled by the caller with QString::arg. Translations come from the Qt Linguist
// catalogs compiled into this library (context "Veltrane"), one translator per language, consulted on
// every call; nothing is installed on the application. `system` follows the user's locale (QLocale()):
// Simplified Chinese for zh, zh-CN, zh-SG and zh-Hans*, English for everything else. A key that the
// catalog lacks comes back as it is. Main thread; never fails.

#include "Veltrane/model/AppLanguage.hpp"

#include <QString>

#include <string_view>

namespace veltrane {

// The catalogs' one context, for lupdate markers: QT_TRANSLATE_NOOP("Veltrane", "…").
inline constexpr const char *translationContext = "Veltrane";

QString localized(std::string_view key, AppLanguage language);

} // namespace veltrane
