/*
 * Parses dalmora-cli's command line and runs the named command. A language is chosen early from
 * the raw arguments, so even parse errors are worded in it; negative numbers are refused before
 * QCommandLineParser can take them for options. Help and version are answered next. Then the
 * command is looked up, each option it does not take is refused, values are checked into an
 * Invocation, and the argument count is checked. Options keeps every option with a description in
 * both languages; ChineseHelp, Wrapped and Columns lay out --help in Chinese from the same table.
 */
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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace dalmora::cli {

namespace {

// The environment variable that names the port when --port is not given.
const char* const PortVariable = "DALMORA_PORT";

// An option and its description in either language.
struct Option {
    // Delegates to the list form with a single name.
    Option(const QString& name, const Said& said, const QString& valueName = {})
        : Option(QStringList{name}, said, valueName) {}
    // The parser keeps only the plain text of the description; `description` keeps both languages
    // for ChineseHelp.
    Option(const QStringList& names, const Said& said, const QString& valueName = {})
        : option(names, said.plain(), valueName), description(said) {}
    // Lets an Option be passed wherever the parser wants a QCommandLineOption, as in addOptions
    // and isSet.
    operator const QCommandLineOption&() const { return option; }

    QCommandLineOption option;
    Said description;
};

// A new option must be added here, to all(), to the addOptions call in Run, and to ReadOptions'
// table if only some commands take it.
struct Options {
    Option port{{QStringLiteral("p"), QStringLiteral("port")},
                Sentence("The serial port to talk to (%1); by default the one "
                         "DALMORA_PORT names.",
                         "要通信的串口（%1）；默认是 DALMORA_PORT 指定的那个。")
                    .arg(CommandsTaking(OptionPort)),
                QStringLiteral("P")};
    Option profile{QStringLiteral("profile"),
                   Sentence("Take the code set from [Option] of FILE instead of Dalmora.ini "
                            "(download; apply, which takes [Linkage] too, needs it).",
                            "从 FILE 的 [Option] 取代码组，而不是从 Dalmora.ini（download；apply "
                            "还要读它的 [Linkage]，必须给出）。"),
                   QStringLiteral("FILE")};
    Option timeout{QStringLiteral("timeout"),
                   Sentence("Wait up to S seconds for the controller's answers (%1; "
                            "default 5).",
                            "等待控制器应答最多 S 秒（%1；默认 5）。")
                       .arg(CommandsTaking(OptionTimeout)),
                   QStringLiteral("S")};
    Option type{QStringLiteral("type"),
                Sentence("The frame to build: open, close, video or rgb (check; default open).",
                         "要生成的帧：open、close、video 或 rgb（check；默认 open）。"),
                QStringLiteral("T")};
    Option trace{QStringLiteral("trace"),
                 Sentence("Show each frame sent and each byte received, in hex, with the "
                          "milliseconds since start, on standard error (%1).",
                          "在标准错误上以十六进制显示发出的每一帧和收到的每个字节，并注明自开始以来"
                          "的毫秒数（%1）。")
                     .arg(CommandsTaking(OptionTrace))};
    Option json{QStringLiteral("json"),
                Sentence("Print one JSON object on standard output for scripts.",
                         "在标准输出上打印一个供脚本使用的 JSON 对象。")};
    Option retries{QStringLiteral("retries"),
                   Sentence("Send a step again up to N times when its answer does not come in time "
                            "(%1; default 0).",
                            "某一步的应答没有及时到达时，最多重发 N 次（%1；默认 0）。")
                       .arg(CommandsTaking(OptionRetries)),
                   QStringLiteral("N")};
    Option quiet{QStringLiteral("quiet"),
                 Sentence("Print only errors (and the JSON object with --json).",
                          "只打印错误（有 --json 时还有 JSON 对象）。")};
    Option lang{QStringLiteral("lang"),
                Sentence("Print the texts for people in English (en) or in Chinese (zh); by "
                         "default English when the user's first English or Chinese language "
                         "(LANGUAGE, LC_ALL, LC_MESSAGES, LANG) is English, Chinese otherwise. "
                         "The JSON object and the exit codes are the same in either.",
                         "给人看的文字用英文（en）还是中文（zh）打印；默认看用户的语言设置"
                         "（LANGUAGE、LC_ALL、LC_MESSAGES、LANG）中最先出现的英文或中文：是英文就用"
                         "英文，否则用中文。JSON 对象和退出码在两种语言下都一样。"),
                QStringLiteral("en|zh")};
    Option force{QStringLiteral("force"), Sentence("Replace an existing file (profile init).",
                                                   "替换已有的文件（profile init）。")};
    Option dryRun{
        QStringLiteral("dry-run"),
        Sentence("Check the profile and the port name and show the frames in hex; open "
                 "nothing (apply).",
                 "检查配置文件和串口名称，并以十六进制显示各帧；什么也不打开（apply）。")};
    Option skipIfApplied{QStringLiteral("skip-if-applied"),
                         Sentence("Send nothing when the port's apply record has the same frames "
                                  "(apply).",
                                  "串口的应用记录中已有相同的帧时，什么也不发送（apply）。")};

    // In the order --help lists them.
    std::vector<const Option*> all() const {
        // Twelve options; ChineseHelp prints them in this order.
        return {&port,    &profile, &timeout, &type,  &trace,  &json,
                &retries, &quiet,   &lang,    &force, &dryRun, &skipIfApplied};
    }
};

// The options that some commands take and others refuse.
struct TableOption {
    // A bit tested against Command::options.
    CommandOption flag;
    // Points into the Options object, which must outlive the table.
    const QCommandLineOption* option;
};

// Flushed at once, so the text is written out before Run returns its exit code.
void PrintOut(const QString& text) {
    const QByteArray bytes = ForTerminal(text);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Takes seconds in (0, 3600]: "2.5" becomes 2500 ms with the text "2.5 s". "0.0004" passes the
// range check, but llround(0.4) is 0 ms, so the zero check refuses it.
std::optional<Timeout> ParseTimeout(const QString& text) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600)
        return std::nullopt;
    Timeout timeout;
    timeout.duration = std::chrono::milliseconds(std::llround(seconds * 1000));
    if (timeout.duration.count() == 0)
        return std::nullopt;
    timeout.text = Sentence("%1 s", "%1 秒").arg(QString::number(seconds));
    return timeout;
}

// "-1" would read as an unknown option "1"; the usage error that says what
// is wrong with it instead, naming the option it was given to.
std::optional<int> NegativeNumber(const QStringList& arguments, bool json) {
    // Skips the program name. Only a dash followed by a whole number counts, such as "-3"; the
    // rule named follows the argument before it, and is the shutdown delay unless that was
    // --retries or --timeout.
    QString previous;
    for (const QString& argument : arguments.mid(1)) {
        bool number = false;
        // The comma operator runs toLongLong for its effect on `number`, then tests `number`.
        if (argument.startsWith(u'-') && (argument.mid(1).toLongLong(&number), number)) {
            Said rule = Sentence("a shutdown delay is 1 to 9 minutes", "关机延时是 1 到 9 分钟");
            if (previous == QLatin1String("--retries"))
                rule = Sentence("--retries takes 0 to %1", "--retries 取 0 到 %1").arg(MaxRetries);
            else if (previous == QLatin1String("--timeout"))
                rule = Sentence("--timeout takes seconds above 0, up to 3600",
                                "--timeout 取大于 0、最多 3600 的秒数");
            return UsageError(
                Sentence("'%1': no negative numbers here (%2)", "“%1”：这里不能用负数（%2）")
                    .arg(argument, rule),
                json);
        }
        previous = argument;
    }
    return std::nullopt;
}

// The options of the invocation that the command has; the usage error when
// one of them is no option of `command`, or its value is wrong.
std::optional<int> ReadOptions(const QCommandLineParser& parser, const Options& o,
                               const Command& command, Invocation& call) {
    // --json, --quiet and --lang are not listed, so every command accepts them.
    const TableOption checked[] = {
        {OptionPort, &o.port.option},
        {OptionProfile, &o.profile.option},
        {OptionTimeout, &o.timeout.option},
        {OptionType, &o.type.option},
        {OptionTrace, &o.trace.option},
        {OptionRetries, &o.retries.option},
        {OptionForce, &o.force.option},
        {OptionDryRun, &o.dryRun.option},
        {OptionSkipIfApplied, &o.skipIfApplied.option},
    };
    for (const TableOption& entry : checked)
        if (parser.isSet(*entry.option) && (command.options & entry.flag) == 0)
            return UsageError(Sentence("'%1' takes no option --%2", "%1 不接受选项 --%2")
                                  .arg(call.command, entry.option->names().back()),
                              call.json);
    if (parser.isSet(o.timeout)) {
        const auto parsed = ParseTimeout(parser.value(o.timeout));
        if (!parsed)
            return UsageError(Sentence("--timeout: '%1' is not a number of seconds above 0 "
                                       "and up to 3600",
                                       "--timeout：“%1”不是大于 0、最多 3600 的秒数")
                                  .arg(parser.value(o.timeout)),
                              call.json);
        call.timeout = *parsed;
    }
    if (parser.isSet(o.retries)) {
        bool ok = false;
        call.retries = parser.value(o.retries).toInt(&ok);
        // `ok` is false for text that is no integer; the range is checked only after.
        if (!ok || call.retries < 0 || call.retries > MaxRetries)
            return UsageError(Sentence("--retries: '%1' is not a whole number from 0 to %2",
                                       "--retries：“%1”不是 0 到 %2 的整数")
                                  .arg(parser.value(o.retries), MaxRetries),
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
    // Without --lang the language comes from the user's environment, as EarlyLanguage chose; with
    // it, a bad value becomes a usage error.
    if (!parser.isSet(o.lang)) {
        SetOutputLanguage(settings::LanguageOfUser(std::nullopt));
        return std::nullopt;
    }
    const QString value = parser.value(o.lang);
    const auto language = settings::UserLanguageNamed(value.toStdString());
    if (!language)
        return UsageError(
            Sentence("--lang takes en or zh, not '%1'", "--lang 取 en 或 zh，不能是“%1”")
                .arg(value),
            json);
    SetOutputLanguage(*language);
    return std::nullopt;
}

// Columns a text takes in a terminal: two for CJK and full-width forms.
qsizetype Columns(QChar c) {
    // Each UTF-16 unit is measured alone: the listed ranges take two columns, everything else one.
    const char16_t u = c.unicode();
    return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
                   (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                   (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                   (u >= 0xFFE0 && u <= 0xFFE6)
               ? 2
               : 1;
}

// `text` in lines of at most `width` columns after `indent` blanks (the
// first line's indent already written), broken between Chinese characters or
// at a blank, never before a Chinese stop or comma.
QString Wrapped(const QString& text, qsizetype indent, qsizetype width) {
    // Chinese stops, commas and closing marks that must never begin a line.
    static const QString noLineStart = QStringLiteral("，。、；：）」”！？");
    QString out;
    QString line;
    qsizetype used = 0;
    // A break point at 0 is never taken (the test needs breakAt > 0), so a break never leaves an
    // empty line.
    qsizetype breakAt = -1; // in `line`, where it may be broken
    for (const QChar c : text) {
        // Breaks when the next character would overflow. The line is cut at breakAt, blanks
        // trimmed on both sides of the cut, and the rest carried on with its width counted again.
        // With width 5, "aa bb cc" becomes "aa" and then "bb cc" on the indented next line.
        if (used + Columns(c) > width && breakAt > 0 && !noLineStart.contains(c)) {
            QString rest = line.mid(breakAt);
            line.truncate(breakAt);
            while (line.endsWith(u' '))
                line.chop(1);
            while (rest.startsWith(u' '))
                rest.remove(0, 1);
            out += line + u'\n' + QString(indent, u' ');
            line = rest;
            used = 0;
            for (const QChar r : line)
                used += Columns(r);
            breakAt = -1;
        }
        // After a blank the break goes just past it (it is appended next); before a wide character
        // the break goes before it, unless it is punctuation that may not start a line.
        if (c == u' ')
            breakAt = line.size() + 1;
        else if (Columns(c) == 2 && !noLineStart.contains(c))
            breakAt = line.size();
        line += c;
        used += Columns(c);
    }
    return out + line + u'\n';
}

// --help in Chinese: the parser's help in its layout, every word Chinese.
QString ChineseHelp(const Options& o) {
    // Qt's own help, help-all and version options come first, then the twelve options, with the
    // command row last.
    struct Row {
        QString names;
        QString text;
    };
    std::vector<Row> rows = {
        {QStringLiteral("-h, --help"), QStringLiteral("显示命令行选项的帮助。")},
        {QStringLiteral("--help-all"), QStringLiteral("显示帮助，包括 Qt 本身的选项。")},
        {QStringLiteral("-v, --version"), QStringLiteral("显示版本信息。")},
    };
    for (const Option* option : o.all()) {
        QStringList names;
        for (const QString& name : option->option.names())
            names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
        QString shown = names.join(QStringLiteral(", "));
        if (!option->option.valueName().isEmpty())
            shown += QStringLiteral(" <%1>").arg(option->option.valueName());
        rows.push_back({shown, option->description.chinese()});
    }
    rows.push_back(
        {QStringLiteral("命令"), QStringLiteral("%1（见下）。").arg(CommandNames().chinese())});
    const auto columns = [](const QString& text) {
        qsizetype n = 0;
        for (const QChar c : text)
            n += Columns(c);
        return n;
    };
    qsizetype column = 0;
    for (const Row& row : rows)
        column = std::max(column, columns(row.names));
    // Example: the longest names, "--skip-if-applied" with 17 columns, give column 21, so
    // descriptions start at column 21 and wrap at 58 columns, ending by column 79.
    column += 4; // two blanks before the names, two after
    const auto put = [&](const Row& row) {
        return QStringLiteral("  ") + row.names + QString(column - 2 - columns(row.names), u' ') +
               Wrapped(row.text, column, 79 - column);
    };
    const QString program = QCoreApplication::arguments().value(0, QStringLiteral("dalmora-cli"));
    QString text = QStringLiteral("用法：%1 [选项] 命令 [参数]\n").arg(program) +
                   QStringLiteral("不用窗口，把命令代码和联动设置下传到中控主机。\n\n选项：\n");
    // Every row but the last goes under options; the last, the commands, goes under arguments.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        text += put(rows[i]);
    text += QStringLiteral("\n参数：\n") + put(rows.back());
    return text;
}

// Before the parser has read them: the language that --lang names, else the
// user's, so that what is said about the command line itself (a negative
// number, an unknown option) is said in it too.
void EarlyLanguage(const QStringList& arguments) {
    // Stops at "--". Both "--lang X" and "--lang=X" count, and the last one wins, even a name
    // UserLanguageNamed does not know, which leaves `named` empty.
    std::optional<settings::UserLanguage> named;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--lang") && i + 1 < arguments.size())
            named = settings::UserLanguageNamed(arguments[i + 1].toStdString());
        else if (argument.startsWith(QLatin1String("--lang=")))
            named = settings::UserLanguageNamed(argument.mid(7).toStdString());
    }
    SetOutputLanguage(settings::LanguageOfUser(named));
}

// What the parser said is wrong with the command line: its own words for
// JSON and in English, in Chinese the options it did not know.
Said ParseError(const QCommandLineParser& parser) {
    // A one-letter name takes one dash, a longer one two.
    const QStringList unknown = parser.unknownOptionNames();
    QStringList dashed;
    for (const QString& name : unknown)
        dashed.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    if (!dashed.isEmpty())
        return Said::Both(parser.errorText(),
                          QStringLiteral("未知的选项：%1。").arg(dashed.join(u'、')));
    // A value missing after an option, or given to one that takes none:
    // the parser's own words name the option.
    return Said::Both(parser.errorText(),
                      QStringLiteral("选项的值有误（%1）").arg(parser.errorText()));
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
                                 CommandNames().plain() + QStringLiteral(" (see below)."),
                                 QStringLiteral("command [arguments]"));

    // Read from the raw arguments, since the parse may fail before the --json option can be asked
    // for, and those errors should come out as JSON too.
    const bool wantsJson = arguments.contains(QStringLiteral("--json"));
    EarlyLanguage(arguments);
    // Before the parse, because the parser would report "-1" as an unknown option "1".
    if (const auto refused = NegativeNumber(arguments, wantsJson))
        return *refused;
    if (!parser.parse(arguments))
        return UsageError(ParseError(parser), wantsJson);
    Invocation call;
    call.json = parser.isSet(o.json);
    // The language is set again from the parsed --lang, which may also refuse its value.
    if (const auto refused = ChooseLanguage(parser, o, call.json))
        return *refused;
    // The Chinese help is built from Options, since the parser's own help text is English only.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        PrintOut(OutputLanguage() == settings::UserLanguage::English
                     ? ForPeople(parser.helpText() + CommandsHelp())
                     : ChineseHelp(o) + CommandsHelp());
        return ExitOk;
    }
    if (parser.isSet(version)) {
        PrintOut(QCoreApplication::applicationName() + u' ' +
                 QCoreApplication::applicationVersion() + u'\n');
        return ExitOk;
    }

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return UsageError(Sentence("no command given: %1", "没有给出命令：%1").arg(CommandNames()),
                          call.json);
    call.command = args.front();
    call.args = args.mid(1);
    const Command* command = FindCommand(call.command);
    if (command == nullptr)
        return UsageError(Sentence("unknown command '%1': %2", "没有命令“%1”：可用的是 %2")
                              .arg(call.command, CommandNames()),
                          call.json);
    // Options are checked before the argument count, so an option the command refuses is reported
    // first.
    if (const auto refused = ReadOptions(parser, o, *command, call))
        return *refused;
    const int count = command->arguments.count;
    // A negative count lets a command take any number of arguments; otherwise the count must match
    // exactly.
    if (count >= 0 && call.args.size() != count)
        return UsageError(command->arguments.wrongCount.said(), call.json);
    return command->run(call);
}

} // namespace dalmora::cli
