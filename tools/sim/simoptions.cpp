/*
 * Reads the simulator's command line into SimOptions and builds the help text and the one-line
 * fault summary. ParseOptions walks the arguments with getopt_long and checks that each option
 * name is written out whole. It sets the plain flags itself and hands every option with a value to
 * TakeValue, which checks ranges and frame types through Number and FrameType. The first problem
 * ends parsing, with its message in English and Chinese.
 */
#include "simoptions.h"

#include "controller.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include <getopt.h>

namespace dalmora::sim {

namespace {

struct TypeName {
    std::string_view name;
    std::uint8_t type;
};

// Type 6 has two names, computer and rgb; FrameType tries these names before a number.
constexpr std::array<TypeName, 9> TypeNames{{{"close", TypeOf(FrameKind::CloseCodeFrame)},
                                             {"open", TypeOf(FrameKind::OpenCodeFrame)},
                                             {"computer", TypeOf(FrameKind::RgbCodeFrame)},
                                             {"rgb", TypeOf(FrameKind::RgbCodeFrame)},
                                             {"video", TypeOf(FrameKind::VideoCodeFrame)},
                                             {"params", TypeOf(FrameKind::SerialParamsFrame)},
                                             {"delay", TypeOf(FrameKind::ShutdownDelayFrame)},
                                             {"screen", TypeOf(FrameKind::ScreenLinkFrame)},
                                             {"projector", TypeOf(FrameKind::ProjectorLinkFrame)}}};

// A whole decimal (or 0x hexadecimal) number within [low, high].
std::optional<long> Number(const std::string& text, long low, long high) {
    // strtol would skip a leading space and accept a sign, so those are refused here first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return std::nullopt;
    // Base 16 only with the 0x prefix and at least one more character; '0x' alone is read in base
    // 10, stops at the x and is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    // errno catches overflow and *end catches trailing text: '0x1F' gives 31, while '12ms' is
    // refused.
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::uint8_t> FrameType(const std::string& text) {
    for (const TypeName& t : TypeNames) {
        if (text == t.name)
            return t.type;
    }
    // A number may be decimal or 0x hexadecimal, e.g. 7 or 0x7, but only 4..11 are frame types.
    if (auto n = Number(text, FirstType, LastType))
        return static_cast<std::uint8_t>(*n);
    return std::nullopt;
}

std::string TypeList(const std::set<std::uint8_t>& types) {
    std::string out;
    // std::set iterates in ascending order, so {7, 4} prints as 4,7.
    for (std::uint8_t t : types)
        out += (out.empty() ? "" : ",") + std::to_string(t);
    return out;
}

// The long options, by the value getopt_long gives for each.
enum OptionCode : int {
    HelpOption = 'h',
    // Long-only codes start at 256, above any byte value, so getopt_long cannot confuse them with
    // a short option letter; only --help shares its code with -h.
    DelayOption = 256,
    NoAnswerOption,
    PartialOption,
    ReorderOption,
    GarbageOption,
    SeedOption,
    SilentOption,
    CutOffOption,
    LinkOption,
    VersionOption,
    SilentFirstOption,
    LangOption,
};

// The all-null entry ends the table for getopt_long; the val of each entry is what ParseOptions
// and TakeValue switch on.
constexpr option LongOptions[] = {
    {"help", no_argument, nullptr, HelpOption},
    {"delay", required_argument, nullptr, DelayOption},
    {"no-answer", required_argument, nullptr, NoAnswerOption},
    {"partial", required_argument, nullptr, PartialOption},
    {"reorder", no_argument, nullptr, ReorderOption},
    {"garbage", required_argument, nullptr, GarbageOption},
    {"seed", required_argument, nullptr, SeedOption},
    {"silent", no_argument, nullptr, SilentOption},
    {"cut-off", required_argument, nullptr, CutOffOption},
    {"link", required_argument, nullptr, LinkOption},
    {"version", no_argument, nullptr, VersionOption},
    {"silent-first", required_argument, nullptr, SilentFirstOption},
    {"lang", required_argument, nullptr, LangOption},
    {nullptr, 0, nullptr, 0},
};

// Takes one option's value into `options`; what is wrong with it otherwise.
std::optional<Words> TakeValue(SimOptions& options, int code, const std::string& name,
                               const std::string& value) {
    // `name` is the option as written before any '=' and is used in the messages; `value` is the
    // argument getopt_long found for it.
    switch (code) {
    case LinkOption:
        if (value.empty())
            return Words{name + " needs a path", name + " 需要一个路径"};
        options.link = value;
        return std::nullopt;
    case DelayOption:
    case CutOffOption: {
        // A delay of 0 answers at once, while a cut-off must be at least 1 ms.
        const long low = code == DelayOption ? 0 : 1;
        const auto ms = Number(value, low, MaxDelayMs);
        if (!ms)
            return Words{name + ": '" + value + "' is not a number of milliseconds from " +
                             std::to_string(low) + " to " + std::to_string(MaxDelayMs),
                         name + "：“" + value + "”不是 " + std::to_string(low) + " 到 " +
                             std::to_string(MaxDelayMs) + " 的毫秒数"};
        (code == DelayOption ? options.faults.delay : options.cutOff) = Millis{*ms};
        return std::nullopt;
    }
    case NoAnswerOption:
    case PartialOption: {
        // Repeats add to the set: --no-answer 4 --no-answer video leaves out types 4 and 7, and a
        // type given twice is stored once.
        const auto type = FrameType(value);
        if (!type)
            return Words{name + ": '" + value +
                             "' is no frame type (4..11, or open, close, video, computer, "
                             "params, delay, screen, projector)",
                         name + "：“" + value +
                             "”不是帧类型（4..11，或 open、close、video、computer、params、"
                             "delay、screen、projector）"};
        (code == NoAnswerOption ? options.faults.noAnswer : options.faults.partial).insert(*type);
        return std::nullopt;
    }
    case SilentFirstOption: {
        // The split is at the last colon: 'video:3' gives type 7 and N = 3, while a value without
        // a colon fails both parts.
        const std::size_t colon = value.rfind(':');
        const auto type =
            colon == std::string::npos ? std::nullopt : FrameType(value.substr(0, colon));
        const auto n = colon == std::string::npos
                           ? std::nullopt
                           : Number(value.substr(colon + 1), 1, MaxSilentFirst);
        if (!type || !n)
            return Words{"--silent-first: '" + value + "' is not TYPE:N (a frame type, then 1 to " +
                             std::to_string(MaxSilentFirst) + " frames)",
                         "--silent-first：“" + value + "”不是 TYPE:N（帧类型，再加 1 到 " +
                             std::to_string(MaxSilentFirst) + " 帧）"};
        // A second --silent-first for the same type replaces the earlier count.
        options.faults.silentFirst[*type] = static_cast<unsigned>(*n);
        return std::nullopt;
    }
    case GarbageOption: {
        const auto n = Number(value, 0, MaxGarbage);
        if (!n)
            return Words{"--garbage: '" + value + "' is not a byte count from 0 to " +
                             std::to_string(MaxGarbage),
                         "--garbage：“" + value + "”不是 0 到 " + std::to_string(MaxGarbage) +
                             " 的字节数"};
        options.faults.garbage = static_cast<std::size_t>(*n);
        return std::nullopt;
    }
    case LangOption:
        // An unknown name leaves options.language empty and fails the option.
        options.language = settings::UserLanguageNamed(value);
        if (!options.language)
            return Words{"--lang takes en or zh, not '" + value + "'",
                         "--lang 取 en 或 zh，不能是“" + value + "”"};
        return std::nullopt;
    // Only --seed reaches here: ParseOptions handles the options without a value itself, and every
    // other option with a value has its own case above.
    default: { // SeedOption
        const auto n = Number(value, 0, 0xFFFFFFFFL);
        if (!n)
            return Words{"--seed: '" + value + "' is not a number from 0 to 4294967295",
                         "--seed：“" + value + "”不是 0 到 4294967295 的数"};
        // The range check makes the cast to 32 bits exact.
        options.faults.seed = static_cast<std::uint32_t>(*n);
        return std::nullopt;
    }
    }
}

} // namespace

ParsedOptions ParseOptions(std::span<const std::string> args) {
    SimOptions options;
    // Every failure goes through fail, which leaves the options empty and carries the message in
    // both languages.
    const auto fail = [](Words message) {
        return ParsedOptions{std::nullopt, std::move(message.english), std::move(message.chinese)};
    };

    // getopt_long works on a writable argv with the program name first.
    std::vector<std::string> copies{"dalmora-sim"};
    copies.insert(copies.end(), args.begin(), args.end());
    // argv points into the strings held by copies, so copies must not change while getopt_long
    // runs.
    std::vector<char*> argv;
    for (std::string& copy : copies)
        argv.push_back(copy.data());
    // getopt_long expects argv[argc] to be a null pointer.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    // '+': stop at the first argument that is not an option; ':': tell a
    // missing value from an unknown option; no messages of getopt's own.
    optind = 0;
    // The optind = 0 above makes GNU getopt start afresh, so ParseOptions can run more than once
    // in one process; opterr = 0 keeps getopt from printing messages of its own.
    opterr = 0;
    for (;;) {
        // optind is still 0 before the first call, which means argument 1; `at` is taken before
        // each call because getopt_long moves optind past what it reads.
        const int at = optind == 0 ? 1 : optind; // the argument being read
        int index = -1;
        const int code = getopt_long(argc, argv.data(), "+:h", LongOptions, &index);
        if (code == -1) {
            // getopt_long takes a lone '--' as the end of options and returns -1 with optind just
            // past it; this command line has no operands, so '--' is refused as an unknown option.
            if (at < argc && at + 1 == optind && copies[static_cast<std::size_t>(at)] == "--")
                return fail({"unknown option '--'", "未知的选项“--”"});
            break;
        }
        // min keeps the index inside copies.
        const std::string& arg = copies[static_cast<std::size_t>(std::min(at, argc - 1))];
        // For --delay=50, written is --delay and the value comes after '='; for --delay 50,
        // written is the whole argument and the value is the next one.
        const std::string written = arg.substr(0, arg.find('='));
        // ':' comes from the leading ':' in the option string: a lone --delay at the end gives
        // '--delay needs a value'.
        if (code == ':')
            return fail({written + " needs a value", written + " 需要一个值"});
        // Only whole names: getopt_long would also take "--del" for --delay.
        const bool whole =
            index < 0 ? arg == "-h" : written == std::string("--") + LongOptions[index].name;
        if (code == '?' || !whole) {
            const option* named = nullptr;
            for (const option& o : LongOptions)
                if (o.name != nullptr && written == std::string("--") + o.name)
                    named = &o;
            // A flag written with a value gets its own message: --reorder=1 gives '--reorder takes
            // no value'.
            if (named != nullptr && named->has_arg == no_argument && named->val != HelpOption &&
                written.size() < arg.size())
                return fail({written + " takes no value", written + " 不带值"});
            return fail({"unknown option '" + written + "'", "未知的选项“" + written + "”"});
        }
        switch (code) {
        case HelpOption:
            options.help = true;
            break;
        case ReorderOption:
            options.faults.reorder = true;
            break;
        case SilentOption:
            options.faults.silent = true;
            break;
        case VersionOption:
            options.version = true;
            break;
        default:
            // optarg is set here, as every option reaching this case is declared with
            // required_argument.
            if (auto problem = TakeValue(options, code, written, optarg))
                return fail(*problem);
        }
    }
    // '+' made getopt stop at the first argument that is not an option, and this command line
    // takes none: 'foo' is an unexpected argument, while a word starting with '-', such as a lone
    // '-', is called an unknown option.
    if (optind < argc) {
        const std::string& arg = copies[static_cast<std::size_t>(optind)];
        if (!arg.empty() && arg[0] == '-')
            return fail({"unknown option '" + arg + "'", "未知的选项“" + arg + "”"});
        return fail({"unexpected argument '" + arg + "'", "多余的参数“" + arg + "”"});
    }
    // Options set with empty error texts mean success.
    return {options, {}, {}};
}

namespace {

constexpr const char* EnglishUsage = R"(Usage: dalmora-sim [OPTION]...
Stands in for the central control unit on a pseudo-terminal.

The first line on standard output is the device the tool should open
(e.g. /dev/pts/3, raw 38400 baud 8N1). Every frame received is then shown in
hex with its meaning and the controller's state after it, and every answer
sent as "-> reply 7E 01 00 T". Ctrl+C (SIGINT) or SIGTERM ends the program.

Each command frame 7E L 00 T ... is answered with the four bytes 7E 01 00 T.

Options (a value follows as the next argument or after '='):
  --delay MS          answer MS milliseconds after the frame arrived
                      (0 to 60000; default 0)
  --no-answer TYPE    do not answer frames of TYPE; may be repeated
  --partial TYPE      answer frames of TYPE with the first three bytes only
                      (7E 01 00, the type left out); may be repeated
  --reorder           hold back the answer to a Close code frame (4) and send
                      it right after the answer to the next Video code frame
                      (7): a download is answered 5, 7, 4, 6, 8
  --garbage N         send N random bytes before every answer (0 to 1024)
  --seed S            seed of the random bytes (0 to 4294967295; default 1)
  --silent            answer nothing at all
  --silent-first TYPE:N
                      leave the first N frames of TYPE unanswered (1 to
                      1000), answer the later ones; may be repeated
  --cut-off MS        drop a frame whose bytes stop arriving for MS
                      milliseconds (1 to 60000; default 1000)
  --link PATH         make PATH a symbolic link to the device while serving
                      (a stable name for scripts and the port box); an
                      old link there is replaced, any other file is not;
                      removed when the program ends
  --lang en|zh        the language of this help and of the messages on
                      standard error; without it, the first English or
                      Chinese entry of LANGUAGE, LC_ALL, LC_MESSAGES and
                      LANG, Chinese when none is (the rule of dalmora and
                      dalmora-cli). The log on standard output is English.
  --version           show the version and end
  -h, --help          show this text and end

TYPE is a frame type 4 to 11 or its name: close (4), open (5),
computer or rgb (6), video (7), params (8), delay (9), screen (10),
projector (11).

Exit codes:
  0  ended by SIGINT or SIGTERM, or after --help or --version
  1  no pseudo-terminal could be opened, the --link could not be made,
     or the pseudo-terminal failed while serving
  2  wrong command line
)";

constexpr const char* ChineseUsage = R"(用法：dalmora-sim [选项]...
在伪终端上模拟中央控制系统。

标准输出的第一行是工具应打开的设备（例如 /dev/pts/3，原始模式，38400 波特，
8N1）。之后每收到一帧，就以十六进制显示该帧、它的含义和中控此后的状态；每个
发出的应答显示为 "-> reply 7E 01 00 T"。Ctrl+C（SIGINT）或 SIGTERM 结束程序。

每个命令帧 7E L 00 T ... 都以四个字节 7E 01 00 T 应答。

选项（值写在下一个参数中或 '=' 之后）：
  --delay MS          帧到达 MS 毫秒后才应答（0 到 60000；默认 0）
  --no-answer TYPE    不应答 TYPE 类型的帧；可重复
  --partial TYPE      只用前三个字节（7E 01 00，缺少类型）应答 TYPE 类型的帧；
                      可重复
  --reorder           扣住对关代码帧（4）的应答，在对下一个视频代码帧（7）
                      的应答之后立即发出：下传的应答顺序为 5、7、4、6、8
  --garbage N         每个应答之前发送 N 个随机字节（0 到 1024）
  --seed S            随机字节的种子（0 到 4294967295；默认 1）
  --silent            什么都不应答
  --silent-first TYPE:N
                      不应答 TYPE 类型的前 N 帧（1 到 1000），应答之后的帧；
                      可重复
  --cut-off MS        一帧的字节中断 MS 毫秒后丢弃该帧（1 到 60000；默认 1000）
  --link PATH         服务期间使 PATH 成为指向设备的符号链接（供脚本和
                      串口框使用的固定名称）；已有的旧链接会被替换，其他
                      文件不会；程序结束时删除
  --lang en|zh        本帮助和标准错误上的消息所用的语言；不给出时，由
                      LANGUAGE、LC_ALL、LC_MESSAGES 和 LANG 中第一个英文或
                      中文的条目决定，都不是时用中文（与 dalmora 和
                      dalmora-cli 的规则相同）。标准输出上的记录是英文。
  --version           显示版本后结束
  -h, --help          显示本说明后结束

TYPE 是 4 到 11 的帧类型或其名称：close (4)、open (5)、computer 或 rgb (6)、
video (7)、params (8)、delay (9)、screen (10)、projector (11)。

退出码：
  0  因 SIGINT 或 SIGTERM 结束，或显示 --help、--version 之后
  1  无法打开伪终端，无法建立 --link，或服务期间伪终端出错
  2  命令行有误
)";

} // namespace

std::string UsageText(settings::UserLanguage language) {
    // Every language other than English gets the Chinese text.
    return language == settings::UserLanguage::English ? EnglishUsage : ChineseUsage;
}

std::string FaultSummary(const FaultOptions& faults) {
    std::string out;
    // add puts ', ' between items, never before the first.
    const auto add = [&out](const std::string& item) { out += (out.empty() ? "" : ", ") + item; };
    if (faults.silent)
        add("silent");
    if (faults.delay.count() != 0)
        add("delay " + std::to_string(faults.delay.count()) + " ms");
    if (!faults.noAnswer.empty())
        add("no answer to " + TypeList(faults.noAnswer));
    // One item per --silent-first type, in ascending type order: video:2 adds 'no answer to the
    // first 2 of 7'.
    for (const auto& [type, n] : faults.silentFirst)
        add("no answer to the first " + std::to_string(n) + " of " + std::to_string(type));
    if (!faults.partial.empty())
        add("partial answer to " + TypeList(faults.partial));
    if (faults.reorder)
        add("reorder");
    // The seed is shown only with garbage, as the garbage bytes are the only use ReplyPolicy makes
    // of its generator.
    if (faults.garbage != 0)
        add(std::to_string(faults.garbage) + " garbage bytes (seed " + std::to_string(faults.seed) +
            ")");
    // With no fault set the summary reads 'none'; a delay of 50 with --no-answer 4 and --no-answer
    // 7 gives 'delay 50 ms, no answer to 4,7'.
    return out.empty() ? "none" : out;
}

} // namespace dalmora::sim
