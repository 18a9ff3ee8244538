#include "cli.h"

#include "commands.h"
#include "exitcodes.h"
#include "interrupt.h"
#include "outcome.h"
#include "trace.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <optional>

namespace dalmora::cli {

namespace {

const char* const Commands = R"(
Commands:
  ports                     list the serial ports the system knows, one a
                            line, with description, maker and USB ids
  check TEXT                read a code text as the download does and show
                            its bytes and its whole frame in hex
                            (the Open frame, type 5, unless --type says)
  download --port P         send the code set to the controller: the Open,
                            Close, Video and Computer codes and the serial
                            parameters of [Option] in Dalmora.ini (or in the
                            file that --profile names), every code checked
                            before anything is sent; then wait for the five
                            acknowledgements in order. Prints "下传成功".
                            Dalmora.ini is never written.
  set delay N --port P      shutdown delay of N minutes (1 to 9; "N分钟" too)
  set screen on|off --port P
                            motorised screen follows the system ("是"/"否" too)
  set projector on|off --port P
                            projector follows the system ("是"/"否" too)
                            A setting waits for the controller's "设置成功".

  The port is a device name (ttyUSB0), a full path (/dev/pts/3) or COMn
  (COM1 is /dev/ttyS0). It is opened exclusively for the command, with a
  lock file in /var/lock, and closed before the program ends, also after
  Ctrl+C. A port that another program has locked is busy (exit 4). What
  came from the controller before the port was opened is not read.
  A controller behind a serial-over-IP gateway: tcp://HOST:PORT (raw) or
  rfc2217://HOST:PORT (the line set to 38400 8N1 by RFC 2217).

Exit codes:
  0    success
  1    the profile (--profile, or Dalmora.ini) cannot be read: missing,
       not a regular file, or over 16 MiB
  2    wrong command line
  3    a code text is malformed or too long for a frame (254 bytes at most),
       or BaudRate or Parity is none of the window's list
  4    the port could not be opened
  5    an acknowledgement or confirmation did not come within the timeout
  6    the download's acknowledgements came out of order
  7    the port went away while in use
  130  interrupted by SIGINT (143: SIGTERM); the port was closed, then the
       program ends by that signal, as the shell's 130 and 143 show
)";

struct Setting {
    const char* word;
    FrameType type;
};
constexpr Setting Settings[] = {
    {"delay", FrameShutdownDelay},
    {"screen", FrameScreenLink},
    {"projector", FrameProjectorLink},
};

struct CodeTypeName {
    const char* word;
    FrameType type;
};
constexpr CodeTypeName CodeTypes[] = {
    {"open", FrameOpenCode}, {"close", FrameCloseCode},  {"video", FrameVideoCode},
    {"rgb", FrameRgbCode},   {"computer", FrameRgbCode},
};

// The list text of the dialog for a shutdown delay: "5" or "5分钟" -> "5分钟".
std::optional<std::string> DelayText(const QString& value) {
    static const QString minutes = QStringLiteral("分钟");
    QString digits = value;
    if (digits.endsWith(minutes))
        digits.chop(minutes.size());
    if (digits.size() != 1 || digits[0] < u'1' || digits[0] > u'9')
        return std::nullopt;
    return (digits + minutes).toStdString();
}

// The list text of the dialog for a linkage: on/是 -> "是", off/否 -> "否".
std::optional<std::string> YesNoText(const QString& value) {
    if (value == QLatin1String("on") || value == QStringLiteral("是"))
        return std::string("是");
    if (value == QLatin1String("off") || value == QStringLiteral("否"))
        return std::string("否");
    return std::nullopt;
}

struct Options {
    QCommandLineOption port{{QStringLiteral("p"), QStringLiteral("port")},
                            QStringLiteral("The serial port to talk to (download, set)."),
                            QStringLiteral("P")};
    QCommandLineOption profile{
        QStringLiteral("profile"),
        QStringLiteral("Take the code set from [Option] of FILE instead of Dalmora.ini "
                       "(download)."),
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
    parser.addOptions({o.port, o.profile, o.timeout, o.type, o.trace, o.json});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("ports, check, download or set (see below)."),
                                 QStringLiteral("command [arguments]"));

    const bool wantsJson = arguments.contains(QStringLiteral("--json"));
    // "-1" would read as an unknown option "1"; say what is wrong with it instead.
    for (const QString& argument : arguments.mid(1)) {
        bool number = false;
        if (argument.startsWith(u'-') && (argument.mid(1).toLongLong(&number), number))
            return UsageError(QStringLiteral("'%1': no negative numbers here (a shutdown delay "
                                             "is 1 to 9 minutes)")
                                  .arg(argument),
                              wantsJson);
    }
    if (!parser.parse(arguments))
        return UsageError(parser.errorText(), wantsJson);
    const bool json = parser.isSet(o.json);
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        PrintOut(parser.helpText() + QString::fromUtf8(Commands));
        return ExitOk;
    }
    if (parser.isSet(version)) {
        PrintOut(QCoreApplication::applicationName() + u' ' +
                 QCoreApplication::applicationVersion() + u'\n');
        return ExitOk;
    }

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return UsageError(QStringLiteral("no command given: ports, check, download or set"), json);
    const QString command = args.front();
    const QStringList rest = args.mid(1);

    // Which options each command takes.
    struct Allowed {
        const char* command;
        std::vector<const QCommandLineOption*> options;
    };
    const std::vector<Allowed> allowed = {
        {"ports", {&o.json}},
        {"check", {&o.type, &o.json}},
        {"download", {&o.port, &o.profile, &o.timeout, &o.trace, &o.json}},
        {"set", {&o.port, &o.timeout, &o.trace, &o.json}},
    };
    const auto entry = std::find_if(allowed.begin(), allowed.end(), [&](const Allowed& a) {
        return command == QLatin1String(a.command);
    });
    if (entry == allowed.end())
        return UsageError(
            QStringLiteral("unknown command '%1': ports, check, download or set").arg(command),
            json);
    for (const QCommandLineOption* option : {&o.port, &o.profile, &o.timeout, &o.type, &o.trace}) {
        if (parser.isSet(*option) &&
            std::find(entry->options.begin(), entry->options.end(), option) == entry->options.end())
            return UsageError(
                QStringLiteral("'%1' takes no option --%2").arg(command, option->names().back()),
                json);
    }

    Timeout timeout;
    if (parser.isSet(o.timeout)) {
        const auto parsed = ParseTimeout(parser.value(o.timeout));
        if (!parsed)
            return UsageError(QStringLiteral("--timeout: '%1' is not a number of seconds above 0 "
                                             "and up to 3600")
                                  .arg(parser.value(o.timeout)),
                              json);
        timeout = *parsed;
    }
    const auto needPort = [&]() -> std::optional<std::string> {
        if (!parser.isSet(o.port) || parser.value(o.port).isEmpty())
            return std::nullopt;
        return parser.value(o.port).toStdString();
    };

    if (command == QLatin1String("ports")) {
        if (!rest.isEmpty())
            return UsageError(QStringLiteral("'ports' takes no arguments"), json);
        const Outcome outcome = ListPorts();
        if (outcome.lines.isEmpty() && !json)
            std::fputs("dalmora-cli: the system knows no serial ports\n", stderr);
        return Print(outcome, command, json);
    }

    if (command == QLatin1String("check")) {
        if (rest.size() != 1)
            return UsageError(QStringLiteral("'check' takes one code text; quote it: "
                                             "dalmora-cli check '7E 01'"),
                              json);
        FrameType type = FrameOpenCode;
        if (parser.isSet(o.type)) {
            const QString word = parser.value(o.type);
            const auto found = std::find_if(std::begin(CodeTypes), std::end(CodeTypes),
                                            [&](const CodeTypeName& t) { return word == t.word; });
            if (found == std::end(CodeTypes))
                return UsageError(
                    QStringLiteral("--type: '%1' is not open, close, video or rgb").arg(word),
                    json);
            type = found->type;
        }
        return Print(CheckCode(rest.front(), type), command, json);
    }

    InstallInterruptHandlers();
    const Trace trace(parser.isSet(o.trace));

    if (command == QLatin1String("download")) {
        if (!rest.isEmpty())
            return UsageError(QStringLiteral("'download' takes no arguments; name the port with "
                                             "--port and a profile with --profile"),
                              json);
        const auto port = needPort();
        if (!port)
            return UsageError(QStringLiteral("'download' needs the port: --port P"), json);
        DownloadRequest request;
        request.port = *port;
        request.profile = parser.value(o.profile);
        if (parser.isSet(o.profile) && request.profile.isEmpty())
            return UsageError(QStringLiteral("--profile needs a file name"), json);
        request.timeout = timeout;
        return Print(Download(request, trace), command, json);
    }

    // set
    if (rest.size() != 2)
        return UsageError(QStringLiteral("'set' takes a setting and a value: set delay N, "
                                         "set screen on|off or set projector on|off"),
                          json);
    const auto setting = std::find_if(std::begin(Settings), std::end(Settings),
                                      [&](const Setting& s) { return rest[0] == s.word; });
    if (setting == std::end(Settings))
        return UsageError(
            QStringLiteral("unknown setting '%1': delay, screen or projector").arg(rest[0]), json);
    const std::optional<std::string> text =
        setting->type == FrameShutdownDelay ? DelayText(rest[1]) : YesNoText(rest[1]);
    if (!text)
        return UsageError(
            setting->type == FrameShutdownDelay
                ? QStringLiteral("set delay: '%1' is not a number of minutes from 1 "
                                 "to 9")
                      .arg(rest[1])
                : QStringLiteral("set %1: '%2' is neither on nor off").arg(rest[0], rest[1]),
            json);
    const auto port = needPort();
    if (!port)
        return UsageError(QStringLiteral("'set' needs the port: --port P"), json);
    SetRequest request;
    request.type = setting->type;
    request.listText = *text;
    request.port = *port;
    request.timeout = timeout;
    Outcome outcome = SetLinkage(request, trace);
    outcome.data.insert(QStringLiteral("setting"), rest[0]);
    return Print(outcome, command, json);
}

} // namespace dalmora::cli
