// Veltrane's entry point.

#include "Veltrane/log/Log.hpp"
#include "Veltrane/model/Display.hpp"
#include "Veltrane/model/QtScreenSource.hpp"

#include <QApplication>
#include <QTimer>

#include <string>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Veltrane");
    QApplication::setQuitOnLastWindowClosed(false);

    const auto display = veltrane::Display::primary(veltrane::QtScreenSource());
    if (display) {
        veltrane::log("app", "started on a " + std::to_string(int(display->frame.size.width)) + "×" +
                                 std::to_string(int(display->frame.size.height)) + " screen");
    } else {
        veltrane::log("app", "started without a screen");
    }
    // The desktop window and the status item are not wired yet: start and end cleanly.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
