/*
 * Builds one QML file into an item inside its own window and lets tests look at the result. The
 * constructor fixes the renderer and style, creates the item with its starting properties and
 * shows the window; a load failure is thrown as an exception with the QML error text. Screenshots,
 * text listing and key presses all go through settle, so they act on or return a state in which
 * pending events have been handled. The scroll bar queries and find read the objects as they are
 * now, without settling.
 */
#include "tests/views/ViewHarness.hpp"

#include "tests/support/GuiInput.hpp"
#include "tests/support/TestSupport.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrane::test {

ViewHarness::ViewHarness(const QString &file, const QVariantMap &properties, QSize size) {
    // The graphics API has to be chosen before the window's scene graph starts, so this comes
    // ahead of creating window_.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The static initialiser runs once per process, however many harnesses are made; the style
    // must be set before any QML that imports the controls is loaded.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Fusion")); // the application's style
        return true;
    }();
    (void)styled;
    engine_.addImportPath(QStringLiteral("qrc:/"));
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(size);
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/Veltrane/Views/") + file));
    if (!component.isReady())
        throw std::runtime_error(component.errorString().toStdString());
    QObject *made = component.createWithInitialProperties(properties);
    if (!made)
        throw std::runtime_error(component.errorString().toStdString());
    root_ = qobject_cast<QQuickItem *>(made);
    if (root_) {
        // Two different parents are needed: the QObject parent gives ownership, the item parent
        // makes the view part of the drawn scene.
        root_->setParent(window_.get());
        root_->setParentItem(window_->contentItem());
        root_->setSize(size);
    }
    window_->show();
    settle();
}

ViewHarness::~ViewHarness() {
    // The view goes first, while its window and engine still exist; deleting it also detaches it
    // from the window, which therefore does not delete it again. engine_ is declared before
    // window_ and so outlives both.
    delete root_;
    window_.reset();
}

void ViewHarness::settle() {
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

QImage ViewHarness::grab() {
    settle();
    return window_->grabWindow();
}

QImage ViewHarness::save(const std::string &name) {
    QImage image = grab();
    image.save(QString::fromStdString(testing::testArtifactPath(name).string()));
    return image;
}

// The ancestors are checked because opacity() is an item's own value: a text with opacity 1 inside
// a parent with opacity 0 is not drawn.
static bool effectivelyVisible(QQuickItem *item) {
    for (; item; item = item->parentItem())
        if (!item->isVisible() || item->opacity() == 0)
            return false;
    return true;
}

std::vector<ViewHarness::ShownText> ViewHarness::shownTexts() {
    settle();
    std::vector<ShownText> texts;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        // Matching by class name avoids Qt's private headers and also accepts types derived from
        // QQuickText.
        if (item->inherits("QQuickText") && effectivelyVisible(item)) {
            const QString text = item->property("text").toString();
            if (!text.isEmpty())
                texts.push_back({text, item->property("truncated").toBool(),
                                 item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))});
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    // Starting from the window's content item instead of root_ reaches popups, which are not
    // placed under the view.
    walk(window_->contentItem());
    return texts;
}

// A bar's size is the visible fraction of the content: 0.4 means that more than half is out of
// view, 1.0 that everything fits.
bool ViewHarness::scrollBarShown(const QString &objectName) const {
    return find(objectName)->property("size").toDouble() < 1.0 && scrollBarDrawn(objectName);
}

bool ViewHarness::scrollBarDrawn(const QString &objectName) const {
    QObject *bar = find(objectName);
    const auto *handle = bar->property("contentItem").value<QQuickItem *>();
    return bar->property("visible").toBool() && handle && handle->isVisible() && handle->opacity() > 0.0;
}

QObject *ViewHarness::find(const QString &objectName) const {
    QObject *found = root_ ? root_->findChild<QObject *>(objectName) : nullptr;
    // Items made by a Repeater are children in the item tree only.
    std::function<QObject *(QQuickItem *)> walk = [&](QQuickItem *item) -> QObject * {
        if (item->objectName() == objectName)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QObject *hit = walk(child))
                return hit;
        return nullptr;
    };
    if (!found && root_)
        found = walk(root_);
    if (!found)
        throw std::runtime_error("no object named " + objectName.toStdString());
    return found;
}

void ViewHarness::pressKey(int key) {
    veltrane::testing::clickKey(window_.get(), Qt::Key(key));
    settle();
}

// Every second pixel in both directions is sampled. A region of 20 by 10 gives 50 samples, so one
// differing sample is not enough (50 > 50 fails) and two are.
bool hasDetail(const QImage &image, const QRect &region) {
    const QRect area = region.intersected(image.rect());
    if (area.isEmpty())
        return false;
    const QRgb first = image.pixel(area.topLeft());
    int differing = 0, total = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2, ++total)
            if (image.pixel(x, y) != first)
                ++differing;
    return differing * 50 > total; // more than 2% of the samples differ from the corner
}

} // namespace veltrane::test
