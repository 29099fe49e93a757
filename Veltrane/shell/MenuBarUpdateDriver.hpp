#pragma once
// The application's update driver: an update found by a check the application ran on its own becomes a
// quiet notice (the dot on the tray item and the notice popover) instead of the updater's window. Checks
// the user started and information-only updates still use the updater's window (StandardUserDriver).
// One instance, owned by the shell; main thread.

#include "platform/updates/StandardUserDriver.hpp"

#include <QString>

#include <functional>
#include <optional>

namespace veltrane {

class MenuBarUpdateDriver : public updates::StandardUserDriver {
    Q_OBJECT
public:
    // The update being announced: its display version and its condensed notes (possibly empty).
    struct Notice {
        QString version;
        QString notes;
        friend bool operator==(const Notice &, const Notice &) = default;
    };

    static constexpr qsizetype maximumDescription = 2048; // user-perceived characters read
    static constexpr qsizetype maximumNotes = 400;        // user-perceived characters kept
    static constexpr int maximumNoteLines = 3;

    explicit MenuBarUpdateDriver(std::optional<Bundle> host, QObject *delegate = nullptr);

    // The update-found callback: scheduled finds become the notice, the rest goes to the updater's window.
    void showUpdateFound(const updates::UpdateItem &item, updates::CheckState state, updates::Reply reply) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

    // The show-in-focus callback: with a notice pending, asks the shell to present it.
    void focusNotice() { showUpdateInFocus(); }
    // Clears the notice and drops its reply (a dropped reply answers dismiss).
    void dismissNotice();
    // Takes the pending reply out, leaving the notice in place; empty when none is pending.
    updates::Reply takeReply() { return std::move(reply_); }

    const std::optional<Notice> &notice() const { return notice_; }
    bool hasReply() const { return bool(reply_); }

    // Called whenever the notice is set or cleared.
    std::function<void()> onNoticeChange;
    // Called when the updater asks to bring the pending update to the user's attention.
    std::function<void()> onFocusNotice;

    // The release notes as they are announced: at most 2048 characters read, converted from HTML unless
    // the format is exactly "plain-text" or "markdown", the first three non-blank lines trimmed and
    // joined by line feeds, at most 400 characters.
    static QString condensedNotes(const std::optional<QString> &description, const std::optional<QString> &format);
    using StandardUserDriver::plainTextFromHTML;

private:
    std::optional<Notice> notice_;
    updates::Reply reply_;
};

// The first `count` user-perceived characters (grapheme clusters) of `text`.
QString leadingCharacters(const QString &text, qsizetype count);

} // namespace veltrane
