// Veltrane's entry point: the application object on the real services, started at once; SIGTERM, SIGINT
// and SIGHUP end the event loop, and the object shuts down (a pending settings change is written).

#include "Veltrane/app/Veltrane.hpp"
#include "Veltrane/log/Log.hpp"
#include "platform/system/TerminationSignals.hpp"

#include <QApplication>

int main(int argc, char *argv[]) {
    veltrane::TerminationSignals::block(); // before Qt starts any thread
    QApplication app(argc, argv);
    veltrane::TerminationSignals termination;
    QApplication::setApplicationName("Veltrane");
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&termination, &veltrane::TerminationSignals::received, &app, [](int) { QCoreApplication::quit(); });

    veltrane::Veltrane veltrane(veltrane::AppServices::system());
    veltrane.start();
    const int status = app.exec();
    veltrane.shutDown();
    return status;
}
