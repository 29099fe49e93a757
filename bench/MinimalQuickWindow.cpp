// The launch benchmark's peer: the smallest Qt Quick program that fills the screen with a picture, with
// Qt's default scene graph (OpenGL). It runs until it is ended.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QQuickView view;
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nRectangle { color: \"#3b82c4\" }\n", QUrl());
    view.setContent(QUrl(), &component, component.create());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    // The screen's size given outright too: without a window manager nobody else makes the window full-screen.
    view.setGeometry(view.screen()->geometry());
    view.showFullScreen();
    return application.exec();
}
