// The steps' outcomes for people and scripts: what a step sent and received,
// and why it failed, as lines and JSON fields.
#pragma once

#include "commands.h"
#include "outcome.h"
#include "portsession.h"
#include "steprunner.h"
#include "trace.h"

#include "protocol/boxtexts.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dalmora::cli {

// "the Video code (type 7)"
Said Described(std::uint8_t type);
// "Video code": the frame type's name from the protocol, in both languages.
Said FrameName(std::uint8_t type);
// "1 try", "3 tries"
Said TriesText(int tries);
// Why the port at `path` could not be opened, the port code's sentence.
Said OpenErrorText(const serial::PortFailure& failure, const std::string& path);

// The port could not be opened.
Outcome OpenFailure(const serial::SerialPortRecord& port, const std::string& name);
// Merges the fields of `extra` into the outcome's data (its own win).
Outcome With(Outcome outcome, const QJsonObject& extra);
// The outcome of a command of one step (download, set), its port closed:
// the warning of its apply record, if any, the tries when retries were
// allowed and it succeeded, and `data`.
Outcome FinishedStep(Outcome outcome, const std::optional<Said>& warning, int retries,
                     const Step& step, const QJsonObject& data);

// Keeps the step's frames, tries and time, and its fields in the outcome.
class StepRecord {
public:
    StepRecord(PortSession& session, Step& step);

    // The replies since the step began.
    std::vector<ReplyRecord> replies() const;
    // What came from the controller during the step besides the replies
    // that were awaited.
    SaidList receivedSummary() const;
    Outcome finish(Outcome outcome, bool download);

private:
    PortSession& session_;
    Step& step_;
    Clock::time_point started_;
    std::size_t framesBefore_;
    std::size_t repliesBefore_;
    std::size_t bytesBefore_;
};

// The outcome of a download's tries, and of a linkage setting's.
Outcome DownloadOutcome(PortSession& session, const StepRecord& record, const TryResult& result,
                        const Timeout& timeout, int tries);
Outcome SettingOutcome(PortSession& session, const StepRecord& record, const TryResult& result,
                       const Timeout& timeout, int tries);

} // namespace dalmora::cli
