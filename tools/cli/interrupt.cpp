#include "interrupt.h"

#include <csignal>

namespace dalmora::cli {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signo) {
    stopSignal = signo;
}

} // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait ends early
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal that the caller ignores stays ignored: nohup keeps a run
        // going when the terminal closes, and a shell's background job is
        // not stopped by the Ctrl+C meant for the foreground.
        struct sigaction old {};
        if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signo, &action, nullptr);
    }
    // A reader that has gone away (`| head -1`) must not end the program
    // between two frames: writes to it fail instead, the command runs to its
    // end, and the program then ends by SIGPIPE (see OutputLost).
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

int InterruptSignal() {
    return stopSignal;
}

void InterruptiblePause::wait() {
    if (InterruptSignal() != 0)
        throw Interrupted{};
    clock_.wait();
    if (InterruptSignal() != 0)
        throw Interrupted{};
}

} // namespace dalmora::cli
