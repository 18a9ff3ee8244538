/*
 * Builds the part of the help that lists the commands, the notes they share, the environment and
 * the exit codes, in English or Chinese as OutputLanguage chooses. CommandsHelp walks CommandTable
 * twice. The first pass collects each command's usage text; the second, after the fixed notes,
 * writes one line per command naming the options its flags allow. OptionWords turns a command's
 * CommandOption bit set into option names in the fixed order of its table. A compile-time check
 * keeps that table covering every flag up to OptionSkipIfApplied.
 */
#include "helptext.h"

#include "command.h"
#include "language.h"

namespace dalmora::cli {

namespace {

// What --help says after the commands: the notes that several commands
// share, the environment and the exit codes.
const char* const Notes = R"(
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

// The same in Chinese.
const char* const NotesChinese = R"(
  配置文件的 [Linkage] 存放联动对话框列表中的文字：ShutdownDelay=5分钟
  （或 5）、ScreenLink=是 或 否（或 on/off），与 set 接受的一样，此外不能有
  别的：[Linkage] 中有其他键（拼错的键）的配置文件会被 apply、profile show
  和 profile set 拒绝（退出码 3，指出该键和最接近的联动设置）。窗口导入时
  忽略这一节，导出时保持它原样。

  文件名逐字节使用，不是 UTF-8 的名称（GBK）也一样。
  --profile - 和 profile show - 从标准输入读取配置文件。

  --retries N（download、set、apply）：一个步骤的确认或设置确认在超时之内
  没有到达时，最多重发 N 次；下传从第一帧重新开始。每次重试之前，先丢掉
  控制器仍在发来的数据，直到线路安静 0.5 秒（超时更短时按超时），以免把
  对上一次超时尝试的迟到应答当作对下一次的应答。

  串口可以写成设备名称（ttyUSB0）、完整路径（/dev/pts/3）、相对当前文件夹
  的路径（./room12、links/room12）、稳定名称（/dev/serial/by-id/usb-FTDI_...，
  适配器重新插上后保持不变）或 COMn（COM1 即 /dev/ttyS0）。单独的名称指
  /dev 中的设备；/dev 中没有时，指当前文件夹中同名的文件（room12，
  dalmora-sim --link 的链接）。没有 --port 时，串口是环境变量 DALMORA_PORT
  指定的那个；明确给出的 --port 优先。命令执行期间独占打开串口，并在
  /var/lock 中建立以设备本身命名的锁文件（稳定名称的锁是它所指设备的锁），
  程序结束之前关闭串口，按了 Ctrl+C 也一样。另一个程序以任何名称锁住的串口
  视为忙（退出码 4）；程序已结束的锁被忽略；不能删除的锁或不能写入的锁文件夹
  会在标准错误上说明，串口照常使用，只是没有锁文件。打开串口之前控制器发来
  的数据不会被读取。
  经串口服务器（网关）连接的控制器：tcp://主机:端口（原始方式）或
  rfc2217://主机:端口（按 RFC 2217 把线路设为 38400 8N1）。

环境变量：
  DALMORA_PORT              没有给出 --port 时使用的串口

退出码：
  0    成功
  1    配置文件（--profile 或 Dalmora.ini）无法读取：不存在、不是普通文件
       或超过 16 MiB；profile init 或 set 无法写入它，或 profile init 发现
       它已存在而没有 --force
  2    命令行有误
  3    代码文本格式错误或对一帧来说太长（最多 254 个字节），或 BaudRate、
       Parity 不在窗口的列表中，或 [Linkage] 的值不在联动对话框的列表中，
       或 [Linkage] 中有不是联动设置的键
  4    串口无法打开
  5    确认或设置确认没有在超时之内到达
  6    下传的确认没有按顺序到达
  7    串口在使用中不见了
  8    各帧按发出时的样子送了回来，没有控制器应答：线路把发出的数据原样
       送回（环回插头、会回显的转换器或接错的线）；有 --retries 也不重发
  130  被 SIGINT 中断（143：SIGTERM，129：SIGHUP，终端被关闭）；串口已
       关闭，然后程序因该信号结束，shell 显示为 130、143 和 129
  141  输出无法写出（读取方已离开，或标准输出已关闭）：命令执行到底并关闭了
       串口，然后程序因 SIGPIPE 结束
)";

// The options of `options` (CommandOption flags), as --help names them.
QString OptionWords(unsigned options) {
    struct Word {
        CommandOption option;
        const char* name;
    };
    // The order of this table, not the order of the bits, is the order in which names appear in
    // the help.
    constexpr Word Words[] = {
        {OptionPort, "--port"},
        {OptionProfile, "--profile"},
        {OptionTimeout, "--timeout"},
        {OptionType, "--type"},
        {OptionTrace, "--trace"},
        {OptionRetries, "--retries"},
        {OptionForce, "--force"},
        {OptionDryRun, "--dry-run"},
        {OptionSkipIfApplied, "--skip-if-applied"},
    };
    // Every flag of CommandOption has its word.
    static_assert([](const auto& words) {
        // The check ORs every flag in the table and needs all bits from the lowest up to
        // OptionSkipIfApplied set. If the nine flags are 1 through 256, they OR to 511, which is
        // (256 << 1) - 1. A single-bit flag below OptionSkipIfApplied with no entry leaves a bit
        // unset and fails the build.
        unsigned all = 0;
        for (const Word& word : words)
            all |= word.option;
        return all == (OptionSkipIfApplied << 1) - 1;
    }(Words));
    // Only the flags set in options are named, so a command with none gives an empty string.
    QStringList words;
    for (const Word& word : Words)
        if ((options & word.option) != 0)
            words.append(QString::fromLatin1(word.name));
    // The names are joined by single spaces, with none before the first or after the last.
    return words.join(u' ');
}

} // namespace

QString CommandsHelp() {
    // Any language other than English gets the Chinese texts.
    const bool english = OutputLanguage() == settings::UserLanguage::English;
    QString text = english ? QStringLiteral("\nCommands:\n") : QStringLiteral("\n命令：\n");
    // The usage texts are appended as they stand, with nothing added between them, so every line
    // break comes from the usage text itself.
    for (const Command& command : CommandTable())
        text += QString::fromUtf8(english ? command.usage.english : command.usage.chinese);
    // The notes come after all usage texts and before the option lines.
    text += QString::fromUtf8(english ? Notes : NotesChinese);
    text += english
                ? QStringLiteral("\nOptions of each command (--json and --quiet: of every one):\n")
                : QStringLiteral("\n各命令的选项（--json 和 --quiet 每个命令都有）：\n");
    for (const Command& command : CommandTable()) {
        // A field width of -10 left-aligns the name and pads it with spaces to ten characters, so
        // "set" becomes "set" plus seven spaces, followed by the options. A longer name is not
        // cut, and the options then follow it directly.
        QString line = QStringLiteral("  %1%2")
                           .arg(QString::fromLatin1(command.name), -10)
                           .arg(OptionWords(command.options));
        // A command without options leaves only the padding after its name, which is removed so
        // that no line ends in spaces.
        while (line.endsWith(u' '))
            line.chop(1);
        text += line + u'\n';
    }
    return text;
}

} // namespace dalmora::cli
