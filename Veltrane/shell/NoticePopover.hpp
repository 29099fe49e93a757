#pragma once
// The small frameless popup under the tray item that announces an application update: a fresh
// MenuBarNoticeView for every presentation. It closes when the user clicks elsewhere (the notice stays
// pending). Owned by the shell; main thread.

#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class QQuickView;
class QQuickItem;

namespace veltrane {

class AppShell;
struct UpdateNotice;

class NoticePopover {
public:
    explicit NoticePopover(AppShell &shell);
    ~NoticePopover();

    // Shows `notice` under `icon` (at the pointer when `icon` is empty). Each button runs one action.
    void show(const UpdateNotice &notice, QRect icon, std::function<void()> dismiss, std::function<void()> accept,
              std::function<void()> showMenu);
    void close();
    bool isShown() const;
    // The view shown now, for tests.
    QQuickItem *view() const;
    QQuickView *window() const { return window_.get(); }

private:
    AppShell &shell_;
    std::unique_ptr<QQuickView> window_;
};

} // namespace veltrane
