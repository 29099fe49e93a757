/*
 * Presents one notice in a popup window made from a QML component. show() closes any earlier
 * window, creates the view, ties its three signals to the given actions, then places the window
 * within the screen. The view is a child of the window and the action runners are children of the
 * view, so deleting the window frees them all. window_ is null whenever no popup is held.
 */
#include "Veltrane/shell/NoticePopover.hpp"

#include "Veltrane/shell/AppShell.hpp"
#include "Veltrane/app/Veltrane.hpp"
#include "platform/log/Log.hpp"

#include <QCursor>
#include <cmath>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

namespace veltrane {
namespace {

// Runs an action from a QML signal.
class NoticeActions : public QObject {
    Q_OBJECT
public:
    NoticeActions(QObject *parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}
public slots:
    // An empty action is allowed and makes the button do nothing.
    void run() {
        if (action_)
            action_();
    }

private:
    std::function<void()> action_;
};

} // namespace

NoticePopover::NoticePopover(AppShell &shell) : shell_(shell) {}

// Defined here because the header only forward-declares QQuickView, and unique_ptr needs the
// complete type to delete it.
NoticePopover::~NoticePopover() = default;

void NoticePopover::show(const UpdateNotice &notice, QRect icon, std::function<void()> dismiss,
                         std::function<void()> accept, std::function<void()> showMenu) {
    close();
    window_ = std::make_unique<QQuickView>(&shell_.engine(), nullptr);
    window_->setFlags(Qt::Popup | Qt::FramelessWindowHint);
    window_->setResizeMode(QQuickView::SizeViewToRootObject);
    QFile file(QStringLiteral(":/Veltrane/Shell/MenuBarNoticeView.qml"));
    file.open(QIODevice::ReadOnly);
    QQmlComponent component(&shell_.engine());
    component.setData(file.readAll(), QUrl(QStringLiteral("qrc:/Veltrane/Shell/MenuBarNoticeView.qml")));
    // The initial properties are set before creation completes, so the view's bindings do not
    // first see missing values.
    QObject *made = !component.isReady() ? nullptr : component.createWithInitialProperties(
        {{QStringLiteral("version"), notice.version},
         {QStringLiteral("notes"), notice.notes},
         {QStringLiteral("language"), int(shell_.model().preferences().language)}},
        shell_.engine().rootContext());
    auto *item = qobject_cast<QQuickItem *>(made);
    // Null covers a component that failed to load as well as a root that is no visual item; in the
    // second case `made` is still owned here and must be deleted.
    if (!item) {
        log("shell", "notice view: " + component.errorString().toStdString());
        delete made;
        window_.reset();
        return;
    }
    // The first call gives the window ownership, the second makes the item visible in it; neither
    // implies the other.
    item->setParent(window_.get());
    item->setParentItem(window_->contentItem());
    window_->resize(int(std::ceil(item->width())), int(std::ceil(item->height())));
    QObject::connect(item, &QQuickItem::heightChanged, window_.get(),
            [window = window_.get(), item] { window->resize(int(std::ceil(item->width())), int(std::ceil(item->height()))); });
    // The signals are declared in QML and have no C++ member pointer, hence the string-based
    // connection.
    for (auto [signal, action] : {std::pair{SIGNAL(dismiss()), dismiss}, std::pair{SIGNAL(accept()), accept},
                                  std::pair{SIGNAL(showMenu()), showMenu}}) {
        auto *runner = new NoticeActions(item, action);
        QObject::connect(item, signal, runner, SLOT(run()));
    }
    // Centred just below the icon: with a centre at x = 500 and a width of 300, the left edge is
    // 350.
    const QPoint anchor = icon.isEmpty() ? QCursor::pos() : QPoint(icon.center().x() - window_->width() / 2, icon.bottom() + 1);
    QPoint position = anchor;
    if (QScreen *screen = window_->screen()) {
        const QRect visible = screen->availableGeometry();
        // std::clamp needs its upper bound not to be below the lower. The inner max ensures that
        // for a popup wider than the screen, which then starts at the left edge.
        position.setX(std::clamp(position.x(), visible.left(), std::max(visible.left(), visible.right() - window_->width())));
        position.setY(std::clamp(position.y(), visible.top(), std::max(visible.top(), visible.bottom() - window_->height())));
    }
    window_->setPosition(position);
    window_->show();
}

void NoticePopover::close() {
    if (window_) {
        window_->hide();
        // Deletion waits for the event loop because an action run from the view's own signal may
        // call close(), and the sender must survive its signal.
        window_.release()->deleteLater();
    }
}

bool NoticePopover::isShown() const { return window_ && window_->isVisible(); }

QQuickItem *NoticePopover::view() const { return window_ ? window_->contentItem()->childItems().value(0) : nullptr; }

} // namespace veltrane

#include "NoticePopover.moc"
