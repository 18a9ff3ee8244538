#include "cli.h"

#include "commands.h"
#include "exitcodes.h"
#include "filenames.h"
#include "interrupt.h"
#include "outcome.h"
#include "profilecheck.h"
#include "trace.h"

#include "protocol/linkage.h"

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
                            line, with description, maker and USB ids, each
                            followed by its stable names (indented), where
                            the system has them: /dev/serial/by-id/...
                            (named after the adapter) and
                            /dev/serial/by-path/... (after its socket)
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
  apply --port P --profile FILE
                            a whole room: the code set of FILE as download
                            sends it, then the linkage settings of its
                            [Linkage] section (ShutdownDelay, ScreenLink,
                            ProjectorLink, in that order), each sent once
                            the one before is confirmed. Every value is
                            checked before anything is sent; the first step
                            that fails ends the command with its exit code
                            and the later steps are not sent. Without a
                            [Linkage] section only the code set is sent,
                            and the output says so.
  profile init FILE         write a new profile with every key, its default
                            and a comment line above it (GBK, CRLF lines);
                            an existing FILE only with --force
  profile show FILE         the code set and the linkage settings as the
                            tools read them, every value checked (exit 3
                            naming each bad key, its value and the rule;
                            a key of [Linkage] that is no linkage setting
                            too). Keys of [Option] and [COM] that no tool
                            reads are named on standard error and kept.
                            FILE - reads standard input.
  profile set FILE KEY VALUE
                            change one key, every other line of FILE kept
                            byte for byte; a bad value is refused (exit 3)
                            and FILE left as it is. KEY is the key's name
                            (Open, Close, Video, Rgb, BaudRate, Parity,
                            ShutdownDelay, ScreenLink, ProjectorLink) or
                            Section.Key (Option.Open, Linkage.ScreenLink),
                            letter case aside. Two writers of one FILE
                            take turns (each holds the file's lock while
                            it reads and writes it): neither change is lost.

  [Linkage] of a profile holds the texts of the linkage dialog's lists:
  ShutdownDelay=5分钟 (or 5), ScreenLink=是 or 否 (or on/off), as `set`
  takes them, and nothing else: a profile whose [Linkage] holds another key
  (a misspelt one) is refused by apply, profile show and profile set (exit
  3, naming the key and the nearest linkage setting). The window's import
  ignores the section and its export leaves it as it stands.

  File names are used byte for byte, also where they are no UTF-8 (GBK).
  --profile - and profile show - read the profile from standard input.

  --retries N (download, set, apply): a step whose acknowledgements or
  confirmation do not come within the timeout is sent again, up to N times;
  a download again from its first frame. Before each new try, what still
  comes from the controller is thrown away until the line has been quiet
  for 0.5 s (or the timeout, when shorter), so that a late answer to the
  try that timed out is not taken for the answer to the next.

  The port is a device name (ttyUSB0), a full path (/dev/pts/3), a path
  from the current folder (./room12, links/room12), a stable name
  (/dev/serial/by-id/usb-FTDI_..., which stays the same when the adapter
  is plugged in again) or COMn (COM1 is /dev/ttyS0). A bare name is the
  device in /dev, or, where /dev has none, the file of that name in the
  current folder (room12, a link of dalmora-sim --link). Without --port,
  the port is the one DALMORA_PORT in the environment names; an explicit
  --port wins. It is opened exclusively for the command, with a lock file
  in /var/lock named after the device itself (a stable name's lock is its
  device's), and closed before the program ends, also after Ctrl+C. A
  port that another program has locked under any of its names is busy
  (exit 4); a lock whose program has ended is ignored, and one that may
  not be removed, or a lock folder that may not be written, is said on
  standard error and the port used without a lock file. What came from
  the controller before the port was opened is not read.
  A controller behind a serial-over-IP gateway: tcp://HOST:PORT (raw) or
  rfc2217://HOST:PORT (the line set to 38400 8N1 by RFC 2217).

Environment:
  DALMORA_PORT              the port when --port is not given

Exit codes:
  0    success
  1    the profile (--profile, or Dalmora.ini) cannot be read: missing,
       not a regular file, or over 16 MiB; profile init or set cannot
       write it, or profile init finds it there without --force
  2    wrong command line
  3    a code text is malformed or too long for a frame (254 bytes at most),
       or BaudRate or Parity is none of the window's list, or a [Linkage]
       value is none of the linkage dialog's, or [Linkage] holds a key
       that is no linkage setting
  4    the port could not be opened
  5    an acknowledgement or confirmation did not come within the timeout
  6    the download's acknowledgements came out of order
  7    the port went away while in use
  8    the frames came back as they were sent and no controller answered:
       the line returns what is sent (loopback plug, echoing converter or
       wrong cable); not sent again with --retries
  130  interrupted by SIGINT (143: SIGTERM, 129: SIGHUP, the terminal
       closed); the port was closed, then the program ends by that signal,
       as the shell's 130, 143 and 129 show
  141  the output could not be written (its reader went away, or standard
       output was closed): the command ran to its end and the port was
       closed, then the program ends by SIGPIPE
)";

// The environment variable that names the port when --port is not given.
const char* const PortVariable = "DALMORA_PORT";

struct CodeTypeName {
    const char* word;
    FrameType type;
};
constexpr CodeTypeName CodeTypes[] = {
    {"open", FrameOpenCode}, {"close", FrameCloseCode},  {"video", FrameVideoCode},
    {"rgb", FrameRgbCode},   {"computer", FrameRgbCode},
};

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
    QCommandLineOption force{QStringLiteral("force"),
                             QStringLiteral("Replace an existing file (profile init).")};
};

void PrintOut(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// "a, b or c"
QString OneOf(const QStringList& items) {
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") +
           items.back();
}

// "delay, screen or projector"
QString SettingWords() {
    QStringList words;
    for (const LinkageSetting& setting : LinkageSettings)
        words.append(Q(setting.word));
    return OneOf(words);
}

// "set delay N, set screen on|off or set projector on|off"
QString SetUsages() {
    QStringList usages;
    for (const LinkageSetting& setting : LinkageSettings)
        usages.append(QStringLiteral("set ") + Q(setting.word) +
                      (setting.value == LinkageValue::Minutes ? QStringLiteral(" N")
                                                              : QStringLiteral(" on|off")));
    return OneOf(usages);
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
    parser.addOptions(
        {o.port, o.profile, o.timeout, o.type, o.trace, o.json, o.retries, o.quiet, o.force});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("ports, check, download, set, apply or profile "
                                                "(see below)."),
                                 QStringLiteral("command [arguments]"));

    const bool wantsJson = arguments.contains(QStringLiteral("--json"));
    // "-1" would read as an unknown option "1"; say what is wrong with it instead,
    // naming the option it was given to.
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
                QStringLiteral("'%1': no negative numbers here (%2)").arg(argument, rule),
                wantsJson);
        }
        previous = argument;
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
        return UsageError(
            QStringLiteral("no command given: ports, check, download, set, apply or profile"),
            json);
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
        {"download", {&o.port, &o.profile, &o.timeout, &o.trace, &o.json, &o.retries}},
        {"set", {&o.port, &o.timeout, &o.trace, &o.json, &o.retries}},
        {"apply", {&o.port, &o.profile, &o.timeout, &o.trace, &o.json, &o.retries}},
        {"profile", {&o.json, &o.force}},
    };
    const auto entry = std::find_if(allowed.begin(), allowed.end(), [&](const Allowed& a) {
        return command == QLatin1String(a.command);
    });
    if (entry == allowed.end())
        return UsageError(
            QStringLiteral("unknown command '%1': ports, check, download, set, apply or profile")
                .arg(command),
            json);
    for (const QCommandLineOption* option :
         {&o.port, &o.profile, &o.timeout, &o.type, &o.trace, &o.retries, &o.force}) {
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
    int retries = 0;
    if (parser.isSet(o.retries)) {
        bool ok = false;
        retries = parser.value(o.retries).toInt(&ok);
        if (!ok || retries < 0 || retries > MaxRetries)
            return UsageError(QStringLiteral("--retries: '%1' is not a whole number from 0 to %2")
                                  .arg(parser.value(o.retries))
                                  .arg(MaxRetries),
                              json);
    }
    const bool quiet = parser.isSet(o.quiet);
    // --port, or else DALMORA_PORT; an empty --port names no port.
    const auto needPort = [&]() -> std::optional<std::string> {
        const QByteArray port =
            parser.isSet(o.port) ? ArgumentBytes(parser.value(o.port)) : qgetenv(PortVariable);
        if (port.isEmpty())
            return std::nullopt;
        return port.toStdString();
    };

    if (command == QLatin1String("ports")) {
        if (!rest.isEmpty())
            return UsageError(QStringLiteral("'ports' takes no arguments"), json);
        const Outcome outcome = ListPorts();
        if (outcome.lines.isEmpty() && !json && !quiet)
            std::fputs("dalmora-cli: the system knows no serial ports\n", stderr);
        return Print(outcome, command, json, quiet);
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
        return Print(CheckCode(rest.front(), type), command, json, quiet);
    }

    if (command == QLatin1String("profile")) {
        const QString sub = rest.value(0);
        const qsizetype wanted = sub == QLatin1String("init") || sub == QLatin1String("show") ? 2
                                 : sub == QLatin1String("set")                                ? 4
                                                                                              : -1;
        if (wanted < 0)
            return UsageError(QStringLiteral("'profile' takes init FILE, show FILE or set FILE "
                                             "KEY VALUE"),
                              json);
        if (rest.size() != wanted)
            return UsageError(sub == QLatin1String("set")
                                  ? QStringLiteral("'profile set' takes FILE KEY VALUE")
                                  : QStringLiteral("'profile %1' takes one FILE").arg(sub),
                              json);
        if (parser.isSet(o.force) && sub != QLatin1String("init"))
            return UsageError(QStringLiteral("only 'profile init' takes --force"), json);
        const QString what = QStringLiteral("profile ") + sub;
        const QByteArray file = ArgumentBytes(rest[1]);
        if (file == StandardInputName && sub != QLatin1String("show"))
            return UsageError(QStringLiteral("'profile %1' writes its FILE: '-' (standard input) "
                                             "cannot be written; name a file (./- for a file "
                                             "named -)")
                                  .arg(sub),
                              json);
        if (sub == QLatin1String("init"))
            return Print(ProfileInit(file, parser.isSet(o.force)), what, json, quiet);
        if (sub == QLatin1String("show"))
            return Print(ProfileShow(file), what, json, quiet);
        return Print(ProfileSet(file, rest[2], rest[3]), what, json, quiet);
    }

    InstallInterruptHandlers();
    const Trace trace(parser.isSet(o.trace));

    if (command == QLatin1String("apply")) {
        if (!rest.isEmpty())
            return UsageError(QStringLiteral("'apply' takes no arguments; name the port with "
                                             "--port and the profile with --profile"),
                              json);
        const auto port = needPort();
        if (!port)
            return UsageError(QStringLiteral("'apply' needs the port: --port P"), json);
        if (parser.value(o.profile).isEmpty())
            return UsageError(QStringLiteral("'apply' needs the profile: --profile FILE"), json);
        ApplyRequest request;
        request.port = *port;
        request.profile = ArgumentBytes(parser.value(o.profile));
        request.timeout = timeout;
        request.retries = retries;
        return Print(Apply(request, trace), command, json, quiet);
    }

    if (command == QLatin1String("download")) {
        if (!rest.isEmpty())
            return UsageError(QStringLiteral("'download' takes no arguments; name the port with "
                                             "--port and a profile with --profile"),
                              json);
        const auto port = needPort();
        if (!port)
            return UsageError(
                QStringLiteral("'download' needs the port: --port P (or DALMORA_PORT)"), json);
        DownloadRequest request;
        request.port = *port;
        request.profile = ArgumentBytes(parser.value(o.profile));
        if (parser.isSet(o.profile) && request.profile.isEmpty())
            return UsageError(QStringLiteral("--profile needs a file name"), json);
        request.timeout = timeout;
        request.retries = retries;
        return Print(Download(request, trace), command, json, quiet);
    }

    // set
    if (rest.size() != 2)
        return UsageError(QStringLiteral("'set' takes a setting and a value: ") + SetUsages(),
                          json);
    const auto setting =
        std::find_if(LinkageSettings.begin(), LinkageSettings.end(),
                     [&](const LinkageSetting& s) { return rest[0] == Q(s.word); });
    if (setting == LinkageSettings.end())
        return UsageError(QStringLiteral("unknown setting '%1': %2").arg(rest[0], SettingWords()),
                          json);
    const std::optional<std::string> text = LinkageListText(setting->value, rest[1]);
    if (!text)
        return UsageError(
            setting->value == LinkageValue::Minutes
                ? QStringLiteral("set %1: '%2' is not a number of minutes from 1 "
                                 "to 9")
                      .arg(rest[0], rest[1])
                : QStringLiteral("set %1: '%2' is neither on nor off").arg(rest[0], rest[1]),
            json);
    const auto port = needPort();
    if (!port)
        return UsageError(QStringLiteral("'set' needs the port: --port P (or DALMORA_PORT)"), json);
    SetRequest request;
    request.type = setting->type;
    request.listText = *text;
    request.port = *port;
    request.timeout = timeout;
    request.retries = retries;
    Outcome outcome = SetLinkage(request, trace);
    outcome.data.insert(QStringLiteral("setting"), rest[0]);
    return Print(outcome, command, json, quiet);
}

} // namespace dalmora::cli
