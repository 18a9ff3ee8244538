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
QString Described(std::uint8_t type);
// "1 try", "3 tries"
QString TriesText(int tries);

// The port could not be opened.
Outcome OpenFailure(const serial::SerialPortRecord& port, const std::string& name);
// Merges the fields of `extra` into the outcome's data (its own win).
Outcome With(Outcome outcome, const QJsonObject& extra);
// The outcome of a command of one step (download, set), its port closed:
// the warning of its apply record, if any, the tries when retries were
// allowed and it succeeded, and `data`.
Outcome FinishedStep(Outcome outcome, const std::optional<QString>& warning, int retries,
                     const Step& step, const QJsonObject& data);

// The download as one step: sent and tried again as the runner does, its
// outcome with the frames sent, the replies and the tries.
Outcome DownloadStep(PortSession& session, const protocol::BoxTexts& boxes, const Timeout& timeout,
                     int retries, Step& step);
// One linkage setting as one step, likewise.
Outcome SettingStep(PortSession& session, const Timeout& timeout, int retries, Step& step);

} // namespace dalmora::cli
