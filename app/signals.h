// Ctrl+C and SIGTERM for the desktop program.
#pragma once

namespace dalmora::app {

// On SIGINT or SIGTERM, removes the lock file of the open port, then ends the
// process by that same signal (its default action), as it would have ended
// without the handler.
void ReleasePortOnStopSignals();

} // namespace dalmora::app
