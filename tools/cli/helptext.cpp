#include "helptext.h"

#include "command.h"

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

// The options of `options` (CommandOption flags), as --help names them.
QString OptionWords(unsigned options) {
    struct Word {
        CommandOption option;
        const char* name;
    };
    constexpr Word Words[] = {
        {OptionPort, "--port"},   {OptionProfile, "--profile"}, {OptionTimeout, "--timeout"},
        {OptionType, "--type"},   {OptionTrace, "--trace"},     {OptionRetries, "--retries"},
        {OptionForce, "--force"},
    };
    QStringList words;
    for (const Word& word : Words)
        if ((options & word.option) != 0)
            words.append(QString::fromLatin1(word.name));
    return words.join(u' ');
}

} // namespace

QString CommandsHelp() {
    QString text = QStringLiteral("\nCommands:\n");
    for (const Command& command : CommandTable())
        text += QString::fromUtf8(command.usage);
    text += QString::fromUtf8(Notes);
    text += QStringLiteral("\nOptions of each command (--json and --quiet: of every one):\n");
    for (const Command& command : CommandTable()) {
        QString line = QStringLiteral("  %1%2")
                           .arg(QString::fromLatin1(command.name), -10)
                           .arg(OptionWords(command.options));
        while (line.endsWith(u' '))
            line.chop(1);
        text += line + u'\n';
    }
    return text;
}

} // namespace dalmora::cli
