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
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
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
