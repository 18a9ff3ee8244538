// dalmora-sim run as a program: the device it prints, the answers on it,
// its faults as the tool sees them, and how it ends.
#include "tests/support/hex.h"
#include "tests/support/simprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include <iconv.h>
#include <locale.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace dalmora::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Five download frames with the types 5, 4, 7, 6 and 8 in that order.
const std::vector<std::string> Download{"7E 03 00 05 7E 01", "7E 01 00 04", "7E 03 00 07 0A 0B",
                                        "7E 01 00 06", "7E 03 00 08 01 06"};

// Opens the device the way the tool does: locked, exclusive, raw 38400 8N1.
class Device {
public:
    // The descriptor is non-blocking so that reads wait only through poll. The lock and TIOCEXCL
    // results are ignored, so ok() reports only whether open succeeded.
    explicit Device(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        ::flock(fd_, LOCK_EX | LOCK_NB);
        ::ioctl(fd_, TIOCEXCL);
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B38400);
        ::cfsetospeed(&tio, B38400);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    // Exclusive mode is cleared before closing, so later opens of the same device in a test are
    // not refused.
    ~Device() {
        if (fd_ >= 0) {
            ::ioctl(fd_, TIOCNXCL);
            ::close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }

    void write(const std::string& hex) {
        const auto bytes = Bytes(hex);
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `count` bytes have come or `timeout` has passed.
    std::vector<std::uint8_t> read(std::size_t count, milliseconds timeout) {
        std::vector<std::uint8_t> out;
        const auto deadline = Clock::now() + timeout;
        while (out.size() < count) {
            // Rounds up so that less than 1 ms left still gives a wait of 1 ms, not 0. The loop
            // breaks only once the deadline has truly passed.
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            // On a timeout or an interrupted poll, the loop recomputes the time left; that ends it
            // once the deadline has gone.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            std::uint8_t buffer[256];
            // Reads no more than is still wanted, so bytes beyond `count` stay in the device for a
            // later read.
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
            if (n > 0)
                out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

private:
    int fd_ = -1;
};

// Reads replies as 4-byte frames and takes byte 3 of each, the type. For 20 bytes it reads offsets
// 3, 7, 11, 15 and 19.
std::vector<int> ReplyTypes(const std::vector<std::uint8_t>& bytes) {
    std::vector<int> types;
    for (std::size_t i = 3; i < bytes.size(); i += 4)
        types.push_back(bytes[i]);
    return types;
}

// Each reply is "7E 01 00" followed by the type of the frame it answers, so 5 frames give 20
// bytes.
TEST(SimProgram, AnswersADownloadInOrderAndShowsTheState) {
    SimProcess sim({});
    const std::string& path = sim.devicePath();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path << sim.errorOutput();
    Device device(path);
    ASSERT_TRUE(device.ok());

    for (const std::string& frame : Download)
        device.write(frame);
    const auto replies = device.read(20, milliseconds(2000));
    EXPECT_EQ(Hex(replies), "7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08");
    EXPECT_EQ(ReplyTypes(replies), (std::vector<int>{5, 4, 7, 6, 8}));
    // Exactly five: nothing follows.
    EXPECT_TRUE(device.read(1, milliseconds(100)).empty());

    // Waits for the log line of the last reply before reading the log, so that the earlier lines
    // are already in it.
    ASSERT_TRUE(sim.waitForOutput("-> reply 7E 01 00 08\n"));
    const std::string out = sim.output();
    EXPECT_NE(out.find("<- 7E 03 00 05 7E 01 = Open code: 7E 01\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   state: open=[7E 01] close=[] video=[0A 0B] computer=[] parity=even(1) "
                       "baud=115200(6) delay=- screen=- projector=-\n"),
              std::string::npos)
        << out;
}

TEST(SimProgram, HandsOutARawLineAt38400Baud8N1) {
    SimProcess sim({});
    // Opened as it is, without touching its settings.
    const int fd = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << sim.errorOutput();
    // The device was opened without O_NONBLOCK and without changing its settings, so these
    // attributes are the simulator's own.
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&tio), B38400);
    EXPECT_EQ(::cfgetispeed(&tio), B38400);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

// Each round's Device is destroyed at the end of its iteration, closing the device before the next
// round opens it again.
TEST(SimProgram, KeepsServingWhenTheDeviceIsClosedAndOpenedAgain) {
    SimProcess sim({});
    const std::string path = sim.devicePath();
    ASSERT_FALSE(path.empty()) << sim.errorOutput();
    for (int round = 0; round < 3; ++round) {
        Device device(path);
        ASSERT_TRUE(device.ok()) << "round " << round;
        device.write("7E 02 00 09 0" + std::to_string(round + 1));
        EXPECT_EQ(Hex(device.read(4, milliseconds(2000))), "7E 01 00 09") << "round " << round;
    }
    // The third round sends the value 03, the one the log is expected to show here.
    EXPECT_TRUE(sim.waitForOutput("shutdown delay 3 min"));
}

// The log line names the frame type in brackets; here it is 8.
TEST(SimProgram, SilentAnswersNothing) {
    SimProcess sim({"--silent"});
    Device device(sim.devicePath());
    ASSERT_TRUE(device.ok()) << sim.errorOutput();
    for (const std::string& frame : Download)
        device.write(frame);
    EXPECT_TRUE(device.read(1, milliseconds(300)).empty());
    // It did take the frames in.
    EXPECT_TRUE(sim.waitForOutput("-> no answer to serial parameters (8) (--silent)"));
}

// The first reply must come no sooner than 140 ms. The 10 ms below the requested 150 ms delay
// leave room for timer jitter.
TEST(SimProgram, FaultsReachTheWire) {
    SimProcess sim({"--delay", "150", "--reorder", "--no-answer=rgb", "--partial", "8"});
    Device device(sim.devicePath());
    ASSERT_TRUE(device.ok()) << sim.errorOutput();
    const auto sent = Clock::now();
    for (const std::string& frame : Download)
        device.write(frame);

    const auto first = device.read(4, milliseconds(2000));
    const auto waited = Clock::now() - sent;
    EXPECT_EQ(Hex(first), "7E 01 00 05");
    EXPECT_GE(waited, milliseconds(140));
    // Eleven bytes: two whole replies and the first three bytes of a third. No more bytes may
    // follow within 250 ms.
    EXPECT_EQ(Hex(device.read(11, milliseconds(2000))), "7E 01 00 07 7E 01 00 04 7E 01 00");
    EXPECT_TRUE(device.read(1, milliseconds(250)).empty());
}

TEST(SimProgram, DropsAFrameCutOffAndGoesOn) {
    SimProcess sim({"--cut-off", "100"});
    Device device(sim.devicePath());
    ASSERT_TRUE(device.ok()) << sim.errorOutput();
    device.write("55 7E 03 00 05");
    // A type-3 header has a length of 3, so 6 bytes are expected and 4 have come. The 55 before
    // the 7E is logged as skipped.
    ASSERT_TRUE(sim.waitForOutput("dropped unfinished frame, 4 bytes of 6: 7E 03 00 05\n"))
        << sim.output();
    EXPECT_NE(sim.output().find("skipped 1 byte before 7E: 55\n"), std::string::npos);
    // A cut-off frame gets no reply, but the next whole frame is still answered.
    EXPECT_TRUE(device.read(1, milliseconds(50)).empty());
    device.write("7E 01 00 04");
    EXPECT_EQ(Hex(device.read(4, milliseconds(2000))), "7E 01 00 04");
}

// Each signal gets its own simulator. The process must exit with code 0 within 500 ms, and its
// standard error must name the signal.
TEST(SimProgram, EndsCleanlyOnSigtermAndSigint) {
    for (int signo : {SIGTERM, SIGINT}) {
        SimProcess sim({});
        ASSERT_FALSE(sim.devicePath().empty()) << sim.errorOutput();
        const auto start = Clock::now();
        ::kill(sim.pid(), signo);
        int code = -1;
        ASSERT_TRUE(sim.wait(code, milliseconds(2000))) << "signal " << signo;
        EXPECT_EQ(code, 0);
        EXPECT_LT(Clock::now() - start, milliseconds(500));
        EXPECT_NE(sim.errorOutput().find(signo == SIGTERM ? "SIGTERM" : "SIGINT"),
                  std::string::npos)
            << sim.errorOutput();
    }
}

// Even with a reply delay set, stop must end the simulator with exit code 0.
TEST(SimProgram, StopReportsTheExitCode) {
    SimProcess sim({"--delay", "5"});
    ASSERT_FALSE(sim.devicePath().empty());
    int code = -1;
    EXPECT_TRUE(sim.stop(code));
    EXPECT_EQ(code, 0);
}

// A value that --no-answer refuses ends the run with code 2 before any device exists. The message
// quotes the option and the value.
TEST(SimProgram, ABadOptionEndsWithCode2AndNamesIt) {
    SimProcess sim({"--no-answer", "13"});
    int code = -1;
    ASSERT_TRUE(sim.wait(code));
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(sim.devicePath().empty());
    EXPECT_NE(sim.errorOutput().find("--no-answer: '13'"), std::string::npos) << sim.errorOutput();
}

// Help ends with exit code 0. The test waits for the text's last section before searching it for
// an option.
TEST(SimProgram, HelpListsTheOptionsAndEnds) {
    SimProcess sim({"--help"});
    int code = -1;
    ASSERT_TRUE(sim.wait(code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(sim.waitForOutput("Exit codes:")) << sim.output();
    EXPECT_NE(sim.output().find("--garbage N"), std::string::npos);
}

TEST(SimProgram, VersionIsTheProjectsAndEnds) {
    SimProcess sim({"--version"});
    int code = -1;
    ASSERT_TRUE(sim.wait(code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(sim.waitForOutput("\n"));
    // DALMORA_VERSION is a string literal, joined at compile time into the expected line.
    EXPECT_EQ(sim.output(), "dalmora-sim " DALMORA_VERSION "\n");
}

// The simulator under the user's languages: LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG as `languages` gives them, the others unset.
std::vector<std::string> Languages(std::vector<std::string> languages) {
    // The four variable names lead the list, followed by the caller's NAME=value entries; an empty
    // argument gives only the names.
    std::vector<std::string> environment{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    environment.insert(environment.end(), languages.begin(), languages.end());
    return environment;
}

// Lines of `text` with a run of three English words: a sentence left in English.
bool HasEnglishSentence(const std::string& line) {
    // Matches three or more words of two or more letters, separated by single spaces. "is not
    // sent" matches; "--lang en|zh" does not, because "|" breaks the run after "lang en".
    static const std::regex run("[A-Za-z]{2,}( [A-Za-z]{2,}){2,}");
    return std::regex_search(line, run);
}

// The rule of dalmora and dalmora-cli: --lang, else the first English or
// Chinese entry of the user's languages, else Chinese; --help, the refusal
// of a command line and the messages while serving follow it.
TEST(SimProgram, SpeaksTheUsersLanguage) {
    struct Case {
        std::vector<std::string> languages;
        std::vector<std::string> lang; // --lang on the command line
        bool english;
    };
    // Worked cases: no variables give Chinese; LC_ALL=C is passed over for LANG's English;
    // LANGUAGE "de:en" skips de and takes en; --lang overrides the environment in both directions.
    const Case cases[] = {
        {{"LANG=en_US.UTF-8"}, {}, true},
        {{"LANG=zh_CN.UTF-8"}, {}, false},
        {{}, {}, false},
        {{"LC_ALL=C", "LANG=en_US.UTF-8"}, {}, true},
        {{"LANGUAGE=de:en", "LANG=zh_CN.UTF-8"}, {}, true},
        {{"LANG=en_US.UTF-8"}, {"--lang", "zh"}, false},
        {{"LANG=zh_CN.UTF-8"}, {"--lang=en"}, true},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& part : c.languages)
            trace += part + ' ';
        for (const std::string& part : c.lang)
            trace += part + ' ';
        SCOPED_TRACE(trace);
        // Appends the case's --lang arguments, so help, the bad option and the serving run all get
        // the same choice.
        const auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), c.lang.begin(), c.lang.end());
            return args;
        };
        SimProcess help(with({"--help"}), SimProcess::DefaultBinary(), Languages(c.languages));
        int code = -1;
        ASSERT_TRUE(help.wait(code));
        EXPECT_EQ(code, 0);
        ASSERT_TRUE(help.waitForOutput("--lang en|zh")) << help.output();
        const std::string text = help.output();
        EXPECT_EQ(text.starts_with("Usage: dalmora-sim"), c.english) << text;
        EXPECT_EQ(text.starts_with("用法：dalmora-sim"), !c.english) << text;
        // In the Chinese help, no line may carry a run of English words; option names and single
        // words are allowed.
        if (!c.english) {
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                EXPECT_FALSE(HasEnglishSentence(line)) << line;
        }

        // "abc" is not a number, so the run must end with code 2, and the refusal is in the chosen
        // language.
        SimProcess wrong(with({"--delay", "abc"}), SimProcess::DefaultBinary(),
                         Languages(c.languages));
        ASSERT_TRUE(wrong.wait(code));
        EXPECT_EQ(code, 2);
        EXPECT_NE(wrong.errorOutput().find(c.english ? "'abc' is not a number of milliseconds"
                                                     : "“abc”不是 0 到 60000 的毫秒数"),
                  std::string::npos)
            << wrong.errorOutput();

        // The serving run is stopped through stop; its standard error must then report SIGTERM in
        // the chosen language.
        SimProcess serving(c.lang, SimProcess::DefaultBinary(), Languages(c.languages));
        ASSERT_FALSE(serving.devicePath().empty()) << serving.errorOutput();
        EXPECT_TRUE(serving.stop(code));
        const std::string said = serving.errorOutput();
        EXPECT_NE(said.find(c.english ? "serving on " + serving.devicePath()
                                      : "在 " + serving.devicePath() + " 上服务"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(c.english ? "SIGTERM received, stopping" : "收到 SIGTERM，结束"),
                  std::string::npos)
            << said;
    }
}

// Both helps name the same options; a --lang of neither is refused.
TEST(SimProgram, ChineseHelpHasEveryOptionAndAWrongLangIsAUsageError) {
    // Collects each distinct "--name" in a text. Comparing the two sets catches an option missing
    // from one of the helps.
    const auto options = [](const std::string& text) {
        std::set<std::string> names;
        static const std::regex option("--[a-z][a-z-]*");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
             it != std::sregex_iterator(); ++it)
            names.insert(it->str());
        return names;
    };
    SimProcess en({"--help", "--lang", "en"});
    SimProcess zh({"--help", "--lang", "zh"});
    int code = -1;
    ASSERT_TRUE(en.wait(code));
    ASSERT_TRUE(zh.wait(code));
    ASSERT_TRUE(en.waitForOutput("wrong command line"));
    ASSERT_TRUE(zh.waitForOutput("命令行有误"));
    EXPECT_EQ(options(zh.output()), options(en.output()));
    // Guards against both helps being empty or cut short, which would give two equal, empty sets.
    EXPECT_GE(options(en.output()).size(), 13u);

    // Any --lang other than en or zh is a usage error with code 2, even with no other option
    // given.
    SimProcess fr({"--lang", "fr"});
    ASSERT_TRUE(fr.wait(code));
    EXPECT_EQ(code, 2);
    EXPECT_NE(fr.errorOutput().find("--lang takes en or zh, not 'fr'"), std::string::npos)
        << fr.errorOutput();
}

// A GB18030 terminal gets the Chinese help in GB18030.
TEST(SimProgram, WritesInTheCharacterSetOfTheUsersLocale) {
    // Only checks that the GB18030 locale exists; the test is skipped without it.
    const locale_t gb = newlocale(LC_CTYPE_MASK, "zh_CN.GB18030", static_cast<locale_t>(nullptr));
    if (gb == static_cast<locale_t>(nullptr))
        GTEST_SKIP() << "the locale zh_CN.GB18030 is not installed "
                        "(scripts/install-deps.sh --for test makes it)";
    freelocale(gb);
    // LANG=C.UTF-8 names no English or Chinese entry, so the help is the Chinese text, in UTF-8.
    SimProcess utf8({"--help"}, SimProcess::DefaultBinary(), Languages({"LANG=C.UTF-8"}));
    SimProcess gb18030({"--help"}, SimProcess::DefaultBinary(), Languages({"LANG=zh_CN.GB18030"}));
    int code = -1;
    ASSERT_TRUE(utf8.wait(code));
    ASSERT_TRUE(gb18030.wait(code));
    ASSERT_TRUE(utf8.waitForOutput("--version"));
    ASSERT_TRUE(gb18030.waitForOutput("--version"));
    const std::string chinese = utf8.output();
    ASSERT_TRUE(chinese.starts_with("用法：")) << chinese;
    // The same text through the C library's GB18030 tables.
    const iconv_t cd = iconv_open("GB18030", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = chinese;
    // Each UTF-8 character maps to no more than twice its byte count in GB18030. Twice the input
    // plus 16 bytes is therefore room enough.
    std::string out(in.size() * 2 + 16, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t srcLeft = in.size();
    std::size_t dstLeft = out.size();
    ASSERT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<std::size_t>(-1));
    iconv_close(cd);
    // Trims the unused tail, leaving only the converted bytes.
    out.resize(out.size() - dstLeft);
    EXPECT_EQ(gb18030.output(), out);
    // Makes sure the text is truly re-encoded and not passed through unchanged.
    EXPECT_NE(gb18030.output(), chinese);
}

namespace fs = std::filesystem;

// A fresh temporary folder for one test, removed with everything in it when the object is
// destroyed.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "simlink-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in `pattern` in place; path_ then holds the folder actually
        // created.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    std::string operator/(const char* name) const { return (path_ / name).string(); }
    // Counts only the folder's direct entries; links are counted as entries themselves.
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
    }

private:
    fs::path path_;
};

// --link: a link to the device while the simulator serves, through which
// the device opens and answers; gone when it ends by either signal. A
// link left by a killed run is replaced.
TEST(SimProgram, LinkLeadsToTheDeviceWhileItServes) {
    ScratchFolder folder;
    const std::string link = folder / "room-sim";
    // A dangling link already sits at the name before the first run, so that run must replace it.
    fs::create_symlink("/dev/pts/no-such-device", link); // left by a killed run
    for (int signo : {SIGTERM, SIGINT}) {
        SimProcess sim({"--link", link});
        ASSERT_FALSE(sim.devicePath().empty()) << sim.errorOutput();
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), sim.devicePath());
        // Standard error says so too, in its own time.
        const auto said = Clock::now() + milliseconds(2000);
        while (sim.errorOutput().find("linked from " + link) == std::string::npos &&
               Clock::now() < said)
            ::usleep(10000);
        EXPECT_NE(sim.errorOutput().find("linked from " + link), std::string::npos)
            << sim.errorOutput();
        {
            // Opened through the link in its own scope, so it is closed before the signal is sent.
            Device device(link);
            ASSERT_TRUE(device.ok());
            device.write(Download[0]);
            EXPECT_EQ(Hex(device.read(4, milliseconds(2000))), "7E 01 00 05");
        }
        ::kill(sim.pid(), signo);
        int code = -1;
        ASSERT_TRUE(sim.wait(code, milliseconds(2000)));
        EXPECT_EQ(code, 0);
        // symlink_status inspects the link itself, so even a dangling link left behind would be
        // seen here.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "signal " << signo;
        EXPECT_EQ(folder.entries(), 0u); // nothing else left behind
    }

    // Another run has taken the name meanwhile: its link stays.
    SimProcess first({"--link", link});
    ASSERT_FALSE(first.devicePath().empty()) << first.errorOutput();
    // The second run takes over the name from the first, pointing it at its own device.
    SimProcess second({"--link", link});
    ASSERT_FALSE(second.devicePath().empty()) << second.errorOutput();
    EXPECT_EQ(fs::read_symlink(link).string(), second.devicePath());
    int code = -1;
    EXPECT_TRUE(first.stop(code));
    // Stopping the first run must not remove a link that now points to the second run's device.
    EXPECT_EQ(fs::read_symlink(link).string(), second.devicePath());
    EXPECT_TRUE(second.stop(code));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// A file or a folder at the place, or a place in no folder, is no place for
// the link: the simulator ends with code 1 at once, leaving the file as it was.
TEST(SimProgram, LinkNeverReplacesAnythingButALink) {
    ScratchFolder folder;
    std::ofstream(folder / "notes.txt") << "room 12\n";
    fs::create_directory(folder / "sub");
    struct Case {
        std::string link;
        std::string says;
    };
    // Three places refused for the link: a regular file, a folder, and a path inside a folder that
    // does not exist.
    const Case cases[] = {
        {folder / "notes.txt", "notes.txt exists and is not a symbolic link; it is left alone"},
        {folder / "sub", "sub exists and is not a symbolic link"},
        {folder / "missing/room-sim", "cannot make the link " + (folder / "missing/room-sim")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        SimProcess sim({"--link", c.link});
        int code = -1;
        ASSERT_TRUE(sim.wait(code));
        EXPECT_EQ(code, 1);
        EXPECT_NE(sim.errorOutput().find(c.says), std::string::npos) << sim.errorOutput();
    }
    // Afterwards the file keeps its text and the folder still holds exactly its two entries, so
    // nothing was created or removed.
    std::ifstream notes(folder / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "room 12\n");
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_EQ(folder.entries(), 2u);
}

TEST(SimProgram, WithoutAPseudoTerminalEndsWithCode1) {
    // Four descriptors: enough to start, too few for the master and the slave.
    SimProcess sim({"-c", "ulimit -n 4 && exec \"$0\"", SimProcess::DefaultBinary()}, "/bin/sh");
    // The shell passes the binary path as $0 and execs it under a limit of four open descriptors.
    int code = -1;
    ASSERT_TRUE(sim.wait(code));
    EXPECT_EQ(code, 1) << sim.errorOutput();
    EXPECT_NE(sim.errorOutput().find("cannot open a pseudo-terminal"), std::string::npos)
        << sim.errorOutput();
}

} // namespace
} // namespace dalmora::test
