#include "cli.h"

#include "command.h"
#include "exitcodes.h"
#include "filenames.h"
#include "helptext.h"
#include "language.h"
#include "outcome.h"
#include "trace.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <optional>

namespace dalmora::cli {

namespace {

// The environment variable that names the port when --port is not given.
const char* const PortVariable = "DALMORA_PORT";

struct Options {
    QCommandLineOption port{{QStringLiteral("p"), QStringLiteral("port")},
                            QStringLiteral("The serial port to talk to (download, set); by "
                                           "default the one DALMORA_PORT names."),
                            QStringLiteral("P")};
    QCommandLineOption profile{
        QStringLiteral("profile"),
        QStringLiteral("Take the code set from [Option] of FILE instead of Dalmora.ini "
                       "(download; apply, which takes [Linkage] too, needs it)."),
        QStringLiteral("FILE")};
    QCommandLineOption timeout{
        QStringLiteral("timeout"),
        QStringLiteral("Wait up to S seconds for the controller's answers (download, set; "
                       "default 5)."),
        QStringLiteral("S")};
    QCommandLineOption type{QStringLiteral("type"),
                            QStringLiteral("The frame to build: open, close, video or rgb "
                                           "(check; default open)."),
                            QStringLiteral("T")};
    QCommandLineOption trace{
        QStringLiteral("trace"),
        QStringLiteral("Show each frame sent and each byte received, in hex, with the "
                       "milliseconds since start, on standard error (download, set).")};
    QCommandLineOption json{
        QStringLiteral("json"),
        QStringLiteral("Print one JSON object on standard output for scripts.")};
    QCommandLineOption retries{
        QStringLiteral("retries"),
        QStringLiteral("Send a step again up to N times when its answer does not come in time "
                       "(download, set, apply; default 0)."),
        QStringLiteral("N")};
    QCommandLineOption quiet{
        QStringLiteral("quiet"),
        QStringLiteral("Print only errors (and the JSON object with --json).")};
    QCommandLineOption lang{
        QStringLiteral("lang"),
        QStringLiteral("Print the texts for people in English (en) or in Chinese (zh); by "
                       "default English when the user's first English or Chinese language "
                       "(LANGUAGE, LC_ALL, LC_MESSAGES, LANG) is English, Chinese otherwise. "
                       "The JSON object and the exit codes are the same in either."),
        QStringLiteral("en|zh")};
    QCommandLineOption force{QStringLiteral("force"),
                             QStringLiteral("Replace an existing file (profile init).")};
    QCommandLineOption dryRun{
        QStringLiteral("dry-run"),
        QStringLiteral("Check the profile and the port name and show the frames in hex; open "
                       "nothing (apply).")};
    QCommandLineOption skipIfApplied{
        QStringLiteral("skip-if-applied"),
        QStringLiteral("Send nothing when the port's apply record has the same frames (apply).")};
};

// The options that some commands take and others refuse.
struct TableOption {
    CommandOption flag;
    const QCommandLineOption* option;
};

void PrintOut(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

std::optional<Timeout> ParseTimeout(const QString& text) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600)
        return std::nullopt;
    Timeout timeout;
    timeout.duration = std::chrono::milliseconds(std::llround(seconds * 1000));
    if (timeout.duration.count() == 0)
        return std::nullopt;
    timeout.text = QString::number(seconds) + QStringLiteral(" s");
    return timeout;
}

// "-1" would read as an unknown option "1"; the usage error that says what
// is wrong with it instead, naming the option it was given to.
std::optional<int> NegativeNumber(const QStringList& arguments, bool json) {
    QString previous;
    for (const QString& argument : arguments.mid(1)) {
        bool number = false;
        if (argument.startsWith(u'-') && (argument.mid(1).toLongLong(&number), number)) {
            QString rule = QStringLiteral("a shutdown delay is 1 to 9 minutes");
            if (previous == QLatin1String("--retries"))
                rule = QStringLiteral("--retries takes 0 to %1").arg(MaxRetries);
            else if (previous == QLatin1String("--timeout"))
                rule = QStringLiteral("--timeout takes seconds above 0, up to 3600");
            return UsageError(
                QStringLiteral("'%1': no negative numbers here (%2)").arg(argument, rule), json);
        }
        previous = argument;
    }
    return std::nullopt;
}

// The options of the invocation that the command has; the usage error when
// one of them is no option of `command`, or its value is wrong.
std::optional<int> ReadOptions(const QCommandLineParser& parser, const Options& o,
                               const Command& command, Invocation& call) {
    const TableOption checked[] = {
        {OptionPort, &o.port},
        {OptionProfile, &o.profile},
        {OptionTimeout, &o.timeout},
        {OptionType, &o.type},
        {OptionTrace, &o.trace},
        {OptionRetries, &o.retries},
        {OptionForce, &o.force},
        {OptionDryRun, &o.dryRun},
        {OptionSkipIfApplied, &o.skipIfApplied},
    };
    for (const TableOption& entry : checked)
        if (parser.isSet(*entry.option) && (command.options & entry.flag) == 0)
            return UsageError(QStringLiteral("'%1' takes no option --%2")
                                  .arg(call.command, entry.option->names().back()),
                              call.json);
    if (parser.isSet(o.timeout)) {
        const auto parsed = ParseTimeout(parser.value(o.timeout));
        if (!parsed)
            return UsageError(QStringLiteral("--timeout: '%1' is not a number of seconds above 0 "
                                             "and up to 3600")
                                  .arg(parser.value(o.timeout)),
                              call.json);
        call.timeout = *parsed;
    }
    if (parser.isSet(o.retries)) {
        bool ok = false;
        call.retries = parser.value(o.retries).toInt(&ok);
        if (!ok || call.retries < 0 || call.retries > MaxRetries)
            return UsageError(QStringLiteral("--retries: '%1' is not a whole number from 0 to %2")
                                  .arg(parser.value(o.retries))
                                  .arg(MaxRetries),
                              call.json);
    }
    call.quiet = parser.isSet(o.quiet);
    call.trace = parser.isSet(o.trace);
    call.force = parser.isSet(o.force);
    call.dryRun = parser.isSet(o.dryRun);
    call.skipIfApplied = parser.isSet(o.skipIfApplied);
    if (parser.isSet(o.type))
        call.type = parser.value(o.type);
    if (parser.isSet(o.profile))
        call.profile = ArgumentBytes(parser.value(o.profile));
    // --port, or else DALMORA_PORT; an empty --port names no port.
    const QByteArray port =
        parser.isSet(o.port) ? ArgumentBytes(parser.value(o.port)) : qgetenv(PortVariable);
    if (!port.isEmpty())
        call.port = port.toStdString();
    return std::nullopt;
}

// The language of the texts for people: --lang, else the user's.
std::optional<int> ChooseLanguage(const QCommandLineParser& parser, const Options& o, bool json) {
    if (!parser.isSet(o.lang)) {
        SetOutputLanguage(settings::LanguageForUser(settings::EnvironmentLanguages()));
        return std::nullopt;
    }
    const QString value = parser.value(o.lang);
    const auto language = settings::UserLanguageNamed(value.toStdString());
    if (!language)
        return UsageError(QStringLiteral("--lang takes en or zh, not '%1'").arg(value), json);
    SetOutputLanguage(*language);
    return std::nullopt;
}

} // namespace

int Run(const QStringList& arguments) {
    StartClock();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Downloads command codes and linkage settings to the central control unit, without a "
        "window."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    Options o;
    parser.addOptions({o.port, o.profile, o.timeout, o.type, o.trace, o.json, o.retries, o.quiet,
                       o.lang, o.force, o.dryRun, o.skipIfApplied});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 CommandNames() + QStringLiteral(" (see below)."),
                                 QStringLiteral("command [arguments]"));

    const bool wantsJson = arguments.contains(QStringLiteral("--json"));
    if (const auto refused = NegativeNumber(arguments, wantsJson))
        return *refused;
    if (!parser.parse(arguments))
        return UsageError(parser.errorText(), wantsJson);
    Invocation call;
    call.json = parser.isSet(o.json);
    if (const auto refused = ChooseLanguage(parser, o, call.json))
        return *refused;
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        PrintOut(ForPeople(parser.helpText() + CommandsHelp()));
        return ExitOk;
    }
    if (parser.isSet(version)) {
        PrintOut(QCoreApplication::applicationName() + u' ' +
                 QCoreApplication::applicationVersion() + u'\n');
        return ExitOk;
    }

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return UsageError(QStringLiteral("no command given: ") + CommandNames(), call.json);
    call.command = args.front();
    call.args = args.mid(1);
    const Command* command = FindCommand(call.command);
    if (command == nullptr)
        return UsageError(
            QStringLiteral("unknown command '%1': %2").arg(call.command, CommandNames()),
            call.json);
    if (const auto refused = ReadOptions(parser, o, *command, call))
        return *refused;
    const int count = command->arguments.count;
    if (count >= 0 && call.args.size() != count)
        return UsageError(QString::fromUtf8(command->arguments.wrongCount), call.json);
    return command->run(call);
}

} // namespace dalmora::cli
