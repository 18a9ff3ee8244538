// The commands of dalmora-cli (the table in command.h), each over the same
// logic as the window.
#pragma once

#include "outcome.h"

#include "protocol/frame.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

namespace dalmora::cli {

class Trace;

// How long to wait for the controller, and how to name that time.
struct Timeout {
    std::chrono::milliseconds duration{5000};
    Said text = Sentence("5 s", "5 秒");
};

// `ports`: the serial ports the system knows.
Outcome ListPorts();

// `check TEXT`: the code text as the download reads it, for one code frame type.
Outcome CheckCode(const QString& text, protocol::FrameType type);

// How often a step whose acknowledgement or confirmation does not come in
// time is sent again (--retries).
inline constexpr int MaxRetries = 10;

// `download`: the code set of `profile` (Dalmora.ini when empty) to the port.
struct DownloadRequest {
    std::string port;
    QByteArray profile; // the file name's bytes; "-" standard input
    Timeout timeout;
    int retries = 0;
};
Outcome Download(const DownloadRequest& request, const Trace& trace);

// `set`: one linkage setting, given as the text of the dialog's list.
struct SetRequest {
    protocol::FrameType type = protocol::FrameShutdownDelay; // 9, 10 or 11
    std::string listText;                                    // "5分钟", "是", "否"
    std::string port;
    Timeout timeout;
    int retries = 0;
};
Outcome SetLinkage(const SetRequest& request, const Trace& trace);

// `apply`: the code set of the profile, as `download` sends it, then the
// linkage settings of its [Linkage] section, each awaited before the next.
struct ApplyRequest {
    std::string port;
    QByteArray profile; // as DownloadRequest's
    Timeout timeout;
    int retries = 0;
    bool dryRun = false;        // the frames in hex, the port not opened
    bool skipIfApplied = false; // nothing sent when the port's record has the same digest
};
Outcome Apply(const ApplyRequest& request, const Trace& trace);

// `profile init|show|set`: a profile made and checked without the window.
// FILE is the name's bytes; `profile show -` reads standard input.
Outcome ProfileInit(const QByteArray& file, bool force);
Outcome ProfileShow(const QByteArray& file);
Outcome ProfileSet(const QByteArray& file, const QString& key, const QString& value);

} // namespace dalmora::cli
