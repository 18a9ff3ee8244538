// The code set that `download` and `apply` send: read from a profile (or
// Dalmora.ini) once, and every code and serial parameter checked before
// anything is sent.
#pragma once

#include "outcome.h"

#include "protocol/boxtexts.h"
#include "protocol/codetext.h"
#include "protocol/download.h"
#include "protocol/frame.h"
#include "settings/inifile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>

namespace dalmora::cli {

struct CodeSetSource {
    QString path;               // the file it reads, for messages and JSON
    settings::IniDocument file; // read once
};

// A code set read and checked, ready to go out.
struct PreparedCodeSet {
    CodeSetSource source;
    protocol::PlainBoxTexts boxes;
    QJsonObject data; // "codeSet"
};

// Reads the code set of `profile` (Dalmora.ini when empty; "-" standard
// input) and checks every code and the serial parameters, as the download
// does before sending anything; the failure when one of them cannot be sent.
// The data, and a failure's, name `port`, where the code set is to go.
std::optional<Outcome> PrepareCodeSet(const QByteArray& profile, const std::string& port,
                                      PreparedCodeSet& prepared);

// The window's name of the code that goes in frames of `type`.
std::optional<protocol::DownloadCode> CodeOfType(protocol::FrameType type);
// "code-too-long" or "malformed-code"
QString ErrorWord(const protocol::CodeTextCheck& check);
// "Nothing was sent."
Said NothingSent();
// 'text', quoted for messages.
QString Quoted(const std::string& text);

} // namespace dalmora::cli
