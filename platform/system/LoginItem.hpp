#pragma once
// The application's own open-at-login item: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/app.veltrane.Veltrane.desktop, that starts this program when the user logs in.
// Desktop sessions that follow the XDG autostart rules (GNOME, KDE, Xfce, MATE, Cinnamon, LXQt) honour it.
// Main thread only; every call reads or writes the file afresh, so a change made by the desktop's own
// settings (removing the entry, or switching it off there) shows at the next read.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrane {

// What the session will do with the item. `requiresApproval` never occurs on Linux: no desktop asks the
// user before an autostart entry runs. The order matches the numbers the windows show (0–3).
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// A registration that could not be made or undone. The text is for the log only: callers show the status.
class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoginItem {
public:
    // `program`: the absolute path of the running program. `autostartFolder`: where the entry lives.
    LoginItem(std::filesystem::path program, std::filesystem::path autostartFolder);

    // The item of this process: /proc/self/exe, in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static LoginItem mainApplication();

    std::filesystem::path entryPath() const;

    // enabled: our entry exists, runs this program, and is neither Hidden nor switched off in GNOME's
    // settings; notFound: this program does not run from an application folder (…/X.app/Contents/MacOS/);
    // otherwise notRegistered.
    LoginItemStatus status() const;

    // Writes the entry atomically. Its icon is the application folder's own (Contents/Resources/icons/hicolor/
    // scalable/apps/app.veltrane.Veltrane.svg) by path, else the icon theme's app.veltrane.Veltrane.
    // Throws LoginItemError outside an application folder, for a program
    // path that a desktop entry cannot carry (control characters, not UTF-8), or when the write fails.
    void registerItem();
    // Removes the entry. Throws LoginItemError when there is none to remove, or removal fails.
    void unregisterItem();

private:
    std::filesystem::path program_;
    std::filesystem::path folder_;
};

// The Exec value that runs `program` with no arguments, quoted as the Desktop Entry rules ask: the path in
// double quotes with `"`, backquote, `$` and `\` escaped by a backslash, then the string-value escapes, and
// `%` doubled. Throws LoginItemError for a control character or an invalid UTF-8 sequence.
std::string desktopEntryExec(std::string_view program);

// The program path of an Exec value written in that form (or unquoted without reserved characters);
// empty when the value does not name one program with no arguments.
std::string programOfDesktopEntryExec(std::string_view exec);

} // namespace veltrane
