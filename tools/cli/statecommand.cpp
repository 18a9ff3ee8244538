// `state [--port P]`: the apply records of the ports.
#include "applyrecord.h"
#include "command.h"
#include "exitcodes.h"
#include "filenames.h"

#include <QJsonArray>

#include <algorithm>

namespace dalmora::cli {

namespace {

// Only the first 16 characters of the digest are shown in the text line; the JSON keeps the whole
// record.
Said Line(const ApplyRecord& record) {
    return Sentence("%1  applied %2 by dalmora-cli %3, digest %4, from %5",
                    "%1  %2 由 dalmora-cli %3 应用，摘要 %4，来自 %5")
        .arg(record.port, record.appliedAt, record.toolVersion, record.digest.left(16),
             record.profile);
}

// The records, or the one of a port (exit 0 also when it has none; the
// JSON's "record" is then null).
Outcome ShowState(const std::optional<std::string>& port) {
    Outcome outcome;
    const auto path = RecordFilePath();
    // When no record file path is known, "file" is JSON null.
    outcome.data.insert(QStringLiteral("file"),
                        path ? QJsonValue(DisplayName(*path)) : QJsonValue(QJsonValue::Null));
    RecordRead read = ReadRecords();
    // An unreadable record file replaces the whole outcome, so the "file" entry set above is not
    // in the result.
    if (read.problem) {
        outcome = Outcome::Failure(ExitProfileUnreadable, QStringLiteral("record-unreadable"),
                                   {*read.problem});
        return outcome;
    }
    if (port) {
        const QString key = RecordKey(*port);
        // An empty key means the name given names no port. That is a usage error, unlike a port
        // that simply has no record.
        if (key.isEmpty())
            return Outcome::Failure(ExitUsage, QStringLiteral("usage"), {NamesNoPort(*port)});
        outcome.data.insert(QStringLiteral("port"), key);
        const auto found = std::find_if(read.records.begin(), read.records.end(),
                                        [&](const ApplyRecord& r) { return r.port == key; });
        // A port without a record still succeeds, with "record" null and a one-line note.
        if (found == read.records.end()) {
            outcome.data.insert(QStringLiteral("record"), QJsonValue(QJsonValue::Null));
            outcome.lines = {Sentence("%1: no apply recorded", "%1：没有应用记录").arg(key)};
        } else {
            outcome.data.insert(QStringLiteral("record"), found->json());
            outcome.lines = {Line(*found)};
        }
        return outcome;
    }
    QJsonArray list;
    for (const ApplyRecord& record : read.records) {
        list.append(record.json());
        outcome.lines.append(Line(record));
    }
    // An empty list still yields "records" as an empty JSON array, plus one line saying nothing
    // was recorded.
    if (read.records.empty())
        outcome.lines = {Sentence("no apply recorded", "没有应用记录")};
    outcome.data.insert(QStringLiteral("records"), list);
    return outcome;
}

} // namespace

// Without --port every record is listed; with it, only that port's record.
int RunState(const Invocation& call) {
    return Print(ShowState(call.port), call.command, call.json, call.quiet);
}

} // namespace dalmora::cli
