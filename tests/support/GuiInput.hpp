#pragma once
// A key or a mouse button pressed and released in a window, through the window system's entry points as a
// keyboard or a mouse would (shortcuts included), then the events they caused. Qt Test's keyClick and
// mouseClick do the same, but reach the application through qApp, which in a program that links Qt
// Widgets is a cast to QApplication that a GUI test program's QGuiApplication is not.

#include <QCoreApplication>
#include <QWindow>
#include <QtTest/qtestkeyboard.h>
#include <QtTest/qtestmouse.h>

namespace veltrane::testing {

inline void clickKey(QWindow *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const char ascii = QTest::keyToAscii(key);
    const QString text = ascii ? QString(QChar::fromLatin1(ascii)) : QString();
    qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
    qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::processEvents();
}

// `position` in the window's coordinates.
inline void clickMouse(QWindow *window, QPoint position, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF global = window->mapToGlobal(position);
    // Qt Test's clock, moved on as its own clicks move it, so that two clicks never make a double click.
    QTest::lastMouseTimestamp += 1;
    qt_handleMouseEvent(window, position, global, button, button, QEvent::MouseButtonPress, Qt::NoModifier,
                        QTest::lastMouseTimestamp);
    QTest::lastMouseTimestamp += 1;
    qt_handleMouseEvent(window, position, global, Qt::NoButton, button, QEvent::MouseButtonRelease,
                        Qt::NoModifier, QTest::lastMouseTimestamp);
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
    QCoreApplication::processEvents();
}

} // namespace veltrane::testing
