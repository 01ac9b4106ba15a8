/*
 * Turns caught signals into Received emissions on the notifier's thread. The handler writes the
 * signal's number as one byte into a pipe, and the notifier on the read end calls Drain, which
 * emits one Received per byte.
 */
#include "platform/termination_signals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int gPipe[2] = {-1, -1};

// Async-signal-safe: one write, errno kept for the code the signal interrupted.
void OnSignal(int signalNumber) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

TerminationSignals::TerminationSignals(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent), caught_(signalNumbers) {
    // Both ends are non-blocking: a full pipe drops a byte rather than blocking the handler, and
    // Drain's loop stops once the pipe is empty. If the pipe cannot be made, nothing is caught and
    // the destructor does nothing.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls the signal interrupts carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    // A signal ignored when we started (nohup, a session that keeps its children) stays ignored.
    std::erase_if(caught_, [](int s) {
        struct sigaction old {};
        return ::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
    });
    for (const int s : caught_)
        ::sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (gPipe[0] < 0)
        return;
    for (const int s : caught_)
        std::signal(s, SIG_DFL);
    delete notifier_;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TerminationSignals::Drain() {
    unsigned char byte = 0;
    while (::read(gPipe[0], &byte, 1) == 1)
        emit Received(byte);
}
