#pragma once
// SIGTERM, SIGINT and SIGHUP delivered to the event loop as a signal, so that the program ends through its
// normal shut-down (pending settings written, windows closed) instead of dying mid-write. Call block() first
// thing in main(), before any thread starts, so that every thread inherits the mask; then make the object
// once the application exists: it reads the signals from a signalfd on the main thread.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace veltrane {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    static void block();
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace veltrane
