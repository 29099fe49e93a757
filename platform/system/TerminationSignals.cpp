/*
 * Keeps three signals from ending the process and hands them to the event loop: once blocked they
 * stay pending, and the descriptor reads them from there. Both halves take their set from one
 * function, because a signal in the descriptor's set but not blocked would still kill the process.
 */
#include "platform/system/TerminationSignals.hpp"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace veltrane {

namespace {
sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, number);
    return set;
}
} // namespace

void TerminationSignals::block() {
    // Threads started later inherit the mask, so only the signalfd sees these signals.
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {
    const sigset_t set = terminationSet();
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info{};
        // Reads until nothing is left: a pending SIGINT and SIGTERM give two emissions in one
        // activation.
        while (::read(fd_, &info, sizeof info) == ssize_t(sizeof info))
            emit received(int(info.ssi_signo));
    });
}

TerminationSignals::~TerminationSignals() {
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace veltrane
