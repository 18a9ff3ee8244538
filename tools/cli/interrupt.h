// Ending a command cleanly on SIGINT, SIGTERM or SIGHUP, and running it to its
// end when its output can no longer be written.
#pragma once

#include "protocol/download.h"
#include "protocol/services.h"

namespace dalmora::cli {

// SIGINT, SIGTERM and SIGHUP (the terminal closed) set a flag that the waits
// look at, so that a command ends cleanly with the port closed and its lock
// removed; those that the caller ignores (nohup) stay ignored. SIGPIPE is
// ignored for the command's length.
void InstallInterruptHandlers();
// The signal that asked the program to stop, or 0.
int InterruptSignal();

// Thrown out of a download's pause when a signal asked the program to stop.
struct Interrupted {};

// The download's own pause, which gives up once a signal has come.
class InterruptiblePause final : public protocol::Pause {
public:
    void wait() override;

private:
    protocol::ClockPause clock_;
};

} // namespace dalmora::cli
