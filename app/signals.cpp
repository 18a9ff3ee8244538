#include "app/signals.h"

#include "serial/portlock.h"

#include <csignal>

namespace dalmora::app {

namespace {

extern "C" void OnStopSignal(int signo) {
    // Only async-signal-safe calls: unlink, signal, raise. The system
    // releases the device itself with the process.
    dalmora::serial::RemoveHeldPortLocks();
    std::signal(signo, SIG_DFL);
    std::raise(signo);
}

} // namespace

void ReleasePortOnStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    action.sa_flags = SA_RESTART;
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal that the caller ignores (nohup, a background job) stays ignored.
        struct sigaction old {};
        if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signo, &action, nullptr);
    }
    // A closed pipe on standard output or standard error (`dalmora 2>&1 |
    // head -1`) must not end the window with the port open: its writes fail
    // instead, and the window goes on.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace dalmora::app
