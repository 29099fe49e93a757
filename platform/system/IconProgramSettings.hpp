#pragma once
// Settings of the programs that draw the desktop icons, as Veltrane changes them with the user's consent so
// that the scene and the icons share the desktop. Read and written through GSettings (the programs' own
// schemas); a program whose schema is not installed is left alone.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// Nemo draws no desktop while another program's desktop window is up, unless that window's class is listed in
// org.nemo.desktop "ignored-desktop-handlers". Adds the missing `windowClasses` to the list, keeping every
// entry already there, and waits until the change is written. Absent when Nemo's schema is not installed;
// else the list as it stands afterwards.
std::optional<std::vector<std::string>> letNemoIgnoreDesktopWindows(const std::vector<std::string> &windowClasses);

// The wallpaper an icon program draws under its icons, in the program's own settings: PCManFM's profile
// (`--set-wallpaper` while it runs, its desktop-items-0.conf otherwise), Caja's org.mate.background, Nemo's
// org.cinnamon.desktop.background, xfdesktop's xfce4-desktop channel (xfconf-query). A setting is kept as
// text: "program" names the program, every other entry is one of its keys with the value as the program
// stores it, empty where the key was unset.
using WallpaperSetting = std::map<std::string, std::string>;

// The program ("pcmanfm", "caja", "nemo", "xfdesktop") whose desktop window has the WM_CLASS class
// `windowClass`; absent for any other.
std::optional<std::string> wallpaperProgramOfWindow(std::string_view windowClass);

// The program's wallpaper setting now; absent when it cannot be read (schema or tool not installed, unknown
// program).
std::optional<WallpaperSetting> readWallpaperSetting(const std::string &program);

// Makes `picture` the program's wallpaper, stretched over the screen. False when the program's setting
// could not be written. A program reloads a picture only when its name changes: give each new picture a
// new name.
[[nodiscard]] bool showWallpaperPicture(const std::string &program, const std::filesystem::path &picture);

// Puts back a setting `readWallpaperSetting` returned. False when it could not be written.
[[nodiscard]] bool restoreWallpaperSetting(const WallpaperSetting &setting);

} // namespace veltrane
