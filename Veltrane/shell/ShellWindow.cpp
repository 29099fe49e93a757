#include "Veltrane/shell/ShellWindow.hpp"

#include "platform/log/Log.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlContext>
#include <QQuickItem>

namespace veltrane {

ShellWindow::ShellWindow(QQmlEngine *engine, QString title) : QQuickView(engine, nullptr) {
    setTitle(title);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(QColor(QStringLiteral("#ececec")));
    // A closed window gives back its scene graph and graphics context; it is rebuilt when shown again.
    setPersistentGraphics(false);
    setPersistentSceneGraph(false);
}

ShellWindow::~ShellWindow() {
    delete content_.data();
    delete viewModel_.data();
}

void ShellWindow::setContent(const QByteArray &qml, const QVariantMap &properties, const QByteArray &fallback,
                             QObject *viewModel) {
    dropContent();
    if (viewModel)
        viewModel->setParent(this);
    viewModel_ = viewModel;
    QObject *made = nullptr;
    for (const QByteArray *source : {&qml, &fallback}) {
        if (source->isEmpty())
            continue;
        QQmlComponent component(engine());
        component.setData(*source, QUrl(QStringLiteral("qrc:/Veltrane/Shell/")));
        if (component.isReady()) {
            made = component.createWithInitialProperties(properties, engine()->rootContext());
            if (made)
                break;
        }
        if (source == &qml && !fallback.isEmpty())
            continue; // the window's own view is not built in; the fallback stands in without a log line
        log("shell", "window " + title().toStdString() + " content: " + component.errorString().toStdString());
    }
    auto *item = qobject_cast<QQuickItem *>(made);
    if (!item) {
        delete made;
        return;
    }
    item->setParentItem(contentItem());
    item->setParent(this);
    item->setSize(size());
    connect(this, &QWindow::widthChanged, item, [this, item] { item->setWidth(width()); });
    connect(this, &QWindow::heightChanged, item, [this, item] { item->setHeight(height()); });
    content_ = item;
}

void ShellWindow::dropContent() {
    if (content_) {
        content_->setParentItem(nullptr);
        content_->deleteLater();
        content_ = nullptr;
    }
    // After the root item, which may still read it while it goes.
    if (viewModel_) {
        viewModel_->deleteLater();
        viewModel_ = nullptr;
    }
}

bool ShellWindow::event(QEvent *event) {
    if (event->type() == QEvent::Close) {
        closedFrame_ = geometry();
        if (onClose)
            onClose(this);
    }
    return QQuickView::event(event);
}

} // namespace veltrane
