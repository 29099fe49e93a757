#pragma once
// The user's real desktop, as the program that draws its icons keeps it: the items of the desktop folder
// (hidden ones left out, in name order) with the positions that program stored for them, turned into the
// centres of the icon images in screen points, and its icon size, text size and label position where its
// settings say so. Items without a stored position answer a missing value.
//
// Covered: Nemo and Caja (GIO metadata "nemo-icon-position" / "caja-icon-position"), GNOME's desktop-icons
// extensions (GIO metadata "desktop-icon-position", the older "nautilus-icon-position"), xfdesktop (the
// row and column of its grid in xfce4/desktop/icons.screen*.rc) and PCManFM / PCManFM-Qt
// (desktop-items-0.conf). The program is found among this user's processes; with none running the
// desktop has no icons (an empty desktop, never an error). Changes are followed through file monitors on
// the desktop folder and the settings files and the metadata daemon's change signal; what they may miss
// is read again at most every few seconds.

#include "tools/finder-peer/DesktopSource.hpp"

#include <filesystem>
#include <map>
#include <memory>

namespace veltrane::finderpeer {

// The icon-drawing programs this source understands.
enum class IconProgram { none, nemo, caja, gnomeDesktopIcons, nautilus, xfdesktop, pcmanfm, pcmanfmQt };

std::optional<IconProgram> iconProgramNamed(std::string_view name);

class RealDesktop : public DesktopSource {
public:
    struct Options {
        std::filesystem::path desktopFolder;   // the XDG desktop folder
        std::filesystem::path configFolder;    // $XDG_CONFIG_HOME
        // The program that draws the icons; absent: found among the running processes.
        std::optional<IconProgram> program;
        // From the environment; VELTRANE_DESKTOP_ICONS names the program ("none", "nemo", "caja",
        // "gnome-desktop-icons", "nautilus", "xfdesktop", "pcmanfm", "pcmanfm-qt") when it cannot be found.
        static Options fromEnvironment();
    };

    explicit RealDesktop(Options options);
    ~RealDesktop() override;
    DesktopState state() override;

    // Marks what is held as stale (a monitor saw a change).
    void invalidate();

private:
    DesktopState read(IconProgram program) const;

    Options options_;
    struct Watches;
    std::unique_ptr<Watches> watches_;
    std::optional<DesktopState> held_;
    double heldAt_ = 0;
};

// The icon-drawing program a process is, from its name (as /proc/PID/comm gives it: at most 15 characters)
// and its arguments (the first is the executable as started), or none.
IconProgram iconProgramOf(std::string_view name, const std::vector<std::string> &arguments);

// The program drawing the desktop icons among this user's processes, or none.
IconProgram runningIconProgram();

} // namespace veltrane::finderpeer
