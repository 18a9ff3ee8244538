// The commands of dalmora-cli as one table: each command's name, the options
// and arguments it takes, its lines of --help and the function that runs it.
// The parser, --help, the list of commands in a usage error and the shell
// completion's check all read this table.
#pragma once

#include "commands.h"
#include "text.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace dalmora::cli {

// The options a command takes besides --json and --quiet, which every
// command takes. Any other option given to it is a usage error.
enum CommandOption : unsigned {
    OptionPort = 1u << 0,
    OptionProfile = 1u << 1,
    OptionTimeout = 1u << 2,
    OptionType = 1u << 3,
    OptionTrace = 1u << 4,
    OptionRetries = 1u << 5,
    OptionForce = 1u << 6,
    OptionDryRun = 1u << 7,
    OptionSkipIfApplied = 1u << 8,
};

// The command line as a command reads it, its global options parsed.
struct Invocation {
    QString command;
    QStringList args; // the words after the command's name
    bool json = false;
    bool quiet = false;
    bool trace = false;
    bool force = false;
    bool dryRun = false;        // --dry-run
    bool skipIfApplied = false; // --skip-if-applied
    Timeout timeout;
    int retries = 0;
    std::optional<QString> type;       // --type
    std::optional<QByteArray> profile; // --profile, its bytes
    // --port, or else DALMORA_PORT; nothing when neither names a port.
    std::optional<std::string> port;
};

// A text of the table in both languages, checked as a Sentence is (text.h).
struct TableText {
    constexpr TableText(std::nullptr_t) : english(nullptr), chinese(nullptr) {}
    consteval TableText(const char* english_, const char* chinese_)
        : english(english_), chinese(chinese_) {
        if (Placeholders(english_) != Placeholders(chinese_))
            throw "the Chinese of a text must have the same %n as its English";
    }
    Said said() const { return Said::Both(QString::fromUtf8(english), QString::fromUtf8(chinese)); }

    const char* english;
    const char* chinese;
};

// How many words a command takes after its name, and what a wrong count
// is told. A count of -1: the command checks its words itself.
struct Arguments {
    int count;
    TableText wrongCount;
};

struct Command {
    const char* name;
    unsigned options; // CommandOption flags
    Arguments arguments;
    TableText usage; // its lines under "Commands:" in --help
    int (*run)(const Invocation&);
};

// Every command, in the order --help lists them.
std::span<const Command> CommandTable();
const Command* FindCommand(const QString& name);
// "ports, check, download, set, apply or profile"
Said CommandNames();
// The commands that take `option` (CommandOption flags), in the table's
// order: "download, set, apply" ("download、set、apply" in Chinese).
Said CommandsTaking(unsigned option);

// The commands' own runners, one file each.
int RunPorts(const Invocation& call);
int RunCheck(const Invocation& call);
int RunDownloadCommand(const Invocation& call);
int RunSet(const Invocation& call);
int RunApply(const Invocation& call);
int RunState(const Invocation& call);
int RunProfile(const Invocation& call);

} // namespace dalmora::cli
