// Ctrl+C, SIGTERM, SIGHUP and SIGPIPE for the desktop program.
#pragma once

namespace dalmora::app {

// On SIGINT, SIGTERM or SIGHUP (the terminal it was started from closed),
// removes the lock file of the open port, then ends the process by that same
// signal (its default action), as it would have ended without the handler.
// Signals that the caller ignores (nohup) stay ignored. SIGPIPE is ignored:
// output that can no longer be written does not end the window.
void ReleasePortOnStopSignals();

} // namespace dalmora::app
