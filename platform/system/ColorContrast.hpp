#pragma once
// Whether the user asked the desktop for increased contrast: the desktop portal's appearance setting
// "contrast" (1 = higher), else GNOME's "high-contrast" of org.gnome.desktop.a11y.interface, else the
// standard contrast. Read once per call over the session bus; main thread.

#include <optional>

class QDBusConnection;

namespace veltrane {

// The decision on the two settings as read: the portal's value when it answered, else GNOME's.
bool increasedContrast(std::optional<unsigned> portalContrast, std::optional<bool> gnomeHighContrast);

// The current setting of the session; standard contrast when neither answers.
bool increasedContrast(const QDBusConnection &session);
bool increasedContrast();

} // namespace veltrane
