#pragma once
// Settings of the programs that draw the desktop icons, as Veltrane changes them with the user's consent so
// that the scene and the icons share the desktop. Read and written through GSettings (the programs' own
// schemas); a program whose schema is not installed is left alone.

#include <optional>
#include <string>
#include <vector>

namespace veltrane {

// Nemo draws no desktop while another program's desktop window is up, unless that window's class is listed in
// org.nemo.desktop "ignored-desktop-handlers". Adds the missing `windowClasses` to the list, keeping every
// entry already there, and waits until the change is written. Absent when Nemo's schema is not installed;
// else the list as it stands afterwards.
std::optional<std::vector<std::string>> letNemoIgnoreDesktopWindows(const std::vector<std::string> &windowClasses);

} // namespace veltrane
