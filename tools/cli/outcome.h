// What a command ends with, and how it is printed: lines for people, or one
// JSON object on standard output for scripts.
#pragma once

#include "exitcodes.h"
#include "text.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace dalmora::cli {

struct Outcome {
    int exitCode = ExitOk;
    // A short word for scripts ("malformed-code", "no-acknowledgement", ...);
    // empty on success.
    QString error;
    // On success the lines of the result, printed on standard output (not
    // in --json, where `data` holds the result). On failure the lines that
    // say what failed, printed on standard error; the first is the message
    // (in --json: "message"), the others explain it (in --json: "details").
    SaidList lines;
    // On failure, what was done before it, printed on standard output like
    // a success's lines (not in --json).
    SaidList partial;
    // The command's own fields for --json.
    QJsonObject data;
    // What deserves a word but fails nothing: printed on standard error,
    // success or not, in --json too (not with --quiet).
    SaidList warnings;

    static Outcome Failure(int exitCode, const QString& error, const SaidList& lines) {
        Outcome outcome;
        outcome.exitCode = exitCode;
        outcome.error = error;
        outcome.lines = lines;
        return outcome;
    }
};

// Prints the outcome of `command` and returns its exit code. `quiet`: only
// the failure's lines (and the JSON when asked), nothing on success.
int Print(const Outcome& outcome, const QString& command, bool json, bool quiet = false);

// Prints a usage error (and in --json, its object) and returns ExitUsage.
int UsageError(const Said& message, bool json);

} // namespace dalmora::cli
