/*
 * Prints a command's Outcome either as lines for people, re-encoded for the terminal, or as one
 * compact UTF-8 JSON object for scripts, both written through Emit. Warnings go to standard error
 * unless quiet is set. A failure's lines go to standard error in both modes, while a success's
 * lines go to standard output only without --json. UsageError keeps the same split for argument
 * errors, always with ExitUsage and the error word "usage".
 */
#include "outcome.h"

#include "language.h"
#include "trace.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace dalmora::cli {

namespace {

// A text for people, in the terminal's character set.
void Put(std::FILE* stream, const QString& text) {
    const QByteArray bytes = ForTerminal(text);
    Emit(stream, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// JSON is UTF-8 whatever the terminal.
void PrintJson(const QJsonObject& object) {
    // The compact form plus a newline keeps each object on a single line of standard output.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    Emit(stdout, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

int Print(const Outcome& outcome, const QString& command, bool json, bool quiet) {
    const bool ok = outcome.exitCode == ExitOk;
    if (!quiet)
        for (const Said& line : outcome.warnings)
            Put(stderr, QStringLiteral("dalmora-cli: ") + line.shown() + u'\n');
    // On failure, what was done before goes to standard output first, then the reason to standard
    // error. The partial lines are dropped in JSON mode and with quiet, but the failure lines are
    // printed even with quiet.
    if (!ok) {
        if (!json && !quiet)
            for (const Said& line : outcome.partial)
                Put(stdout, line.shown() + u'\n');
        for (const Said& line : outcome.lines)
            Put(stderr, QStringLiteral("dalmora-cli: ") + line.shown() + u'\n');
    }
    if (json) {
        // The command's own fields go in first; the fixed keys inserted after them replace any key
        // of the same name in data.
        QJsonObject object = outcome.data;
        object.insert(QStringLiteral("command"), command);
        object.insert(QStringLiteral("ok"), ok);
        object.insert(QStringLiteral("exitCode"), outcome.exitCode);
        if (!ok) {
            object.insert(QStringLiteral("error"), outcome.error);
            // Three failure lines, for example, give "message" from the first line and a two-item
            // "details" array from the other two; a single line gives no "details" at all.
            if (!outcome.lines.isEmpty())
                object.insert(QStringLiteral("message"), outcome.lines.front().plain());
            if (outcome.lines.size() > 1)
                object.insert(QStringLiteral("details"),
                              QJsonArray::fromStringList(Plain(outcome.lines.mid(1))));
        }
        PrintJson(object);
    } else if (ok && !quiet) {
        for (const Said& line : outcome.lines)
            Put(stdout, line.shown() + u'\n');
    }
    return outcome.exitCode;
}

// The hint line goes to standard error in every mode; in JSON the message also goes out plain,
// without the hint.
int UsageError(const Said& message, bool json) {
    const Said told = Sentence("dalmora-cli: %1\nTry 'dalmora-cli --help'.\n",
                               "dalmora-cli: %1\n用法见 dalmora-cli --help。\n")
                          .arg(message);
    Put(stderr, told.shown());
    if (json) {
        QJsonObject object;
        object.insert(QStringLiteral("ok"), false);
        object.insert(QStringLiteral("exitCode"), int{ExitUsage});
        object.insert(QStringLiteral("error"), QStringLiteral("usage"));
        object.insert(QStringLiteral("message"), message.plain());
        PrintJson(object);
    }
    return ExitUsage;
}

} // namespace dalmora::cli
