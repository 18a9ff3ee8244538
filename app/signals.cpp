#include "app/signals.h"

#include "serial/portlock.h"

#include <csignal>

namespace dalmora::app {

namespace {

extern "C" void OnStopSignal(int signo) {
    // Only async-signal-safe calls: unlink, signal, raise. The system
    // releases the device itself with the process.
    dalmora::RemoveHeldPortLocks();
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
    action.sa_flags = SA_RESTART;
    for (const int signo : {SIGINT, SIGTERM}) {
        // A signal that the caller ignores (nohup, a background job) stays ignored.
        struct sigaction old {};
        if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signo, &action, nullptr);
    }
}

} // namespace dalmora::app
