#include "command.h"

#include <algorithm>

namespace dalmora::cli {

namespace {

// clang-format off
constexpr Command Commands[] = {
    {"ports",
     0,
     {0, "'ports' takes no arguments"},
     R"(  ports                     list the serial ports the system knows, one a
                            line, with description, maker and USB ids, each
                            followed by its stable names (indented), where
                            the system has them: /dev/serial/by-id/...
                            (named after the adapter) and
                            /dev/serial/by-path/... (after its socket)
)",
     RunPorts},
    {"check",
     OptionType,
     {1, "'check' takes one code text; quote it: dalmora-cli check '7E 01'"},
     R"(  check TEXT                read a code text as the download does and show
                            its bytes and its whole frame in hex
                            (the Open frame, type 5, unless --type says)
)",
     RunCheck},
    {"download",
     OptionPort | OptionProfile | OptionTimeout | OptionTrace | OptionRetries,
     {0, "'download' takes no arguments; name the port with --port and a profile with --profile"},
     R"(  download --port P         send the code set to the controller: the Open,
                            Close, Video and Computer codes and the serial
                            parameters of [Option] in Dalmora.ini (or in the
                            file that --profile names), every code checked
                            before anything is sent; then wait for the five
                            acknowledgements in order. Prints "下传成功".
                            Dalmora.ini is never written.
)",
     RunDownloadCommand},
    {"set",
     OptionPort | OptionTimeout | OptionTrace | OptionRetries,
     {2, "'set' takes a setting and a value: set delay N, set screen on|off or set projector on|off"},
     R"(  set delay N --port P      shutdown delay of N minutes (1 to 9; "N分钟" too)
  set screen on|off --port P
                            motorised screen follows the system ("是"/"否" too)
  set projector on|off --port P
                            projector follows the system ("是"/"否" too)
                            A setting waits for the controller's "设置成功".
)",
     RunSet},
    {"apply",
     OptionPort | OptionProfile | OptionTimeout | OptionTrace | OptionRetries | OptionDryRun |
         OptionSkipIfApplied,
     {0, "'apply' takes no arguments; name the port with --port and the profile with --profile"},
     R"(  apply --port P --profile FILE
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
     RunApply},
    {"state",
     OptionPort,
     {0, "'state' takes no arguments; name a port with --port"},
     R"(  state [--port P]          the apply records: for each port the last apply
                            whose every step was confirmed (the digest of its
                            frames, when, the tool's version, its values),
                            kept in $XDG_STATE_HOME/dalmora/applied.json
                            (~/.local/state/dalmora/applied.json). A download,
                            a setting or an apply that fails removes the
                            port's record; a controller replaced or reset,
                            or set by the window, is not known to it.
)",
     RunState},
    {"profile",
     OptionForce,
     {-1, nullptr},
     R"(  profile init FILE         write a new profile with every key, its default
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
     RunProfile},
};
// clang-format on

} // namespace

std::span<const Command> CommandTable() {
    return Commands;
}

const Command* FindCommand(const QString& name) {
    const auto found = std::find_if(std::begin(Commands), std::end(Commands),
                                    [&](const Command& command) { return name == command.name; });
    return found == std::end(Commands) ? nullptr : &*found;
}

QString CommandNames() {
    QStringList names;
    for (const Command& command : Commands)
        names.append(QString::fromLatin1(command.name));
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace dalmora::cli
