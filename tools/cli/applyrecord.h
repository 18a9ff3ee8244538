// The apply record: for each port, the last `apply` whose every step the
// controller confirmed (the digest of what was sent, when, the tool's
// version, the values). The controller cannot be read back, so this is what
// `apply --skip-if-applied` compares with, and what `state` shows.
//
// It lives on the machine that drives the port, in one JSON file:
// $XDG_STATE_HOME/dalmora/applied.json (~/.local/state/dalmora/applied.json),
// read and written as the settings files are (settings/atomicfile.h): every
// change reads, changes and replaces the file whole (a new file synced and
// renamed over the old, the folder synced) while holding the file's lock, so
// that runs on different ports at once all keep their entry and a reader
// never sees half a file. Nothing but a regular file is read, and a lock that
// another program holds for longer than the settings' wait is given up.
#pragma once

#include "outcome.h"

#include "protocol/boxtexts.h"
#include "protocol/frame.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dalmora::cli {

// The frames of an apply, in sending order: the four code frames and the
// serial parameters as the download sends them, then each linkage setting.
using FrameList = std::vector<std::vector<std::uint8_t>>;
FrameList PlannedFrames(const protocol::BoxTexts& boxes,
                        const std::vector<std::pair<protocol::FrameType, std::string>>& settings);

// SHA-256 of the frames, in lower-case hex: the same frames give the same
// digest, whatever the profile's comments, key order or encoding.
QString FramesDigest(const FrameList& frames);

// The name under which a port's record is kept: a gateway's URL with its
// scheme in lower case; any other name as the tool opens it (ttyUSB0 is
// /dev/ttyUSB0, ./room12 the absolute path), links not followed, so that a
// stable name keeps its record when the adapter comes back as another
// device. Empty for a name no port can have.
QString RecordKey(const std::string& port);

// "'P' names no port"
Said NamesNoPort(const std::string& port);

// Whether the name can be a port, without opening it: a well-formed gateway
// URL, or a path to a character device. The reason when it cannot.
std::optional<Said> PortNameProblem(const std::string& port);

// The record file's path; nothing when neither XDG_STATE_HOME nor a home
// folder names a place.
std::optional<QByteArray> RecordFilePath();

struct ApplyRecord {
    QString port;        // RecordKey
    QString digest;      // FramesDigest of the frames sent
    QString appliedAt;   // UTC, ISO 8601 with milliseconds
    QString toolVersion; // dalmora-cli's version
    QString profile;     // the profile's name as the tool showed it
    QJsonObject values;  // "codeSet" and "linkage" as apply's JSON gives them

    QJsonObject json() const;
    static std::optional<ApplyRecord> FromJson(const QString& port, const QJsonObject& object);
};

// Every record (empty when there is no file yet); a problem when the file is
// there but cannot be read or is no record file.
struct RecordRead {
    std::vector<ApplyRecord> records;
    std::optional<Said> problem;
};
RecordRead ReadRecords();
std::optional<ApplyRecord> FindRecord(const QString& key, std::optional<Said>* problem = nullptr);

// Sets the port's record, or removes it (`record` empty), keeping the others.
// The problem when the file could not be written.
std::optional<Said> StoreRecord(const QString& key, const std::optional<ApplyRecord>& record);

// What an apply is to send, and the port's record before it.
struct ApplyPlan {
    QString key;    // RecordKey of the port
    QString digest; // FramesDigest of `frames`
    FrameList frames;
    std::optional<ApplyRecord> last;
};

// Once the port is open and before anything is sent on it: its record no
// longer holds (a download, a setting or an apply that fails half-way changes
// the controller). A warning line when the file cannot be written.
std::optional<Said> ForgetApplied(const std::string& port);

// After every step of an apply was confirmed: the port's new record, and
// "recorded" in the JSON (a warning when it could not be written).
void RecordApplied(const ApplyPlan& plan, Outcome& outcome);

} // namespace dalmora::cli
