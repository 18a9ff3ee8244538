// The exit codes of dalmora-cli; --help lists them.
#pragma once

namespace dalmora::cli {

enum ExitCode : int {
    ExitOk = 0,
    ExitProfileUnreadable = 1, // the file named by --profile cannot be read
    ExitUsage = 2,             // wrong command line
    ExitBadCode = 3,           // a code text is malformed or too long for a frame
    ExitPortOpenFailed = 4,    // the port could not be opened
    ExitNoReply = 5,           // an acknowledgement or confirmation did not come in time
    ExitOutOfOrder = 6,        // the download's acknowledgements came out of order
    ExitPortLost = 7,          // the port went away while the tool was using it
    ExitLineEchoes = 8,        // the frames came back as sent and no controller answered
    ExitInterruptedBase = 128, // plus the signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP
};

} // namespace dalmora::cli
