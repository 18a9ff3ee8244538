/*
 * Holds the fixed table of dalmora-cli's subcommands and the lookups over it. Each entry pairs a
 * name with a bitmask of the options it accepts, an expected argument count with an English and
 * Chinese message for a wrong count, help text in both languages, and the function that runs it.
 * The profile entry alone carries -1 and a null message in place of a count and a sentence. The
 * lookups read only this table, so its order is the order in which names appear in the joined
 * lists, and a new command becomes findable and listed just by adding an entry.
 */
#include "command.h"

#include <algorithm>

namespace dalmora::cli {

namespace {

// clang-format off
constexpr Command Commands[] = {
    {"ports",
     0,
     {0, {"'ports' takes no arguments", "ports 不带参数"}},
     {R"(  ports                     list the serial ports the system knows, one a
                            line, with description, maker and USB ids, each
                            followed by its stable names (indented), where
                            the system has them: /dev/serial/by-id/...
                            (named after the adapter) and
                            /dev/serial/by-path/... (after its socket)
)",
      R"(  ports                     列出系统知道的串口，每行一个，带说明、制造商和
                            USB 编号；系统有稳定名称时，每个串口下面（缩进）
                            列出它的稳定名称：/dev/serial/by-id/...（按适配器
                            命名）和 /dev/serial/by-path/...（按插口命名）
)"},
     RunPorts},
    {"check",
     OptionType,
     {1,
      {"'check' takes one code text; quote it: dalmora-cli check '7E 01'",
       "check 带一个代码文本，请加引号：dalmora-cli check '7E 01'"}},
     {R"(  check TEXT                read a code text as the download does and show
                            its bytes and its whole frame in hex
                            (the Open frame, type 5, unless --type says)
)",
      R"(  check TEXT                像下传那样读一个代码文本，以十六进制显示它的
                            字节和整帧（除非 --type 另有指定，否则是开代码
                            的帧，类型 5）
)"},
     RunCheck},
    {"download",
     OptionPort | OptionProfile | OptionTimeout | OptionTrace | OptionRetries,
     {0,
      {"'download' takes no arguments; name the port with --port and a profile with --profile",
       "download 不带参数；用 --port 指定串口，用 --profile 指定配置文件"}},
     {R"(  download --port P         send the code set to the controller: the Open,
                            Close, Video and Computer codes and the serial
                            parameters of [Option] in Dalmora.ini (or in the
                            file that --profile names), every code checked
                            before anything is sent; then wait for the five
                            acknowledgements in order. Prints "下传成功".
                            Dalmora.ini is never written.
)",
      R"(  download --port P         把代码组发给控制器：Dalmora.ini（或 --profile
                            指定的文件）的 [Option] 中的开、关、视频、电脑代码
                            和串口参数；发送之前先检查每个代码，然后等待五个
                            确认按顺序到达。打印 "下传成功"。
                            从不写 Dalmora.ini。
)"},
     RunDownloadCommand},
    {"set",
     OptionPort | OptionTimeout | OptionTrace | OptionRetries,
     {2,
      {"'set' takes a setting and a value: set delay N, set screen on|off or set projector on|off",
       "set 带一个设置项和一个值：set delay N、set screen on|off 或 set projector on|off"}},
     {R"(  set delay N --port P      shutdown delay of N minutes (1 to 9; "N分钟" too)
  set screen on|off --port P
                            motorised screen follows the system ("是"/"否" too)
  set projector on|off --port P
                            projector follows the system ("是"/"否" too)
                            A setting waits for the controller's "设置成功".
)",
      R"(  set delay N --port P      关机延时 N 分钟（1 到 9；也可写 "N分钟"）
  set screen on|off --port P
                            电动幕随系统联动（也可写 "是"/"否"）
  set projector on|off --port P
                            投影机随系统联动（也可写 "是"/"否"）
                            每个设置都等待控制器回 "设置成功"。
)"},
     RunSet},
    {"apply",
     OptionPort | OptionProfile | OptionTimeout | OptionTrace | OptionRetries | OptionDryRun |
         OptionSkipIfApplied,
     {0,
      {"'apply' takes no arguments; name the port with --port and the profile with --profile",
       "apply 不带参数；用 --port 指定串口，用 --profile 指定配置文件"}},
     {R"(  apply --port P --profile FILE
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
                            Once every step is confirmed, the port's apply
                            record (see state) holds the digest of the
                            frames sent. --skip-if-applied: when the record
                            of the port holds the same digest, nothing is
                            sent and the command ends with 0 ("skipped" in
                            the JSON). --dry-run: the profile and the port
                            name are checked and the frames that would be
                            sent shown in hex; the port is not opened.
)",
      R"(  apply --port P --profile FILE
                            整个房间：先像 download 那样发送 FILE 的代码组，
                            再发送它的 [Linkage] 节中的联动设置（依次为
                            ShutdownDelay、ScreenLink、ProjectorLink），每一项
                            都等前一项确认后才发送。发送之前先检查所有的值；
                            第一个失败的步骤以它的退出码结束命令，后面的步骤
                            不再发送。没有 [Linkage] 节时只发送代码组，输出中
                            会说明。
                            每一步都确认之后，串口的应用记录（见 state）保存
                            所发各帧的摘要。--skip-if-applied：串口的记录中
                            已有相同的摘要时，什么也不发送，命令以 0 结束
                            （JSON 中为 "skipped"）。--dry-run：检查配置文件
                            和串口名称，以十六进制显示将要发送的各帧；不打开
                            串口。
)"},
     RunApply},
    {"state",
     OptionPort,
     {0,
      {"'state' takes no arguments; name a port with --port",
       "state 不带参数；用 --port 指定一个串口"}},
     {R"(  state [--port P]          the apply records: for each port the last apply
                            whose every step was confirmed (the digest of its
                            frames, when, the tool's version, its values),
                            kept in $XDG_STATE_HOME/dalmora/applied.json
                            (~/.local/state/dalmora/applied.json). A download,
                            a setting or an apply that fails removes the
                            port's record; a controller replaced or reset,
                            or set by the window, is not known to it.
)",
      R"(  state [--port P]          应用记录：每个串口最近一次每一步都已确认的 apply
                            （所发各帧的摘要、时间、工具的版本、各个值），
                            保存在 $XDG_STATE_HOME/dalmora/applied.json
                            （~/.local/state/dalmora/applied.json）。失败的
                            下传、设置或 apply 会删除该串口的记录；控制器被
                            更换、复位或由窗口设置过，记录是不知道的。
)"},
     RunState},
    {"profile",
     OptionForce,
     {-1, nullptr},
     {R"(  profile init FILE         write a new profile with every key, its default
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
)",
      R"(  profile init FILE         写一个新的配置文件，含每个键、它的默认值和上面
                            一行注释（GBK 编码，CRLF 换行）；FILE 已存在时
                            须加 --force
  profile show FILE         按工具读取的样子显示代码组和联动设置，每个值都
                            检查（退出码 3，指出每个错误的键、它的值和规则；
                            [Linkage] 中不是联动设置的键也一样）。[Option] 和
                            [COM] 中没有工具读的键在标准错误上指出并保留。
                            FILE 为 - 时读标准输入。
  profile set FILE KEY VALUE
                            修改一个键，FILE 的其他每一行逐字节保留；错误的
                            值被拒绝（退出码 3），FILE 保持原样。KEY 是键名
                            （Open、Close、Video、Rgb、BaudRate、Parity、
                            ShutdownDelay、ScreenLink、ProjectorLink）或
                            节.键（Option.Open、Linkage.ScreenLink），不分
                            大小写。两个程序同时写一个 FILE 时轮流进行（各自
                            在读写时持有文件的锁）：哪一个的修改都不会丢失。
)"},
     RunProfile},
};
// clang-format on

} // namespace

// Gives callers read-only access to every entry, in table order, without exposing the array
// itself.
std::span<const Command> CommandTable() {
    // The array converts to a span of its seven entries. It has static storage, so the span stays
    // valid for the whole program.
    return Commands;
}

// Looks a command up by the name typed on the command line and returns null when there is none.
const Command* FindCommand(const QString& name) {
    // A linear search, which is enough for seven entries. The comparison is exact and
    // case-sensitive: "Ports" finds nothing. When two entries share a name, the first one in the
    // table wins.
    const auto found = std::find_if(std::begin(Commands), std::end(Commands),
                                    [&](const Command& command) { return name == command.name; });
    // The pointer goes into the static array, so callers may keep it and must not free it.
    return found == std::end(Commands) ? nullptr : &*found;
}

// Names the commands that accept a given option, for messages about an option used where it does
// not belong. The argument may hold several bits, and a command counts when it has any one of
// them.
Said CommandsTaking(unsigned option) {
    // The names are gathered once and joined twice, once for each language's list separator.
    QStringList names;
    // Example: OptionPort matches download, set, apply and state; OptionTimeout matches download,
    // set and apply; OptionForce matches only profile.
    for (const Command& command : Commands)
        if ((command.options & option) != 0)
            names.append(QString::fromLatin1(command.name));
    // The English text uses ", " and the Chinese text uses "、", so OptionTimeout gives "download,
    // set, apply" and "download、set、apply". When no command takes the option, both texts are
    // empty.
    return Said::Both(names.join(QStringLiteral(", ")), names.join(u'、'));
}

// Lists every command as one phrase, for a message about an unknown command name.
Said CommandNames() {
    // The names are Latin-1-only ASCII literals, so fromLatin1 reads them unchanged.
    QStringList names;
    // The names are collected in table order: ports, check, download, set, apply, state, profile.
    for (const Command& command : Commands)
        names.append(QString::fromLatin1(command.name));
    // Splits off the last name so that the phrase ends with "or" instead of a comma. This needs at
    // least one entry in the table, which holds seven.
    const QString last = names.takeLast();
    // Traced: last is "profile" and the rest join to "ports, check, download, set, apply, state",
    // giving "ports, check, download, set, apply, state or profile". The Chinese side gives
    // "ports、check、download、set、apply、state 或 profile". Both lists are substituted for %1 in their
    // own language.
    return Sentence("%1 or %2", "%1 或 %2")
        .arg(Said::Both(names.join(QStringLiteral(", ")), names.join(u'、')), last);
}

} // namespace dalmora::cli
