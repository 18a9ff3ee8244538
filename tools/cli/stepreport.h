// The steps' outcomes for people and scripts: what a step sent and received,
// and why it failed, as lines and JSON fields.
#pragma once

#include "commands.h"
#include "outcome.h"
#include "portsession.h"
#include "steprunner.h"

#include "protocol/boxtexts.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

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

// The download as one step: sent and tried again as the runner does, its
// outcome with the frames sent, the replies and the tries.
Outcome DownloadStep(PortSession& session, const protocol::BoxTexts& boxes, const Timeout& timeout,
                     int retries, Step& step);
// One linkage setting as one step, likewise.
Outcome SettingStep(PortSession& session, const Timeout& timeout, int retries, Step& step);

} // namespace dalmora::cli
