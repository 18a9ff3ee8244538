// The four commands of dalmora-cli, each over the same logic as the window.
#pragma once

#include "outcome.h"

#include "protocol/frame.h"

#include <QString>

#include <chrono>
#include <string>

namespace dalmora::cli {

class Trace;

// How long to wait for the controller, and how to name that time.
struct Timeout {
    std::chrono::milliseconds duration{5000};
    QString text = QStringLiteral("5 s");
};

// `ports`: the serial ports the system knows.
Outcome ListPorts();

// `check TEXT`: the code text as the download reads it, for one code frame type.
Outcome CheckCode(const QString& text, FrameType type);

// `download`: the code set of `profile` (Dalmora.ini when empty) to the port.
struct DownloadRequest {
    std::string port;
    QString profile;
    Timeout timeout;
};
Outcome Download(const DownloadRequest& request, const Trace& trace);

// `set`: one linkage setting, given as the text of the dialog's list.
struct SetRequest {
    FrameType type = FrameShutdownDelay; // 9, 10 or 11
    std::string listText;                // "5分钟", "是", "否"
    std::string port;
    Timeout timeout;
};
Outcome SetLinkage(const SetRequest& request, const Trace& trace);

} // namespace dalmora::cli
