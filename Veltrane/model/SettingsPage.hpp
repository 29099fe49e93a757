#pragma once
// The pages of the settings window, in this order: what the tray menu, the browser and a second launch ask
// the shell for, and what the settings view shows. QML reads them by name (`SettingsPage.CrashPrivacy`,
// registered by the views).

#include <QObject>

namespace veltrane {
namespace settings {
Q_NAMESPACE

enum class SettingsPage { General, CrashPrivacy };
Q_ENUM_NS(SettingsPage)

} // namespace settings

using settings::SettingsPage;

} // namespace veltrane
