// The steps of a command that talks to the controller, and their tries: the
// download (five frames, five acknowledgements in order) and one linkage
// setting (one frame, its confirmation). A step whose answer does not come
// in time is sent again while retries are left. What a step ended with is
// told as a TryResult; stepreport.h turns it into lines and JSON.
#pragma once

#include "commands.h"
#include "outcome.h"
#include "portsession.h"

#include "protocol/boxtexts.h"
#include "protocol/download.h"
#include "protocol/frame.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace dalmora::cli {

// One step of a command: the download, or one linkage setting. It is sent
// until it is confirmed or its tries are used up.
struct Step {
    Step() = default;
    explicit Step(QString stepName) : name(std::move(stepName)) {}
    Step(QString stepName, protocol::FrameType setting, std::string text)
        : name(std::move(stepName)), type(setting), listText(std::move(text)) {}

    QString name; // "download", "delay", "screen", "projector"
    protocol::FrameType type = protocol::FrameSerialParams; // of a linkage setting
    std::string listText; // of a linkage setting: "5分钟", "是", "否"
    QJsonArray sent;      // every frame of every try
    bool confirmed = false;
    int tries = 0;
    qint64 ms = 0;

    QJsonObject json() const;
};

// Where the conversation stood when a try began.
struct TryStart {
    std::size_t written = 0;
    std::size_t replies = 0;
    std::size_t echoes = 0;
    std::size_t settings = 0;   // settings confirmed
    std::size_t downloads = 0;  // downloads confirmed
    std::size_t lineEchoes = 0; // verdicts of a line that echoes
};

// How a step ended.
enum class TryEnd {
    Confirmed,   // the acknowledgements, or the confirmation, came
    Refused,     // the download would not start (`message` says why)
    Interrupted, // a signal came
    Lost,        // the port went away
    Echoes,      // the frames only came back as they were sent
    OutOfOrder,  // an acknowledgement came before the one awaited
    NoAnswer,    // the time was up on the last try
};

// When a step ended, for Interrupted and Lost.
enum class Moment { BeforeRetry, Sending, Waiting };

struct TryResult {
    TryEnd end = TryEnd::NoAnswer;
    Moment moment = Moment::Waiting;
    TryStart start;                    // of the last try
    std::string message;               // Confirmed: the message shown; Refused: the download's
    protocol::DownloadResult download; // Refused: why the download did not go out
    std::string caption;               // Confirmed setting: the caption of its message
    std::uint8_t awaited{};            // the acknowledgement or confirmation awaited
    std::uint8_t cameBefore{};         // OutOfOrder: whose acknowledgement should have come first
};

// The download of `boxes`, again from its first frame after a try whose
// acknowledgements did not all come in time, while retries are left.
TryResult RunDownloadTries(PortSession& session, const protocol::BoxTexts& boxes,
                           const Timeout& timeout, int retries, Step& step);
// The linkage setting of `step` and its confirmation, likewise.
TryResult RunSettingTries(PortSession& session, const Timeout& timeout, int retries, Step& step);

// The download as one step: sent and tried again as the runner does, its
// outcome with the frames sent, the replies and the tries.
Outcome DownloadStep(PortSession& session, const protocol::BoxTexts& boxes, const Timeout& timeout,
                     int retries, Step& step);
// One linkage setting as one step, likewise.
Outcome SettingStep(PortSession& session, const Timeout& timeout, int retries, Step& step);

// The try's frames that came back as they were sent; how many.
std::size_t EchoesSince(PortSession& session, const TryStart& start);

} // namespace dalmora::cli
