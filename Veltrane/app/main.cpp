// Veltrane's entry point: the application object on the real services, started at once; SIGTERM, SIGINT
// and SIGHUP end the event loop, and the object shuts down (a pending settings change is written).

#include "Veltrane/app/Veltrane.hpp"
#include "Veltrane/desktop/FinderPeerLauncher.hpp"
#include "Veltrane/log/Log.hpp"
#include "platform/system/TerminationSignals.hpp"

#include <QApplication>
#include <QtConcurrent/QtConcurrentRun>

int main(int argc, char *argv[]) {
    veltrane::TerminationSignals::block(); // before Qt starts any thread
    QApplication app(argc, argv);
    veltrane::TerminationSignals termination;
    QApplication::setApplicationName("Veltrane");
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&termination, &veltrane::TerminationSignals::received, &app, [](int) { QCoreApplication::quit(); });

    // Linux has no Finder: the stand-in shipped beside the program serves the desktop icons. Started, off
    // the main thread, when none answers.
    (void)QtConcurrent::run(
        [program = veltrane::finderPeerProgram(QCoreApplication::applicationFilePath().toStdString())] {
            veltrane::ensureFinderPeer(program);
        });

    veltrane::Veltrane veltrane(veltrane::AppServices::system());
    veltrane.start();
    const int status = app.exec();
    veltrane.shutDown();
    return status;
}
