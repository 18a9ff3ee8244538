// dalmora-cli as a user runs it: a child process with its own settings
// folder, talking to dalmora-sim on a pseudo-terminal.
#include "tests/cli/cli_fixture.h"
#include "tests/support/fake_device_tree.h"
#include "tests/support/hex.h"
#include "tests/support/pty_pair.h"
#include "tests/support/simprocess.h"
#include "tests/support/test_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dalmora::test {
namespace {

// GBK bytes of the parity texts as the settings file stores them.
const std::string NoParityGbk = "\xCE\xDE\xD0\xA3\xD1\xE9";   // 无校验
// EvenParityGbk is the parity of the room profile in the --profile download test. NoParityGbk is
// CodeSet's default.
const std::string EvenParityGbk = "\xC5\xBC\xD0\xA3\xD1\xE9"; // 偶校验

// The defaults give exactly DefaultSetFrames. Close stays empty, so the close frame is the bare 7E
// 01 00 04 with no code bytes.
struct CodeSet {
    std::string open = "7E 01";
    std::string close;
    std::string video = "A 0B";
    std::string rgb = "12 34";
    std::string baud = "9600";
    std::string parity = NoParityGbk;
};

// An [Option] section as the window writes it: CRLF lines, GBK values.
std::string OptionSection(const CodeSet& set) {
    // The keys are written in a fixed order, with each line ended by CRLF. Values go into the file
    // as raw bytes, so a test can store GBK, UTF-8, a digit or malformed text.
    return "[Option]\r\nOpen=" + set.open + "\r\nClose=" + set.close + "\r\nVideo=" + set.video +
           "\r\nRgb=" + set.rgb + "\r\nBaudRate=" + set.baud + "\r\nParity=" + set.parity + "\r\n";
}

// The five frames that CodeSet{} downloads: parity "无校验" is index 2, baud 9600 index 1.
const std::vector<std::string> DefaultSetFrames{"7E 03 00 05 7E 01", "7E 01 00 04",
                                                "7E 03 00 07 0A 0B", "7E 03 00 06 12 34",
                                                "7E 03 00 08 02 01"};

std::string ReadBytes(const QString& path) {
    // Binary mode with stream iterators reads the file byte for byte, CRLFs included. A missing
    // file gives an empty string.
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const QString& path, const std::string& bytes) {
    // The parent folder is created first, so writing Dalmora.ini works before the settings folder
    // exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // trunc replaces whatever an earlier case wrote. Tests that rewrite the same file for each
    // case depend on this.
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // An ASSERT inside a void helper ends only this helper, not the test. The failed write still
    // counts as a test failure.
    ASSERT_TRUE(out.good()) << path.toStdString();
}

// The frames the simulator received, in order, from its "<- 7E .. = meaning" lines.
std::vector<std::string> FramesReceived(SimProcess& sim) {
    std::vector<std::string> frames;
    // The lazy group stops at the first " = ", so the capture is the hex alone: "<- 7E 01 00 04 =
    // …" gives "7E 01 00 04". With MultilineOption, ^ matches at the start of every log line.
    static const QRegularExpression line(QStringLiteral("^<- ([0-9A-F ]+?) = "),
                                         QRegularExpression::MultilineOption);
    // The simulator's whole output so far is scanned on each call, so the result covers every
    // frame since the simulator started, not just the latest run.
    auto it = line.globalMatch(QString::fromStdString(sim.output()));
    while (it.hasNext())
        frames.push_back(it.next().captured(1).toStdString());
    return frames;
}

// --------------------------------------------------------------- command line

TEST_F(CliTest, HelpNamesTheCommandsAndEveryExitCode) {
    // The help text is checked piece by piece, so its layout can change as long as each piece
    // stays.
    const Result r = cli({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* word : {"ports",
                             "check TEXT",
                             "download --port P",
                             "set delay N",
                             "set screen on|off",
                             "set projector on|off",
                             "--profile",
                             "--timeout",
                             "--trace",
                             "--json",
                             "--type",
                             "apply --port P --profile FILE",
                             "profile init FILE",
                             "profile show FILE",
                             "profile set FILE KEY VALUE",
                             "[Linkage]",
                             "--retries",
                             "--quiet",
                             "--force",
                             "DALMORA_PORT",
                             "/dev/serial/by-id/"})
        EXPECT_TRUE(r.out.contains(QLatin1String(word))) << word;
    // Every exit code the other tests see is documented on a line of its own.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 130, 141}) {
        // Each code must begin a line after two spaces, followed by spaces and text, as in "  3
        // …". A code that is only mentioned inside a sentence does not match.
        const QRegularExpression line(QStringLiteral("^  %1 +\\S").arg(code),
                                      QRegularExpression::MultilineOption);
        EXPECT_TRUE(line.match(r.out).hasMatch()) << "exit code " << code;
    }

    const Result v = cli({QStringLiteral("--version")});
    EXPECT_EQ(v.exitCode, 0);
    // DALMORA_VERSION is a string literal, joined at compile time into the expected text.
    EXPECT_EQ(v.out, QStringLiteral("dalmora-cli " DALMORA_VERSION "\n"));
}

TEST_F(CliTest, WrongCommandLinesAreUsageErrors) {
    // Each case is a usage error: exit 2, the given text and the --help hint on standard error,
    // and nothing on standard output.
    struct Case {
        QStringList args;
        const char* says;
    };
    // The cases cover a missing command, unknown commands and options, wrong argument counts,
    // options the command does not take, and values out of range. Negative numbers get their own
    // message, which names the thing that was negative.
    const std::vector<Case> cases{
        {{}, "no command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"ports", "--bogus"}, "Unknown option 'bogus'"},
        {{"ports", "extra"}, "'ports' takes no arguments"},
        {{"check"}, "'check' takes one code text"},
        {{"check", "7E", "01"}, "'check' takes one code text"},
        {{"check", "--type", "params", "7E"}, "--type: 'params'"},
        {{"check", "--port", "ttyS0", "7E"}, "'check' takes no option --port"},
        {{"check", "--trace", "7E"}, "'check' takes no option --trace"},
        {{"download"}, "needs the port"},
        {{"download", "--port", "ttyS0", "now"}, "'download' takes no arguments"},
        {{"download", "--port", "ttyS0", "--timeout", "0"}, "--timeout: '0'"},
        {{"download", "--port", "ttyS0", "--timeout", "soon"}, "--timeout: 'soon'"},
        {{"download", "--port"}, "Missing value after '--port'"},
        {{"set", "delay", "5"}, "needs the port"},
        {{"set", "delay", "0", "--port", "ttyS0"}, "'0' is not a number of minutes from 1 to 9"},
        {{"set", "delay", "10", "--port", "ttyS0"}, "'10' is not a number of minutes"},
        {{"set", "delay", "2 分钟", "--port", "ttyS0"}, "'2 分钟' is not a number of minutes"},
        {{"set", "delay", "-1", "--port", "ttyS0"}, "'-1': no negative numbers here (a shutdown"},
        {{"set", "delay", "5", "--retries", "-1"}, "'-1': no negative numbers here (--retries"},
        {{"set", "screen", "maybe", "--port", "ttyS0"}, "'maybe' is neither on nor off"},
        {{"set", "projector", "是 ", "--port", "ttyS0"}, "'是 ' is neither on nor off"},
        {{"set", "volume", "3", "--port", "ttyS0"}, "unknown setting 'volume'"},
        {{"set", "delay", "--port", "ttyS0"}, "'set' takes a setting and a value"},
        {{"set", "delay", "5", "--port", "ttyS0", "--profile", "x.ini"},
         "'set' takes no option --profile"},
    };
    for (const Case& c : cases) {
        // The arguments are joined with spaces, so the trace reads like the command line that was
        // typed.
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r = cli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err;
        EXPECT_TRUE(r.err.contains(QLatin1String("Try 'dalmora-cli --help'"))) << r.err;
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
    }

    // With --json a usage error still exits 2, but the report is a JSON object with error "usage"
    // that repeats the exit code and quotes the bad value.
    const Result r =
        cli({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("12"),
             QStringLiteral("--port"), QStringLiteral("ttyS0"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 2);
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("usage"));
    EXPECT_EQ(json[QStringLiteral("exitCode")].toInt(), 2);
    EXPECT_TRUE(json[QStringLiteral("message")].toString().contains(QLatin1String("'12'")));
}

// ---------------------------------------------------------------------- ports

TEST_F(CliTest, PortsListsThePortsTheSystemKnows) {
    // The expected set comes from Qt's own port list, so the test holds on whatever machine runs
    // it.
    QSet<QString> known;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        known.insert(info.portName());

    const Result text = cli({QStringLiteral("ports")});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    QSet<QString> listed;
    for (const QString& line : text.out.split(u'\n', Qt::SkipEmptyParts)) {
        // Lines that start with a space are stable names under the port above them. A port line
        // holds the name, then optionally two spaces and a description, so section() keeps the
        // name either way.
        if (!line.startsWith(u' ')) // not one of the port's stable names
            listed.insert(line.section(QStringLiteral("  "), 0, 0));
    }
    EXPECT_EQ(listed, known);

    // The same set of ports must appear in the JSON, with "command" set to ports and "ok" set to
    // true.
    const Result json = cli({QStringLiteral("ports"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const QJsonObject object = json.json();
    EXPECT_EQ(object[QStringLiteral("command")].toString(), QStringLiteral("ports"));
    EXPECT_TRUE(object[QStringLiteral("ok")].toBool());
    QSet<QString> inJson;
    for (const QJsonValue& port : object[QStringLiteral("ports")].toArray()) {
        const QJsonObject p = port.toObject();
        inJson.insert(p[QStringLiteral("name")].toString());
        // Each port's path ends with its name, as in /dev/ttyS0 for ttyS0.
        EXPECT_TRUE(
            p[QStringLiteral("path")].toString().endsWith(p[QStringLiteral("name")].toString()));
        for (const char* key : {"description", "manufacturer", "vendorId", "productId"})
            EXPECT_TRUE(p.contains(QLatin1String(key))) << key;
        // byId and byPath are arrays even for a port with no links.
        EXPECT_TRUE(p[QStringLiteral("byId")].isArray());
        EXPECT_TRUE(p[QStringLiteral("byPath")].isArray());
    }
    EXPECT_EQ(inJson, known);
}

// The whole program on a system of the test's making: a private mount
// namespace puts a scratch device tree over /sys and a scratch node folder,
// with udev's stable links, over /dev.
TEST_F(CliTest, PortsShowsTheStableNamesOfEachPort) {
    // The fake tree holds a USB device with vendor 0403 and product 6001 and its terminal ttyUSB0,
    // plus a second device with terminal ttyS0. Both have nodes in the fake /dev, but only ttyUSB0
    // has by-id and by-path links.
    FakeDeviceTree tree;
    tree.device("pci0/usb1/1-2", "usb");
    tree.attribute("pci0/usb1/1-2", "idVendor", "0403");
    tree.attribute("pci0/usb1/1-2", "idProduct", "6001");
    tree.attribute("pci0/usb1/1-2", "manufacturer", "FTDI");
    tree.attribute("pci0/usb1/1-2", "product", "FT232R USB UART");
    tree.device("pci0/usb1/1-2/1-2:1.0/ttyUSB0");
    tree.terminal("pci0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
    tree.device("pnp0/00:01", "serial");
    tree.terminal("pnp0/00:01/tty/ttyS0");
    tree.node("ttyUSB0");
    tree.node("ttyS0");
    tree.stableLink("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    tree.stableLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB0");

    // The lambda puts the two tree paths into env_ for the inner sh. `unshare -rm` maps the caller
    // to root in a new user namespace with a private mount namespace, so the bind mounts are seen
    // only by that sh and the tool it execs ($0 is the tool, $@ its arguments).
    const auto run = [&](const QStringList& args) {
        env_.insert(QStringLiteral("FAKE_SYS"), QString::fromStdString(tree.sysfs()));
        env_.insert(QStringLiteral("FAKE_DEV"), QString::fromStdString(tree.dev()));
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = env_.cbegin(); it != env_.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("unshare"),
                      QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("mount --bind \"$FAKE_SYS\" /sys && "
                                                 "mount --bind \"$FAKE_DEV\" /dev && "
                                                 "exec \"$0\" \"$@\""),
                                  QStringLiteral(DALMORA_CLI_PATH)} +
                          args);
        return finish(process, clock);
    };
    // --version needs no devices. If even that fails under unshare, the system offers no private
    // namespace, and the test is skipped rather than failed.
    const Result probe = run({QStringLiteral("--version")});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no private mount namespace here: " << probe.err;

    const Result text = run({QStringLiteral("ports")});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The ports are listed by name, ttyS0 before ttyUSB0. The USB line joins product, manufacturer
    // and vendor:product, and each stable link follows, indented by two spaces.
    EXPECT_EQ(text.out,
              QStringLiteral("ttyS0\n"
                             "ttyUSB0  FT232R USB UART, made by FTDI, USB 0403:6001\n"
                             "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                             "  /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"));

    const Result json = run({QStringLiteral("ports"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const QJsonArray ports = json.json()[QStringLiteral("ports")].toArray();
    ASSERT_EQ(ports.size(), 2);
    const QJsonObject serial = ports[0].toObject();
    const QJsonObject usb = ports[1].toObject();
    EXPECT_EQ(serial[QStringLiteral("name")].toString(), QStringLiteral("ttyS0"));
    // A port without links still carries both arrays, empty.
    EXPECT_EQ(serial[QStringLiteral("byId")].toArray(), QJsonArray());
    EXPECT_EQ(serial[QStringLiteral("byPath")].toArray(), QJsonArray());
    EXPECT_EQ(usb[QStringLiteral("name")].toString(), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(usb[QStringLiteral("byId")].toArray(),
              QJsonArray{QStringLiteral(
                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")});
    EXPECT_EQ(usb[QStringLiteral("byPath")].toArray(),
              QJsonArray{QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0")});
}

// ---------------------------------------------------------------- the port

// DALMORA_PORT names the port when --port does not; --port wins over it; a
// stable name (a link to the device) works as --port and as DALMORA_PORT.
TEST_F(CliTest, DalmoraPortIsTheDefaultPortAndAnExplicitPortWins) {
    // An empty argument list gives a simulator that answers every frame.
    SimProcess sim({});
    ASSERT_FALSE(sim.devicePath().empty()) << sim.errorOutput();
    const QString device = QString::fromStdString(sim.devicePath());
    // The symlink plays a udev by-id name for the simulator's pseudo-terminal, and it lives in the
    // test's own folder.
    const QString byId = root() + QStringLiteral("/serial/by-id/usb-Dalmora_Sim-if00-port0");
    QDir().mkpath(QFileInfo(byId).absolutePath());
    ASSERT_TRUE(QFile::link(device, byId));
    const QString missing = root() + QStringLiteral("/no-such-port");
    // Setting the delay is one frame, so each successful case adds exactly one frame at the
    // simulator. A timeout of 2 s leaves room for its confirmation.
    const QStringList setDelay{QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("5"),
                               QStringLiteral("--timeout"), QStringLiteral("2")};

    struct Case {
        const char* what;
        QString variable; // empty: not set
        QStringList port; // the --port option, if any
        // 0 for success, 4 for a port that cannot be opened.
        int exitCode;
        QString says; // on standard output (success) or in the JSON's "device"
    };
    const QStringList portOption{QStringLiteral("--port")};
    // In the exit-4 cases, the JSON's "device" must be the missing path. This shows which of the
    // two sources named the port.
    const Case cases[] = {
        {"DALMORA_PORT alone", device, {}, 0, QStringLiteral("设置成功\n")},
        {"a stable name in DALMORA_PORT", byId, {}, 0, QStringLiteral("设置成功\n")},
        {"a stable name as --port",
         {},
         portOption + QStringList{byId},
         0,
         QStringLiteral("设置成功\n")},
        {"--port wins over DALMORA_PORT", device, portOption + QStringList{missing}, 4, missing},
        {"--port wins the other way round", missing, portOption + QStringList{device}, 0,
         QStringLiteral("设置成功\n")},
        {"DALMORA_PORT names a port that is not there", missing, {}, 4, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // env_ is cleared for each case, so a DALMORA_PORT from the case before does not carry
        // over.
        env_.clear();
        if (!c.variable.isEmpty())
            env_.insert(QStringLiteral("DALMORA_PORT"), c.variable);
        const Result r =
            cli(setDelay + c.port +
                (c.exitCode == 0 ? QStringList{} : QStringList{QStringLiteral("--json")}));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == 0)
            EXPECT_EQ(r.out, c.says);
        else
            EXPECT_EQ(r.json()[QStringLiteral("device")].toString(), c.says);
    }
    // Four settings reached the controller, one for each success.
    EXPECT_EQ(FramesReceived(sim).size(), 4u);

    // Neither: the usage error names both ways; an empty DALMORA_PORT is none.
    for (const QString& variable : {QString(), QStringLiteral("")}) {
        env_.clear();
        // QString() is null, so the variable is left out. QStringLiteral("") is set but empty.
        // Both must read as no port.
        if (!variable.isNull())
            env_.insert(QStringLiteral("DALMORA_PORT"), variable);
        // Both set and download need a port and must give the same usage error when none is named.
        for (const QStringList& args : {setDelay, QStringList{QStringLiteral("download")}}) {
            const Result r = cli(args);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.err.contains(QLatin1String("needs the port: --port P (or DALMORA_PORT)")))
                << r.err;
        }
    }
    // Commands without a port do not mind it.
    env_.insert(QStringLiteral("DALMORA_PORT"), device);
    EXPECT_EQ(cli({QStringLiteral("check"), QStringLiteral("7E 01")}).exitCode, 0);
    EXPECT_EQ(cli({QStringLiteral("ports")}).exitCode, 0);
}

// ---------------------------------------------------------------------- check

TEST_F(CliTest, CheckShowsTheBytesAndTheWholeFrame) {
    struct Case {
        QStringList args;
        int type;
        QString bytes;
        QString frame;
    };
    // The frame is 7E, the byte count plus one, 00, the type, then the bytes. So "  7e   01  " is
    // trimmed and upper-cased into 7E 01, two bytes, length 03, and "12 3 " pads 3 to 03.
    const std::vector<Case> cases{
        {{"7E 01"}, 5, "7E 01", "7E 03 00 05 7E 01"},
        {{"--type", "close", ""}, 4, "", "7E 01 00 04"},
        {{"--type", "video", "A 0B"}, 7, "0A 0B", "7E 03 00 07 0A 0B"},
        {{"--type", "rgb", "  7e   01  "}, 6, "7E 01", "7E 03 00 06 7E 01"},
        {{"--type", "computer", "12 3 "}, 6, "12 03", "7E 03 00 06 12 03"},
    };
    for (const Case& c : cases) {
        // The arguments are joined with '|' so an empty or padded code text shows in a failure.
        SCOPED_TRACE(c.args.join(u'|').toStdString());
        const Result r =
            cli(QStringList{QStringLiteral("check"), QStringLiteral("--json")} + c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const QJsonObject json = r.json();
        EXPECT_EQ(json[QStringLiteral("type")].toInt(), c.type);
        EXPECT_EQ(json[QStringLiteral("bytes")].toString(), c.bytes);
        EXPECT_EQ(json[QStringLiteral("frame")].toString(), c.frame);
    }

    // 254 bytes is the most a frame carries: the length byte is FF.
    const QString longest = QString::fromStdString(Repeat("7E ", 254));
    const Result r = cli({QStringLiteral("check"), QStringLiteral("--json"), longest});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 254 bytes give the length byte 254 + 1 = 255, which is FF. "count" reports the 254.
    EXPECT_EQ(r.json()[QStringLiteral("count")].toInt(), 254);
    EXPECT_EQ(r.json()[QStringLiteral("frame")].toString(),
              QStringLiteral("7E FF 00 05 ") +
                  QString::fromStdString(Repeat("7E ", 254)).trimmed());

    // For people: the type, the bytes and the frame, one a line.
    const Result text = cli({QStringLiteral("check"), QStringLiteral("--type"),
                             QStringLiteral("video"), QStringLiteral("A 0B")});
    EXPECT_EQ(text.exitCode, 0);
    // The text form gives byte counts in parentheses: 2 for the code, and 6 for the frame, four
    // header bytes plus the code.
    EXPECT_EQ(text.out, QStringLiteral("type:  7 (Video code)\nbytes: 0A 0B (2)\n"
                                       "frame: 7E 03 00 07 0A 0B (6)\n"));
}

TEST_F(CliTest, CheckRefusesMalformedAndOversizedCodes) {
    struct Case {
        QStringList args;
        const char* error;
        const char* message;
    };
    // Each refusal exits 3 with an error name and the Chinese message for the code's type. The
    // 255-byte close code is one more than a frame carries.
    const std::vector<Case> cases{
        {{"1 2"}, "malformed-code", "数据有错，检查开代码"},
        {{"0"}, "malformed-code", "数据有错，检查开代码"},
        {{"0x12"}, "malformed-code", "数据有错，检查开代码"},
        {{"12,34"}, "malformed-code", "数据有错，检查开代码"},
        {{"7E\t01"}, "malformed-code", "数据有错，检查开代码"},
        {{"7E　01"}, "malformed-code", "数据有错，检查开代码"}, // full-width space
        {{"--type", "video", "1G"}, "malformed-code", "数据有错，检查视频代码"},
        {{"--type", "rgb", "中"}, "malformed-code", "数据有错，检查电脑代码"},
        {{"--type", "close", QString::fromStdString(Repeat("01 ", 255))},
         "code-too-long",
         "数据有错，检查关代码"},
    };
    for (const Case& c : cases) {
        // Only 40 characters are traced, because the oversized text is 765 characters long.
        SCOPED_TRACE(c.args.join(u'|').left(40).toStdString());
        const Result r =
            cli(QStringList{QStringLiteral("check"), QStringLiteral("--json")} + c.args);
        EXPECT_EQ(r.exitCode, 3);
        const QJsonObject json = r.json();
        EXPECT_FALSE(json[QStringLiteral("ok")].toBool());
        EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
        EXPECT_EQ(json[QStringLiteral("message")].toString(), QString::fromUtf8(c.message));
        EXPECT_FALSE(json.contains(QStringLiteral("frame")));
        // Here standard error must contain the Chinese message text itself.
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err;
    }
    // Without --json the refusal gives the count on standard error and nothing on standard output.
    const Result r = cli({QStringLiteral("check"), QString::fromStdString(Repeat("01 ", 255))});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains(QLatin1String("stands for 255 bytes; a frame carries at most 254")))
        << r.err;
    EXPECT_TRUE(r.out.isEmpty());
}

// ------------------------------------------------------------------- download

TEST_F(CliTest, DownloadSendsTheCodeSetOfDalmoraIniAndNeverWritesIt) {
    // The parity as a digit, as an export stores it: a store after the
    // download would put the parity text in its place.
    CodeSet digit;
    // The [COM] section before [Option] holds its own BaudRate=4800 and Parity. The frames must
    // still be DefaultSetFrames, so only [Option] is read, with its 9600 baud and its digit parity
    // 0.
    digit.parity = "0";
    const std::string settings = "[COM]\r\nCOM=COM1\r\nBaudRate=4800\r\nParity=" + NoParityGbk +
                                 "\r\n\r\n" + OptionSection(digit);
    WriteBytes(settingsPath(), settings);
    SimProcess sim({});

    const Result r = download(sim);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The plain form prints only the Chinese success message.
    EXPECT_EQ(r.out, QStringLiteral("下传成功\n"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err;
    // The serial-parameter frame (type 8) is the last of the five. Waiting for it means every
    // frame has been logged before they are compared.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 03 00 08"));
    EXPECT_EQ(FramesReceived(sim), DefaultSetFrames);
    // Four pauses of 250 ms stand between the frames.
    EXPECT_GE(r.ms, 950);

    // The file must be unchanged byte for byte, including the digit parity and the CRLFs.
    EXPECT_EQ(ReadBytes(settingsPath()), settings);
    // No other file, hidden ones included, may appear in the settings folder: no backup, temporary
    // or lock file.
    EXPECT_EQ(QDir(configDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Dalmora.ini")});
}

TEST_F(CliTest, DownloadTakesTheNamedProfileFromTheWorkingFolder) {
    // Dalmora.ini exists too, so a frame from it would show that --profile was ignored.
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    // The same bare name in the settings folder must not be the one read.
    CodeSet decoy;
    decoy.open = "EE";
    // This decoy has the bare name room.ini in the settings folder. An Open of EE would show the
    // wrong file was read.
    WriteBytes(configDir() + QStringLiteral("/room.ini"), OptionSection(decoy));
    CodeSet room;
    room.open = "01 02 03";
    room.close = "7e 7E";
    room.video = "";
    room.rgb = "F ";
    room.baud = "115200";
    room.parity = EvenParityGbk;
    // This room.ini sits in root(), which start() makes the tool's working folder, so the relative
    // --profile resolves here.
    WriteBytes(root() + QStringLiteral("/room.ini"), OptionSection(room));
    SimProcess sim({});

    const Result r = download(
        sim, {QStringLiteral("--profile"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(sim.waitForOutput("<- 7E 03 00 08"));
    // Open 01 02 03 is three bytes, so its length byte is 04. "7e 7E" is upper-cased. The empty
    // Video gives length 01 with no bytes. "F " becomes 0F. 115200 is position 6 of the baud list,
    // and even parity gives 01, hence 01 06.
    const std::vector<std::string> frames{"7E 04 00 05 01 02 03", "7E 03 00 04 7E 7E",
                                          "7E 01 00 07", "7E 02 00 06 0F", "7E 03 00 08 01 06"};
    EXPECT_EQ(FramesReceived(sim), frames);

    // One JSON object on one line.
    EXPECT_EQ(r.out.count(u'\n'), 1);
    const QJsonObject json = r.json();
    EXPECT_TRUE(json[QStringLiteral("ok")].toBool());
    EXPECT_EQ(json[QStringLiteral("exitCode")].toInt(), 0);
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("下传成功"));
    // Five acknowledgements came, one for each frame.
    EXPECT_EQ(json[QStringLiteral("acknowledged")].toInt(), 5);
    const QJsonObject set = json[QStringLiteral("codeSet")].toObject();
    // "file" is the absolute path the relative name resolved to.
    EXPECT_EQ(set[QStringLiteral("file")].toString(), root() + QStringLiteral("/room.ini"));
    // The GBK parity bytes are reported as Unicode text.
    EXPECT_EQ(set[QStringLiteral("Parity")].toString(), QStringLiteral("偶校验"));
    QStringList sent;
    for (const QJsonValue& frame : json[QStringLiteral("sent")].toArray())
        sent.append(frame.toString());
    EXPECT_EQ(sent.size(), 5);
    EXPECT_EQ(sent.front(), QStringLiteral("7E 04 00 05 01 02 03"));
    QList<int> types;
    for (const QJsonValue& reply : json[QStringLiteral("replies")].toArray())
        types.append(reply.toObject()[QStringLiteral("type")].toInt());
    // The replies come in send order: Open 5, Close 4, Video 7, Rgb 6 and the serial parameters 8.
    EXPECT_EQ(types, (QList<int>{5, 4, 7, 6, 8}));
}

TEST_F(CliTest, DownloadChecksAllFourCodesBeforeSendingAnything) {
    // Each case spoils one code. The one simulator serves all cases and must receive nothing,
    // because every code is checked before the port is opened.
    struct Case {
        CodeSet set;
        bool dropCloseKey;
        const char* message;
        const char* error;
        const char* code;
        const char* explains;
    };
    CodeSet badVideo;
    badVideo.video = "xyz";
    CodeSet badRgb; // the last code is checked too, before the first is sent
    badRgb.rgb = "1 2";
    CodeSet longOpen;
    // 255 bytes, one more than a frame carries.
    longOpen.open = Repeat("00 ", 255);
    const std::vector<Case> cases{
        {badVideo, false, "数据有错，检查视频代码", "malformed-code", "Video",
         "The Video code (Video= in [Option] of"},
        {badRgb, false, "数据有错，检查电脑代码", "malformed-code", "Rgb",
         "'1 2' is not valid code text"},
        {longOpen, false, "数据有错，检查开代码", "code-too-long", "Open",
         "stands for 255 bytes; a frame carries at most 254"},
        {CodeSet{}, true, "数据有错，检查关代码", "malformed-code", "Close",
         "has no key Close in [Option]; the default '0' was used"},
    };
    SimProcess sim({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string section = OptionSection(c.set);
        // CodeSet{} has an empty Close, so its line is exactly "Close=\r\n", 8 bytes, and erasing
        // that length removes the whole line.
        if (c.dropCloseKey)
            section.erase(section.find("Close="), std::string("Close=\r\n").size());
        WriteBytes(settingsPath(), section);

        // --trace logs port activity on standard error, so a missing " open " entry shows the port
        // stayed shut.
        const Result r = download(sim, {QStringLiteral("--json"), QStringLiteral("--trace")});
        EXPECT_EQ(r.exitCode, 3);
        const QJsonObject json = r.json();
        EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
        EXPECT_EQ(json[QStringLiteral("message")].toString(), QString::fromUtf8(c.message));
        // "code" names the [Option] key whose code was refused.
        EXPECT_EQ(json[QStringLiteral("code")].toString(), QLatin1String(c.code));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err;
        // Standard error also explains the refusal in English, naming the key, the text, or the
        // byte count.
        EXPECT_TRUE(r.err.contains(QLatin1String(c.explains))) << r.err;
        // The port was not even opened.
        EXPECT_FALSE(r.err.contains(QLatin1String(" open "))) << r.err;
        EXPECT_FALSE(json.contains(QStringLiteral("sent")));
    }
    // Checked once after every case: no case sent a single frame.
    EXPECT_TRUE(FramesReceived(sim).empty()) << sim.output();
}

TEST_F(CliTest, DownloadWithoutSettingsFileIsAnUnreadableProfile) {
    // Exit 1 as --help lists it for a missing Dalmora.ini, not 3: there is
    // no code text to be malformed.
    SimProcess sim({});
    // No settings file is written, so Dalmora.ini is missing.
    const Result r = download(sim, {QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The error name tells a missing profile apart from "malformed-code".
    EXPECT_EQ(r.json()[QStringLiteral("error")].toString(), QLatin1String("profile-unreadable"));
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("cannot read the profile %1: no such file").arg(settingsPath())))
        << r.err;
    EXPECT_TRUE(r.err.contains(QLatin1String("name a profile with --profile"))) << r.err;
    EXPECT_FALSE(r.err.contains(QStringLiteral("数据有错"))) << r.err;
    EXPECT_TRUE(FramesReceived(sim).empty()) << sim.output();
    // The failed read creates neither the file nor the settings folder.
    EXPECT_FALSE(QFileInfo::exists(settingsPath()));
    EXPECT_FALSE(QFileInfo::exists(configDir()));

    // The help says the same.
    const Result help = cli({QStringLiteral("--help")});
    // The help must list exit 1 with this wording, starting on its own line after two spaces.
    EXPECT_TRUE(help.out.contains(QRegularExpression(QStringLiteral(
        "\\n  1 +the profile \\(--profile, or Dalmora\\.ini\\) cannot be read: missing"))))
        << help.out;
}

// One fault of the controller and what the download says about it.
struct FaultCase {
    const char* name;
    // These are passed to the simulator to choose its fault.
    std::vector<std::string> simArgs;
    int exitCode;
    const char* error;
    // The type of the acknowledgement the tool reports as failed, from the JSON's "expected".
    int expectedType;
    const char* says;
};

// gtest prints only the name, so its messages show "Silent" rather than the struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// A parameterized suite over FaultCase that keeps CliTest's helpers.
class DownloadFault : public CliTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFault, SaysWhichAcknowledgementFailed) {
    const FaultCase& c = GetParam();
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    SimProcess sim(c.simArgs);
    // A timeout of 1 s keeps the cases that wait for a missing answer short.
    const Result r =
        download(sim, {QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
    // The JSON's message is the same English text that standard error carries.
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QLatin1String(c.says));
    EXPECT_EQ(json[QStringLiteral("expected")].toObject()[QStringLiteral("type")].toInt(),
              c.expectedType);
    // All five frames went out all the same.
    EXPECT_EQ(json[QStringLiteral("sent")].toArray().size(), 5);
    // Exit 5 means the tool waited for an answer that never came. The bounds leave room around the
    // four 250 ms pauses and the 1 s timeout.
    if (c.exitCode == 5) {
        // The pauses, then the whole timeout.
        EXPECT_GE(r.ms, 1700);
        EXPECT_LT(r.ms, 4000);
    } else {
        // Every acknowledgement has come: nothing is left to wait for.
        EXPECT_LT(r.ms, 1800);
    }
}

// The lambda names each instance after its case, as in
// DownloadFault.SaysWhichAcknowledgementFailed/Silent.
INSTANTIATE_TEST_SUITE_P(
    Simulator, DownloadFault,
    ::testing::Values(
        FaultCase{"Silent",
                  {"--silent"},
                  5,
                  "no-acknowledgement",
                  5,
                  "no acknowledgement of the Open code (type 5) within 1 s"},
        FaultCase{"NoVideoAnswer",
                  {"--no-answer", "video"},
                  5,
                  "no-acknowledgement",
                  7,
                  "no acknowledgement of the Video code (type 7) within 1 s"},
        FaultCase{"NoParamsAnswer",
                  {"--no-answer", "params"},
                  5,
                  "no-acknowledgement",
                  8,
                  "no acknowledgement of the serial parameters (type 8) within 1 s"},
        FaultCase{"PartialClose",
                  {"--partial", "close"},
                  5,
                  "no-acknowledgement",
                  4,
                  "no acknowledgement of the Close code (type 4) within 1 s"},
        FaultCase{"Reorder",
                  {"--reorder"},
                  6,
                  "out-of-order",
                  7,
                  "the acknowledgement of the Video code (type 7) came out of order, before that "
                  "of the Close code (type 4)"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(CliTest, DownloadAcceptsAcknowledgementsThatComeLateButInTime) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    // Each answer is held back 400 ms, which is late but within the 1 s timeout.
    SimProcess sim({"--delay", "400"});
    const Result r = download(sim, {QStringLiteral("--timeout"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, QStringLiteral("下传成功\n"));
}

TEST_F(CliTest, DownloadReportsAPortThatCannotBeOpened) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    // The path names no file at all, so opening the port fails with exit 4.
    const Result missing = cli({QStringLiteral("download"), QStringLiteral("--port"),
                                root() + QStringLiteral("/ttyNone")});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("串口打开错误"))) << missing.err;
    // The reason names the path that was given.
    EXPECT_TRUE(missing.err.contains(QStringLiteral("No such device: %1/ttyNone").arg(root())))
        << missing.err;

    // A port that another program holds.
    SimProcess sim({"--silent"});
    // O_NONBLOCK lets the test open the pseudo-terminal without waiting. The exclusive,
    // non-blocking flock then holds it, and the tool must find the port busy.
    const int holder = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // If the lock cannot be taken, the test stops here rather than checking a port that nobody
    // holds.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Result busy = download(sim, {QStringLiteral("--json")});
    ::close(holder);
    EXPECT_EQ(busy.exitCode, 4);
    const QJsonObject json = busy.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("port-open-failed"));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("串口打开错误"));
    // "reason" gives the cause in English, beside the Chinese "message".
    EXPECT_TRUE(json[QStringLiteral("reason")].toString().contains(QLatin1String("is busy")))
        << json[QStringLiteral("reason")].toString();
    EXPECT_TRUE(FramesReceived(sim).empty());
}

// Run as a user without the right to the device, the error names the group
// that owns it. Needs root (to hand the device to a group and to drop to
// another user) and setpriv.
TEST_F(CliTest, APermissionErrorNamesTheGroupToJoin) {
    // getgrnam returns null when the system has no group named dialout, and the test is then
    // skipped.
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || dialout == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, the group dialout and setpriv";
    // setpriv runs the tool as uid and gid 65534 with no supplementary groups, so it cannot be in
    // dialout.
    const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral(DALMORA_CLI_PATH)};
    const auto runAsNobody = [&](const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/setpriv"), asNobody + args);
        EXPECT_TRUE(process.waitForFinished(10000));
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    };
    // The build folder may not be readable by that user. A failing --version then skips the test.
    if (runAsNobody({QStringLiteral("--version")}).first != 0)
        GTEST_SKIP() << "the build cannot be run by another user here";

    SimProcess sim({});
    const std::string device = sim.devicePath();
    // The device is handed to root and dialout with mode 0660, so uid 65534, in neither, has no
    // access.
    ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    const auto [exitCode, err] =
        runAsNobody({QStringLiteral("set"), QStringLiteral("screen"), QStringLiteral("on"),
                     QStringLiteral("--port"), QString::fromStdString(device)});
    EXPECT_EQ(exitCode, 4);
    EXPECT_TRUE(err.contains(QStringLiteral("串口打开错误"))) << err;
    EXPECT_TRUE(err.contains(
        QStringLiteral("Permission denied for %1.").arg(QString::fromStdString(device))))
        << err;
    EXPECT_TRUE(err.contains(QLatin1String("not in the group 'dialout'"))) << err;
    // The error names both the group and the usermod command that would add the user to it.
    EXPECT_TRUE(err.contains(QLatin1String("usermod -aG dialout"))) << err;
    EXPECT_TRUE(FramesReceived(sim).empty());
}

TEST_F(CliTest, DownloadReportsAProfileThatCannotBeRead) {
    // A directory named folder.ini sits beside the missing absent.ini. Both must give exit 1.
    QDir(root()).mkdir(QStringLiteral("folder.ini"));
    for (const char* name : {"absent.ini", "folder.ini"}) {
        const Result r =
            cli({QStringLiteral("download"), QStringLiteral("--port"), QStringLiteral("ttyS0"),
                 QStringLiteral("--profile"), QLatin1String(name)});
        EXPECT_EQ(r.exitCode, 1) << name;
        // The message shows the relative name resolved against root(), the tool's working folder.
        EXPECT_TRUE(r.err.contains(
            QStringLiteral("cannot read the profile %1/%2").arg(root(), QLatin1String(name))))
            << r.err;
    }
}

// ------------------------------------------------------------------------ set

TEST_F(CliTest, SetSendsOneFrameAndWaitsForTheConfirmation) {
    struct Case {
        QStringList args;
        std::string frame;
    };
    // Type 9 is the delay, 0A the screen and 0B the projector. "9分钟" with its unit reads as 09. 是
    // and "on" give 01, 否 and "off" give 00.
    const std::vector<Case> cases{
        {{"delay", "5"}, "7E 02 00 09 05"},       {{"delay", "9分钟"}, "7E 02 00 09 09"},
        {{"delay", "1"}, "7E 02 00 09 01"},       {{"screen", "on"}, "7E 02 00 0A 01"},
        {{"screen", "否"}, "7E 02 00 0A 00"},     {{"projector", "是"}, "7E 02 00 0B 01"},
        {{"projector", "off"}, "7E 02 00 0B 00"},
    };
    SimProcess sim({});
    // before counts the frames after each case, so each case must add exactly one.
    std::size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const Result r =
            cli(QStringList{QStringLiteral("set")} + c.args +
                QStringList{QStringLiteral("--port"), QString::fromStdString(sim.devicePath())});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, QStringLiteral("设置成功\n"));
        ASSERT_TRUE(sim.waitForOutput("<- " + c.frame));
        const auto frames = FramesReceived(sim);
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_EQ(frames.back(), c.frame);
        before = frames.size();
    }

    const Result r = cli({QStringLiteral("set"), QStringLiteral("screen"), QStringLiteral("off"),
                          QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
                          QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QJsonObject json = r.json();
    EXPECT_TRUE(json[QStringLiteral("ok")].toBool());
    EXPECT_EQ(json[QStringLiteral("setting")].toString(), QStringLiteral("screen"));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("设置成功"));
    // "caption" is the Chinese caption of the screen setting.
    EXPECT_EQ(json[QStringLiteral("caption")].toString(), QStringLiteral("电动幕联动"));
    // "sent" lists the one frame of this run, off as 00.
    EXPECT_EQ(json[QStringLiteral("sent")].toArray(), QJsonArray{QStringLiteral("7E 02 00 0A 00")});
}

TEST_F(CliTest, SetReportsAMissingConfirmation) {
    // The simulator answers every frame except the delay.
    SimProcess sim({"--no-answer", "delay"});
    const Result r =
        cli({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("3分钟"),
             QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
             QStringLiteral("--timeout"), QStringLiteral("0.5"), QStringLiteral("--json")});
    // Exit 5 is a missing confirmation. r.ms ≥ 500 shows the whole 0.5 s timeout was waited.
    EXPECT_EQ(r.exitCode, 5);
    const QString says =
        QStringLiteral("no confirmation of the shutdown delay (type 9) within 0.5 s");
    EXPECT_TRUE(r.err.contains(says)) << r.err;
    // The tool adds that nothing at all came from the controller.
    EXPECT_TRUE(r.err.contains(QLatin1String("Nothing at all came from the controller"))) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("no-confirmation"));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), says);
    EXPECT_GE(r.ms, 500);
    // The frame was still sent: 3分钟 gives 03.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 09 03"));
}

// ---------------------------------------------------------------- a whole room

const std::string MinutesGbk = "\xB7\xD6\xD6\xD3"; // 分钟
const std::string YesGbk = "\xCA\xC7";             // 是
const std::string NoGbk = "\xB7\xF1";              // 否

// A [Linkage] section as a profile holds it.
std::string LinkageSection(const std::string& delay, const std::string& screen,
                           const std::string& projector) {
    // The values go in as raw bytes, so a case can store GBK, a plain digit or a bad value.
    return "[Linkage]\r\nShutdownDelay=" + delay + "\r\nScreenLink=" + screen +
           "\r\nProjectorLink=" + projector + "\r\n";
}

// The room of these tests: the code set CodeSet{}, 5 minutes, screen on, projector off.
const std::string RoomLinkage = LinkageSection("5" + MinutesGbk, "on", NoGbk);
// 5 minutes gives 05, screen on gives 01, projector 否 gives 00.
const std::vector<std::string> RoomSettingFrames{"7E 02 00 09 05", "7E 02 00 0A 01",
                                                 "7E 02 00 0B 00"};

// a is taken by value, so the caller's vector stays as it was.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Used to compare std::string frame lists with the JSON's "sent" texts.
QStringList Frames(const std::vector<std::string>& frames) {
    QStringList list;
    for (const std::string& frame : frames)
        list.append(QString::fromStdString(frame));
    return list;
}

// Non-string items become empty strings.
QStringList Texts(const QJsonArray& array) {
    QStringList list;
    for (const QJsonValue& value : array)
        list.append(value.toString());
    return list;
}

// Puts room.ini in the test's working folder and wraps apply and profile with the options every
// case shares.
class ApplyTest : public CliTest {
protected:
    QString roomFile() const { return root() + QStringLiteral("/room.ini"); }
    void writeRoom(const std::string& linkage) {
        // Each room shares CodeSet{}, so its download sends DefaultSetFrames. Only the [Linkage]
        // part varies.
        WriteBytes(roomFile(), OptionSection(CodeSet{}) + linkage);
    }
    // `apply --port DEVICE --profile room.ini --timeout 0.5 [more]`.
    Result apply(const std::string& device, QStringList more = {}) {
        // An empty path means the simulator did not start.
        EXPECT_FALSE(device.empty());
        return cli(QStringList{QStringLiteral("apply"), QStringLiteral("--port"),
                               QString::fromStdString(device), QStringLiteral("--profile"),
                               QStringLiteral("room.ini"), QStringLiteral("--timeout"),
                               QStringLiteral("0.5")} +
                   more);
    }
    // Prefixes "profile" to the given arguments.
    Result profile(const QStringList& args) { return cli(QStringList{"profile"} + args); }
};

TEST_F(ApplyTest, SendsTheCodeSetThenEachSettingOnceTheOneBeforeIsConfirmed) {
    writeRoom(RoomLinkage);
    // A slow controller: a setting sent without waiting would arrive before
    // the answer to the one before.
    SimProcess sim({"--delay", "150"});
    // apply() runs with --timeout 0.5, well above the simulator's 150 ms delay.
    const Result r = apply(sim.devicePath());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.isEmpty()) << r.err;
    // Four lines, one for each step, each with its label, result and tries.
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected{
        QStringLiteral("download: 下传成功"), QStringLiteral("delay 5分钟: 设置成功"),
        QStringLiteral("screen 是: 设置成功"), QStringLiteral("projector 否: 设置成功")};
    ASSERT_EQ(lines.size(), expected.size()) << r.out;
    // Each line must end with its try count and time, as in " (1 try, 163 ms)".
    static const QRegularExpression tail(QStringLiteral(" \\(1 try, \\d+ ms\\)$"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(expected[i] + QStringLiteral(" ("))) << lines[i];
        EXPECT_TRUE(tail.match(lines[i]).hasMatch()) << lines[i];
    }
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 0B 00"));
    // The five download frames come first, then the three settings in order.
    EXPECT_EQ(FramesReceived(sim), Joined(DefaultSetFrames, RoomSettingFrames));
    // Each setting left only after the answer to the one before had gone out.
    const std::string out = sim.output();
    // Each pair is the simulator's reply to one step and the frame of the next step. The reply
    // must appear earlier in the log. "7E 01 00 08" answers the serial-parameter frame that ends
    // the download.
    const std::vector<std::pair<std::string, std::string>> order{
        {"-> reply 7E 01 00 08", "<- 7E 02 00 09 05"},
        {"-> reply 7E 01 00 09", "<- 7E 02 00 0A 01"},
        {"-> reply 7E 01 00 0A", "<- 7E 02 00 0B 00"}};
    for (const auto& [answer, next] : order) {
        ASSERT_NE(out.find(answer), std::string::npos) << answer;
        EXPECT_LT(out.find(answer), out.find(next)) << answer << " / " << next;
    }

    // The same simulator is used for a second run with --json.
    const Result j = apply(sim.devicePath(), {QStringLiteral("--json")});
    ASSERT_EQ(j.exitCode, 0) << j.err;
    const QJsonObject json = j.json();
    EXPECT_TRUE(json[QStringLiteral("ok")].toBool());
    EXPECT_EQ(json[QStringLiteral("command")].toString(), QStringLiteral("apply"));
    const QJsonArray steps = json[QStringLiteral("steps")].toArray();
    ASSERT_EQ(steps.size(), 4);
    const QStringList names{"download", "delay", "screen", "projector"};
    const std::vector<QStringList> sent{
        Frames(DefaultSetFrames), {"7E 02 00 09 05"}, {"7E 02 00 0A 01"}, {"7E 02 00 0B 00"}};
    qint64 total = 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QJsonObject step = steps[i].toObject();
        EXPECT_EQ(step[QStringLiteral("name")].toString(), names[i]);
        EXPECT_TRUE(step[QStringLiteral("confirmed")].toBool()) << names[i];
        EXPECT_EQ(step[QStringLiteral("tries")].toInt(), 1) << names[i];
        EXPECT_EQ(Texts(step[QStringLiteral("sent")].toArray()), sent[std::size_t(i)]);
        // The answer comes 150 ms after its frame.
        EXPECT_GE(step[QStringLiteral("ms")].toInteger(), 150) << names[i];
        total += step[QStringLiteral("ms")].toInteger();
    }
    // Four pauses of 250 ms and more stand in the download.
    EXPECT_GE(steps[0].toObject()[QStringLiteral("ms")].toInteger(), 1000);
    // The steps' times add up to no more than the whole run.
    EXPECT_LE(total, j.ms);
    // "linkage" gives the profile's values as read, with ScreenLink kept as written.
    EXPECT_EQ(json[QStringLiteral("linkage")].toObject()[QStringLiteral("ScreenLink")].toString(),
              QStringLiteral("on"));
}

struct ApplyFaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    std::string linkage;
    int exitCode;
    const char* error;
    // "FILE" in these texts is replaced by the room file's path before comparing.
    const char* says; // the first line on standard error, after "dalmora-cli: "
    // The number of frames the simulator must have received.
    std::size_t framesSent;
    // The index into "steps" that failed, counted from 0 while the message counts from 1.
    int failedStep; // -1: refused before anything was sent
};

void PrintTo(const ApplyFaultCase& c, std::ostream* os) {
    *os << c.name;
}

// A parameterized suite over ApplyFaultCase with ApplyTest's room file.
class ApplyFault : public ApplyTest, public ::testing::WithParamInterface<ApplyFaultCase> {};

TEST_P(ApplyFault, StopsAtTheFailingStepWithItsExitCode) {
    const ApplyFaultCase& c = GetParam();
    writeRoom(c.linkage);
    SimProcess sim(c.simArgs);
    const Result r = apply(sim.devicePath(), {QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // The path of room.ini goes in where the case text has FILE.
    const QString says = QString::fromUtf8(c.says).replace(QStringLiteral("FILE"), roomFile());
    // The first line of standard error must be exactly the prefix, the message and a newline.
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("dalmora-cli: ") + says + u'\n')) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), says);

    QThread::msleep(300); // anything the tool sent has reached the simulator
    EXPECT_EQ(FramesReceived(sim).size(), c.framesSent);
    const QJsonArray steps = json[QStringLiteral("steps")].toArray();
    // A profile refused before anything was sent has no steps, and the text says that nothing was
    // sent.
    if (c.failedStep < 0) {
        EXPECT_TRUE(steps.isEmpty());
        EXPECT_TRUE(r.err.contains(QStringLiteral("Nothing was sent."))) << r.err;
        return;
    }
    // All four steps are listed even when the run stops early.
    ASSERT_EQ(steps.size(), 4);
    // "failedStep" names the same step the index points at.
    EXPECT_EQ(json[QStringLiteral("failedStep")].toObject()[QStringLiteral("name")].toString(),
              steps[c.failedStep].toObject()[QStringLiteral("name")].toString());
    for (int i = 0; i < steps.size(); ++i) {
        const QJsonObject step = steps[i].toObject();
        SCOPED_TRACE(step[QStringLiteral("name")].toString().toStdString());
        // Only the steps before the failed one are confirmed.
        EXPECT_EQ(step[QStringLiteral("confirmed")].toBool(), i < c.failedStep);
        // The steps after the failing one are not sent at all.
        EXPECT_EQ(step[QStringLiteral("tries")].toInt(), i <= c.failedStep ? 1 : 0);
        // Only the steps after the failed one have empty "sent" lists.
        EXPECT_EQ(step[QStringLiteral("sent")].toArray().isEmpty(), i > c.failedStep);
    }
}

// A missing screen answer stops after 5 + 1 + 1 = 7 frames, and a missing projector answer after
// 8. A download failure still sends all 5 frames. Bad [Linkage] values send nothing and exit 3.
INSTANTIATE_TEST_SUITE_P(
    Simulator, ApplyFault,
    ::testing::Values(
        ApplyFaultCase{"NoConfirmationOfTheSecondSetting",
                       {"--no-answer", "screen"},
                       RoomLinkage,
                       5,
                       "no-confirmation",
                       "step 3 of 4, screen 是: no confirmation of the screen linkage (type 10) "
                       "within 0.5 s",
                       7,
                       2},
        ApplyFaultCase{"NoConfirmationOfTheLastSetting",
                       {"--no-answer", "projector"},
                       RoomLinkage,
                       5,
                       "no-confirmation",
                       "step 4 of 4, projector 否: no confirmation of the projector linkage "
                       "(type 11) within 0.5 s",
                       8,
                       3},
        ApplyFaultCase{"NoAcknowledgementInTheDownload",
                       {"--no-answer", "video"},
                       RoomLinkage,
                       5,
                       "no-acknowledgement",
                       "step 1 of 4, download: no acknowledgement of the Video code (type 7) "
                       "within 0.5 s",
                       5,
                       0},
        ApplyFaultCase{"DownloadOutOfOrder",
                       {"--reorder"},
                       RoomLinkage,
                       6,
                       "out-of-order",
                       "step 1 of 4, download: the acknowledgement of the Video code (type 7) "
                       "came out of order, before that of the Close code (type 4)",
                       5,
                       0},
        ApplyFaultCase{"ScreenLinkNeitherYesNorNo",
                       {},
                       LinkageSection("5", "maybe", "off"),
                       3,
                       "bad-linkage-value",
                       "ScreenLink='maybe' in [Linkage] of FILE is neither 是 nor 否 (on or off).",
                       0,
                       -1},
        ApplyFaultCase{"DelayOutOfRange",
                       {},
                       LinkageSection("10" + MinutesGbk, YesGbk, NoGbk),
                       3,
                       "bad-linkage-value",
                       "ShutdownDelay='10分钟' in [Linkage] of FILE is not a shutdown delay: "
                       "1分钟 to 9分钟, or 1 to 9.",
                       0,
                       -1}),
    [](const ::testing::TestParamInfo<ApplyFaultCase>& info) {
        return std::string(info.param.name);
    });

// A missing section, or a missing key, is not an error. The code set and any keys present are
// still sent, and a note names what was left out.
TEST_F(ApplyTest, AProfileWithoutTheSectionAppliesTheCodeSetAloneAndSaysSo) {
    struct Case {
        const char* what;
        std::string linkage;
        std::vector<std::string> settingFrames;
        QString note;
    };
    const std::vector<Case> cases{
        {"no section",
         "",
         {},
         QStringLiteral("%1 has no [Linkage] section: the code set alone was applied.")},
        {"one key",
         "[Linkage]\r\nScreenLink=" + YesGbk + "\r\n",
         {"7E 02 00 0A 01"},
         QStringLiteral("%1 has no ShutdownDelay in [Linkage]: the shutdown delay is not sent.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites room.ini and gets a fresh simulator, so the frame counts start at
        // zero.
        writeRoom(c.linkage);
        SimProcess sim({});
        const Result r = apply(sim.devicePath(), {});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("download: 下传成功 (1 try, "))) << r.out;
        // The note names the profile by its full path.
        EXPECT_TRUE(r.out.contains(c.note.arg(roomFile()) + u'\n')) << r.out;
        // The pause lets the frames of the last step reach the simulator's log.
        QThread::msleep(200);
        EXPECT_EQ(FramesReceived(sim), Joined(DefaultSetFrames, c.settingFrames));
    }
    // room.ini still holds the second case's profile, with only ScreenLink.
    SimProcess sim({});
    const Result j = apply(sim.devicePath(), {QStringLiteral("--json")});
    // The last case's profile: one step per key present.
    EXPECT_EQ(j.json()[QStringLiteral("steps")].toArray().size(), 2);
    // The missing ShutdownDelay appears in "linkage" as null.
    EXPECT_TRUE(
        j.json()[QStringLiteral("linkage")].toObject()[QStringLiteral("ShutdownDelay")].isNull());
}

TEST_F(ApplyTest, NeedsAProfileThatIsThere) {
    SimProcess sim({});
    const Result none = cli({QStringLiteral("apply"), QStringLiteral("--port"),
                             QString::fromStdString(sim.devicePath())});
    // Without --profile, apply is a usage error and exits 2.
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.err.contains(QStringLiteral("'apply' needs the profile"))) << none.err;
    // room.ini is not written yet, so this is an unreadable profile and exits 1.
    const Result missing = apply(sim.devicePath());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("no such file"))) << missing.err;
    writeRoom(RoomLinkage);
    // With the profile in place, a missing port exits 4.
    const Result noPort = apply(root().toStdString() + "/no-such-port");
    EXPECT_EQ(noPort.exitCode, 4) << noPort.err;
    // None of the three runs sent anything to the simulator.
    EXPECT_TRUE(FramesReceived(sim).empty());
}

// ------------------------------------------------------------------ retries

struct RetryCase {
    const char* name;
    std::vector<std::string> simArgs;
    // These end with the command's own --retries, if any.
    QStringList args; // after the command's own, before --json
    int exitCode;
    // One entry for set and download, four for apply.
    std::vector<int> tries; // of each step
    std::size_t framesSent;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class Retry : public ApplyTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retry, SendsAStepAgainWhenItsAnswerDoesNotCome) {
    const RetryCase& c = GetParam();
    writeRoom(RoomLinkage);
    const bool isApply = c.args.front() == QLatin1String("apply");
    QStringList args = c.args;
    // download and apply read room.ini. set takes no --profile, which would be a usage error.
    if (c.args.front() != QLatin1String("set"))
        args += QStringList{QStringLiteral("--profile"), QStringLiteral("room.ini")};
    // The wording of a try count: "1 try", "2 tries".
    const auto tries = [](int n) {
        return n == 1 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(n);
    };
    // For set and download this is the only step's count.
    const int last = c.tries.back();

    // Each run has a simulator of its own: the first frames it leaves
    // unanswered are counted from its start.
    {
        SimProcess sim(c.simArgs);
        const Result r = cli(
            args + QStringList{QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
                               QStringLiteral("--timeout"), QStringLiteral("0.5")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // The pause lets any frame still in flight reach the simulator before counting.
        QThread::msleep(300);
        EXPECT_EQ(FramesReceived(sim).size(), c.framesSent);
        // The report says how many tries each step took.
        if (isApply) {
            const QStringList labels{
                QStringLiteral("download: 下传成功"), QStringLiteral("delay 5分钟: 设置成功"),
                QStringLiteral("screen 是: 设置成功"), QStringLiteral("projector 否: 设置成功")};
            for (std::size_t i = 0; i < c.tries.size(); ++i)
                EXPECT_TRUE(r.out.contains(labels[qsizetype(i)] + QStringLiteral(" (") +
                                           tries(c.tries[i]) + QStringLiteral(", ")))
                    << r.out;
        } else if (c.exitCode == 0) {
            // A successful set or download ends its text with the try count on a line of its own.
            EXPECT_TRUE(r.out.endsWith(QStringLiteral("\n(%1)\n").arg(tries(last)))) << r.out;
        } else if (last > 1) {
            // A failure after more than one try says that each try timed out.
            EXPECT_TRUE(
                r.err.contains(QStringLiteral("within 0.5 s (on each of %1 tries)\n").arg(last)))
                << r.err;
        } else {
            EXPECT_TRUE(r.err.contains(QStringLiteral("within 0.5 s\n"))) << r.err;
        }
    }
    // A new simulator, so its "silent first" counting starts over.
    SimProcess sim(c.simArgs);
    const Result j =
        cli(args + QStringList{QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
                               QStringLiteral("--timeout"), QStringLiteral("0.5"),
                               QStringLiteral("--json")});
    EXPECT_EQ(j.exitCode, c.exitCode) << j.err;
    const QJsonObject json = j.json();
    if (isApply) {
        const QJsonArray steps = json[QStringLiteral("steps")].toArray();
        ASSERT_EQ(steps.size(), static_cast<qsizetype>(c.tries.size()));
        for (std::size_t i = 0; i < c.tries.size(); ++i)
            EXPECT_EQ(steps[qsizetype(i)].toObject()[QStringLiteral("tries")].toInt(), c.tries[i])
                << i;
    } else {
        // For set and download the JSON gives one "tries" count and every frame of every try.
        EXPECT_EQ(json[QStringLiteral("tries")].toInt(), last);
        // Every try's frames are reported.
        EXPECT_EQ(json[QStringLiteral("sent")].toArray().size(),
                  static_cast<qsizetype>(c.framesSent));
    }
}

// "delay:1" leaves the first delay frame unanswered and "delay:2" the first two. With one retry,
// set sends 2 frames. Download resends all five frames: 5 × 2 = 10. apply resends only the screen
// step: 5 + 1 + 2 + 1 = 9.
INSTANTIATE_TEST_SUITE_P(Simulator, Retry,
                         ::testing::Values(RetryCase{"SetSucceedsOnTheSecondTry",
                                                     {"--silent-first", "delay:1"},
                                                     {"set", "delay", "5", "--retries", "1"},
                                                     0,
                                                     {2},
                                                     2},
                                           RetryCase{"SetGivesUpAfterItsRetries",
                                                     {"--silent-first", "delay:2"},
                                                     {"set", "delay", "5", "--retries", "1"},
                                                     5,
                                                     {2},
                                                     2},
                                           RetryCase{"SetWithoutRetriesTriesOnce",
                                                     {"--silent-first", "delay:1"},
                                                     {"set", "delay", "5"},
                                                     5,
                                                     {1},
                                                     1},
                                           RetryCase{"DownloadAgainFromItsFirstFrame",
                                                     {"--silent-first", "params:1"},
                                                     {"download", "--retries", "3"},
                                                     0,
                                                     {2},
                                                     10},
                                           RetryCase{"ApplyRetriesOnlyTheStepThatNeedsIt",
                                                     {"--silent-first", "screen:1"},
                                                     {"apply", "--retries", "1"},
                                                     0,
                                                     {1, 1, 2, 1},
                                                     9}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                             return std::string(info.param.name);
                         });

// A controller played by the test on a pseudo-terminal, for answers at chosen
// moments; the tool runs with --trace, so the test sees when a try timed out.
class ControllerLine : public ApplyTest {
protected:
    // Reads the tool's standard error until `text` shows; false after 10 s.
    static bool waitForTrace(QProcess& process, QByteArray& err, const char* text) {
        // The clock bounds the whole wait at 10 s whatever arrives.
        QElapsedTimer clock;
        clock.start();
        // Reads in 20 ms polls and adds the new bytes to err. The caller keeps err, since finish()
        // later reads only what is left.
        while (!err.contains(text) && clock.elapsed() < 10000) {
            process.waitForReadyRead(20);
            err += process.readAllStandardError();
        }
        return err.contains(text);
    }
};

// An answer to the try that timed out, coming while the tool is about to try
// again, is thrown away: it does not confirm the next try.
TEST_F(ControllerLine, ALateAnswerToTheFirstTryDoesNotConfirmTheSecond) {
    struct Case {
        QStringList args;
        std::size_t frameBytes;  // of one try
        std::string lateAnswers; // to the first try
        const char* says;
    };
    // The set frame is 5 bytes and its late answer is one 4-byte reply. The download's five frames
    // are 28 bytes and its late answers five replies, 20 bytes.
    const std::vector<Case> cases{
        {{"set", "delay", "5"},
         5,
         "7E 01 00 09",
         "no confirmation of the shutdown delay (type 9) within 0.5 s (on each of 2 tries)"},
        {{"download"},
         6 + 4 + 6 + 6 + 6,
         "7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08",
         "no acknowledgement of the Open code (type 5) within 0.5 s (on each of 2 tries)"},
    };
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front().toStdString());
        // The test holds one end of the pseudo-terminal and plays the controller. The tool opens
        // line.path().
        PtyPair line;
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        // --retries 1 gives two tries. --trace shows on standard error when a try gave up.
        start(process,
              c.args + QStringList{QStringLiteral("--port"), QString::fromStdString(line.path()),
                                   QStringLiteral("--timeout"), QStringLiteral("0.5"),
                                   QStringLiteral("--retries"), QStringLiteral("1"),
                                   QStringLiteral("--trace")});
        QByteArray err;
        // ": send again" means the first try has timed out, so the answers sent next are late.
        ASSERT_TRUE(waitForTrace(process, err, ": send again")) << err.toStdString();
        // The first try has timed out: now its answers come, late.
        ASSERT_TRUE(line.Send(Bytes(c.lateAnswers)));
        // The second try goes out after them and is not answered.
        ASSERT_TRUE(waitForTrace(process, err, "sending again")) << err.toStdString();
        // finish() reads only the standard error left unread, so the part read before is put in
        // front.
        Result r = finish(process, clock);
        r.err = QString::fromUtf8(err) + r.err;
        EXPECT_EQ(r.exitCode, 5) << r.err;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err;
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
        // The count of bytes thrown away is that of the late answers: 4 for set, 20 for download.
        EXPECT_TRUE(r.err.contains(QStringLiteral("   %1 byte(s) that came after the timeout "
                                                  "thrown away; sending again")
                                       .arg(Bytes(c.lateAnswers).size())))
            << r.err;
        // Both tries reached the line in full: 10 bytes for set, 56 for download.
        EXPECT_EQ(line.Drain().size(), 2 * c.frameBytes);
    }
}

// Three bytes of an answer to the first try must not join the bytes of the
// second try's answers: each try starts on a clean reply boundary.
TEST_F(ControllerLine, AnUnfinishedAnswerOfTheFirstTryIsForgottenBeforeTheSecond) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    PtyPair line;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    start(process,
          {QStringLiteral("download"), QStringLiteral("--port"),
           QString::fromStdString(line.path()), QStringLiteral("--timeout"), QStringLiteral("0.5"),
           QStringLiteral("--retries"), QStringLiteral("1"), QStringLiteral("--json")});
    // 6 + 4 + 6 + 6 + 6 = 28 bytes for the five frames of one try.
    const std::size_t tryBytes = 6 + 4 + 6 + 6 + 6;
    const auto firstTry = line.Receive(tryBytes, std::chrono::seconds(5));
    ASSERT_EQ(firstTry.size(), tryBytes);
    // 19 bytes: four whole replies and the first three bytes of the fifth, without its type byte.
    ASSERT_TRUE(line.Send(Bytes("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00")));
    const auto secondTry = line.Receive(tryBytes, std::chrono::seconds(5));
    ASSERT_EQ(secondTry.size(), tryBytes);
    // The second try resends the same frames.
    EXPECT_EQ(secondTry, firstTry);
    // Five whole replies. If the three leftover bytes were joined to them, the replies would be
    // misread.
    ASSERT_TRUE(line.Send(Bytes("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08")));
    const Result r = finish(process, clock);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QJsonObject json = r.json();
    // The download succeeds on its second try.
    EXPECT_EQ(json[QStringLiteral("tries")].toInt(), 2);
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("下传成功"));
}

// ------------------------------------------------------------------ profiles

TEST_F(ApplyTest, ProfileInitWritesEveryKeyWithItsDefaultAndAComment) {
    const Result r = profile({QStringLiteral("init"), QStringLiteral("room.ini")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("wrote ") + roomFile())) << r.out;
    const std::string bytes = ReadBytes(roomFile());
    // CRLF lines only, GBK texts.
    std::size_t lf = 0;
    // Every LF must follow a CR, so no line has a bare LF.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') {
            ++lf;
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "line end at " << i;
        }
    // The last line ends with CRLF too.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // Each key with its default, in file order, with the texts in GBK.
    const std::string expectedLines[] = {"[Option]\r\n",
                                         "Open=0\r\n",
                                         "Close=0\r\n",
                                         "Video=0\r\n",
                                         "Rgb=0\r\n",
                                         "BaudRate=9600\r\n",
                                         "Parity=0\r\n",
                                         "[Linkage]\r\n",
                                         "ShutdownDelay=2" + MinutesGbk + "\r\n",
                                         "ScreenLink=" + NoGbk + "\r\n",
                                         "ProjectorLink=" + NoGbk + "\r\n"};
    std::size_t at = 0;
    for (const std::string& expected : expectedLines) {
        // Each search starts after the previous match, which enforces the order as well as the
        // presence.
        const std::size_t found = bytes.find(expected, at);
        ASSERT_NE(found, std::string::npos) << expected;
        at = found + expected.size();
        if (expected[0] != '[') { // a comment line stands above each key
            // found is the start of the key line, and the CRLF ending the line above sits at found
            // - 2. Searching back from found - 3 finds the CRLF before that line, so + 2 points to
            // the first byte of the line above the key.
            EXPECT_EQ(bytes[bytes.rfind("\r\n", found - 3) + 2], ';') << expected;
        }
    }
    // 21 lines: the nine key lines and a comment above each, 18 in all, plus three more, which
    // include the two section headers.
    EXPECT_EQ(lf, 1u + 2u + 2u * 9u);

    // The window reads the file as its own: the code set with its defaults.
    const Result show =
        profile({QStringLiteral("show"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    // show --json gives each key as an object with "value" and "stored".
    const QJsonObject option =
        show.json()[QStringLiteral("sections")].toObject()[QStringLiteral("Option")].toObject();
    // The stored digit 0 reads as the parity text 无校验.
    EXPECT_EQ(option[QStringLiteral("Parity")].toObject()[QStringLiteral("value")].toString(),
              QStringLiteral("无校验"));
    EXPECT_TRUE(option[QStringLiteral("Parity")].toObject()[QStringLiteral("stored")].toBool());

    // An existing file only with --force.
    WriteBytes(roomFile(), "[Option]\r\nOpen=7E\r\n");
    // init refuses an existing file with exit 1 and leaves its bytes as they were.
    const Result again = profile({QStringLiteral("init"), QStringLiteral("room.ini")});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("exists already; --force replaces it")))
        << again.err;
    EXPECT_EQ(ReadBytes(roomFile()), "[Option]\r\nOpen=7E\r\n");
    const Result forced =
        profile({QStringLiteral("init"), QStringLiteral("room.ini"), QStringLiteral("--force")});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // A forced init writes exactly the same bytes as the first init.
    EXPECT_EQ(ReadBytes(roomFile()), bytes);
}

TEST_F(ApplyTest, ProfileRoundTripFromInitToApply) {
    ASSERT_EQ(profile({QStringLiteral("init"), QStringLiteral("room.ini")}).exitCode, 0);
    // The defaults of the four codes are no codes: show names each.
    const Result bad = profile({QStringLiteral("show"), QStringLiteral("room.ini")});
    // The four codes default to "0", which is not valid code text, so show exits 3.
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_TRUE(bad.err.startsWith(
        QStringLiteral("dalmora-cli: 4 value(s) of %1 are not valid\n").arg(roomFile())))
        << bad.err;
    for (const char* key : {"Open", "Close", "Video", "Rgb"})
        EXPECT_TRUE(bad.err.contains(
            QStringLiteral("%1='0' in [Option] is not valid code text.").arg(QLatin1String(key))))
            << key << bad.err;
    // The text form marks the value INVALID.
    EXPECT_TRUE(bad.out.contains(QStringLiteral("  Open=0   INVALID\n"))) << bad.out;

    struct Change {
        const char* key;
        const char* value;
        std::string before; // the line as it stood
        std::string after;  // the line as it is to stand
    };
    // Keys may carry a section and ignore case: "option.close", "Option.Rgb" and
    // "Linkage.ScreenLink" work, and bare keys work too. 是 arrives as UTF-8 and is stored as GBK.
    // "5" is stored without a unit.
    const std::vector<Change> changes{
        {"Open", "7E 01", "Open=0\r\n", "Open=7E 01\r\n"},
        {"option.close", "", "Close=0\r\n", "Close=\r\n"},
        {"Video", "A 0B", "Video=0\r\n", "Video=A 0B\r\n"},
        {"Option.Rgb", "12 34", "Rgb=0\r\n", "Rgb=12 34\r\n"},
        {"ShutdownDelay", "5", "ShutdownDelay=2" + MinutesGbk + "\r\n", "ShutdownDelay=5\r\n"},
        {"Linkage.ScreenLink", "是", "ScreenLink=" + NoGbk + "\r\n",
         "ScreenLink=" + YesGbk + "\r\n"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.key);
        // The expected bytes come from the file as it now stands, so the changes build on each
        // other.
        std::string expected = ReadBytes(roomFile());
        const std::size_t at = expected.find(c.before);
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, c.before.size(), c.after);
        const Result set = profile({QStringLiteral("set"), QStringLiteral("room.ini"),
                                    QLatin1String(c.key), QString::fromUtf8(c.value)});
        EXPECT_EQ(set.exitCode, 0) << set.err;
        // The one line changes, every other byte stays.
        EXPECT_EQ(ReadBytes(roomFile()), expected);
    }
    const Result good =
        profile({QStringLiteral("show"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    // After the six changes, show finds no problems.
    EXPECT_TRUE(good.json()[QStringLiteral("problems")].toArray().isEmpty());

    // The profile made here is a room: the same frames as the window's file.
    SimProcess sim({});
    const Result r = apply(sim.devicePath());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    QThread::msleep(200);
    // The room built through profile set sends the same frames as RoomLinkage.
    EXPECT_EQ(FramesReceived(sim),
              Joined(DefaultSetFrames, {"7E 02 00 09 05", "7E 02 00 0A 01", "7E 02 00 0B 00"}));
}

TEST_F(ApplyTest, ProfileSetRefusesABadValueAndLeavesTheFileAsItWas) {
    struct Case {
        const char* key;
        const char* value;
        int exitCode;
        const char* says;
    };
    // Bad values exit 3. Unknown keys exit 2, including Open under Linkage, since Open belongs to
    // [Option].
    const std::vector<Case> cases{
        {"Open", "7E 0", 3, "Open='7E 0' is not valid code text."},
        {"Option.Close", "GG", 3, "Close='GG' is not valid code text."},
        {"Video", "7E 0X", 3, "Video='7E 0X' is not valid code text."},
        {"BaudRate", "9601", 3,
         "BaudRate='9601' is none of the baud list: 4800, 9600, 19200, 38400, 57600, 76800, "
         "115200."},
        {"Parity", "3", 3,
         "Parity='3' is none of the parity list: 无校验, 奇校验, 偶校验, 0, 1, 2."},
        {"ShutdownDelay", "0", 3, "ShutdownDelay='0' is not a shutdown delay"},
        {"ShutdownDelay", "10分钟", 3, "ShutdownDelay='10分钟' is not a shutdown delay"},
        {"Linkage.ScreenLink", "yes", 3, "ScreenLink='yes' is neither 是 nor 否 (on or off)."},
        {"ProjectorLink", "", 3, "ProjectorLink='' is neither 是 nor 否"},
        {"Port", "COM1", 2, "'Port' is no key of a profile"},
        {"Linkage.Open", "7E", 2, "'Linkage.Open' is no key of a profile"},
    };
    ASSERT_EQ(profile({QStringLiteral("init"), QStringLiteral("room.ini")}).exitCode, 0);
    // The bytes after init, which every refused set must leave alone.
    const std::string before = ReadBytes(roomFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const Result r =
            profile({QStringLiteral("set"), QStringLiteral("room.ini"), QLatin1String(c.key),
                     QString::fromUtf8(c.value), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err;
        EXPECT_FALSE(r.json()[QStringLiteral("ok")].toBool());
        // A refused set leaves the file unchanged byte for byte.
        EXPECT_EQ(ReadBytes(roomFile()), before);
    }
    // A missing profile is not created by set and exits 1.
    const Result missing = profile({QStringLiteral("set"), QStringLiteral("other.ini"),
                                    QStringLiteral("Open"), QStringLiteral("7E")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/other.ini")));
}

TEST_F(ApplyTest, ProfileShowNamesEachBadValueOfAHandWrittenFile) {
    // As another editor may leave it: UTF-8, LF lines, a parity digit, a key missing.
    WriteBytes(roomFile(), "[Option]\nOpen=7E 01\nClose=\nVideo=A 0B\nRgb=12 34 5\n"
                           "BaudRate=14400\nParity=1\n[Linkage]\nShutdownDelay=12\n"
                           "ScreenLink=是\n");
    // LF lines and UTF-8 values are still read: the 是 of ScreenLink raises no problem.
    const Result r =
        profile({QStringLiteral("show"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 3);
    const QJsonArray problems = r.json()[QStringLiteral("problems")].toArray();
    QStringList keys;
    for (const QJsonValue& p : problems)
        keys.append(p.toObject()[QStringLiteral("key")].toString() + u'=' +
                    p.toObject()[QStringLiteral("value")].toString());
    // The problems follow the file's order, each key with its section: "12 34 5" has a lone digit,
    // 14400 is not in the baud list, and 12 is not 1 to 9.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Option.Rgb=12 34 5"),
                                 QStringLiteral("Option.BaudRate=14400"),
                                 QStringLiteral("Linkage.ShutdownDelay=12")}));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Rgb='12 34 5' in [Option] is not valid code text.")))
        << r.err;
    const QJsonObject sections = r.json()[QStringLiteral("sections")].toObject();
    // A parity digit reads as its text, as the window shows it.
    EXPECT_EQ(sections[QStringLiteral("Option")]
                  .toObject()[QStringLiteral("Parity")]
                  .toObject()[QStringLiteral("value")]
                  .toString(),
              QStringLiteral("奇校验"));
    // The missing ProjectorLink shows as null.
    EXPECT_TRUE(sections[QStringLiteral("Linkage")]
                    .toObject()[QStringLiteral("ProjectorLink")]
                    .toObject()[QStringLiteral("value")]
                    .isNull());

    const Result text = profile({QStringLiteral("show"), QStringLiteral("room.ini")});
    // In text, a key that is not set is shown as not sent by apply.
    EXPECT_TRUE(
        text.out.contains(QStringLiteral("  ProjectorLink: not set; apply does not send it\n")))
        << text.out;
    EXPECT_TRUE(text.out.contains(QStringLiteral("  Parity=奇校验\n"))) << text.out;
}

// ------------------------------------------------------------------- --quiet

TEST_F(ApplyTest, QuietLeavesOnlyErrorsAndTheJson) {
    writeRoom(RoomLinkage);
    SimProcess sim({});
    const QString port = QString::fromStdString(sim.devicePath());
    const QStringList q{QStringLiteral("--quiet")};
    // Each command line succeeds both with and without --quiet.
    const std::vector<QStringList> quietSuccess{
        {"check", "7E 01"},
        {"set", "screen", "on", "--port", port},
        {"download", "--port", port, "--profile", "room.ini"},
        {"apply", "--port", port, "--profile", "room.ini"},
        {"profile", "show", "room.ini"},
        {"profile", "set", "room.ini", "Open", "7E 01"},
        {"profile", "init", "new.ini"},
    };
    for (const QStringList& args : quietSuccess) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        // mid(0) keeps --force and mid(1) drops it, so only init gets --force. new.ini is written
        // three times, and only the first run could succeed without --force.
        const Result loud = cli(args + QStringList{QStringLiteral("--force")}.mid(
                                           args.contains(QStringLiteral("init")) ? 0 : 1));
        EXPECT_EQ(loud.exitCode, 0) << loud.err;
        EXPECT_FALSE(loud.out.isEmpty());
        // --quiet leaves both streams empty on success.
        const Result r = cli(args + q +
                             QStringList{QStringLiteral("--force")}.mid(
                                 args.contains(QStringLiteral("init")) ? 0 : 1));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
        EXPECT_TRUE(r.err.isEmpty()) << r.err;
        // --json still prints its object under --quiet.
        const Result j = cli(args + q + QStringList{QStringLiteral("--json")} +
                             QStringList{QStringLiteral("--force")}.mid(
                                 args.contains(QStringLiteral("init")) ? 0 : 1));
        EXPECT_EQ(j.exitCode, 0) << j.err;
        EXPECT_TRUE(j.json()[QStringLiteral("ok")].toBool());
        EXPECT_TRUE(j.err.isEmpty()) << j.err;
    }

    // Errors still show, and nothing else: no steps done before the failure.
    SimProcess silent({"--no-answer", "projector"});
    // Even quiet, the failure shows, with no lines for the three steps confirmed before it.
    const Result failed = apply(silent.devicePath(), q);
    EXPECT_EQ(failed.exitCode, 5);
    EXPECT_TRUE(failed.out.isEmpty()) << failed.out;
    EXPECT_TRUE(failed.err.startsWith(QStringLiteral("dalmora-cli: step 4 of 4, projector 否: "
                                                     "no confirmation")))
        << failed.err;
    const Result loudFailed = apply(silent.devicePath());
    // Without --quiet, the delay and screen successes are printed before the projector fails.
    EXPECT_EQ(loudFailed.out.count(QStringLiteral("设置成功")), 2) << loudFailed.out;
    const Result badCode =
        cli({QStringLiteral("check"), QStringLiteral("7E 0"), QStringLiteral("--quiet")});
    EXPECT_EQ(badCode.exitCode, 3);
    EXPECT_TRUE(badCode.out.isEmpty());
    // A bad code under --quiet still exits 3 with its explanation.
    EXPECT_TRUE(badCode.err.contains(QStringLiteral("is not valid code text"))) << badCode.err;
}

// "for room ...; do dalmora-cli apply ... || break; done": a room that fails
// ends the loop, and so does Ctrl+C, which reaches the shell and the tool.
TEST_F(ApplyTest, ARoomLoopStopsOnAFailureAndOnCtrlC) {
    writeRoom(RoomLinkage);
    struct Case {
        const char* what;
        std::vector<std::string> simArgs;
        bool interrupt;
    };
    // A failing room exits non-zero and `|| break` ends the loop. Ctrl+C must end the shell as
    // well.
    for (const Case& c : {Case{"a failing room", {"--no-answer", "delay"}, false},
                          Case{"Ctrl+C", {"--silent"}, true}}) {
        SCOPED_TRACE(c.what);
        SimProcess sim(c.simArgs);
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        env.insert(QStringLiteral("CLI"), QStringLiteral(DALMORA_CLI_PATH));
        env.insert(QStringLiteral("PORT"), QString::fromStdString(sim.devicePath()));
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(root());
        // Merged channels put the tool's standard error and the shell's echo lines in one stream.
        shell.setProcessChannelMode(QProcess::MergedChannels);
        // setsid makes bash lead its own process group, so a negative PID reaches bash and the
        // tool together.
        shell.start(QStringLiteral("setsid"),
                    {QStringLiteral("bash"), QStringLiteral("-c"),
                     QStringLiteral("for room in a b c; do echo \"room $room\"; "
                                    "\"$CLI\" apply --port \"$PORT\" --profile room.ini "
                                    "--timeout 1 || break; done; echo 'loop ended'")});
        ASSERT_TRUE(shell.waitForStarted(5000));
        if (c.interrupt) {
            // The tool has sent its last download frame and is waiting for answers the silent
            // simulator never gives.
            ASSERT_TRUE(sim.waitForOutput("<- 7E 03 00 08"));
            // A negative PID sends SIGINT to every process of the group, as a terminal's Ctrl+C
            // does.
            ASSERT_EQ(::kill(-static_cast<pid_t>(shell.processId()), SIGINT), 0);
        }
        ASSERT_TRUE(shell.waitForFinished(10000));
        const QString out = QString::fromUtf8(shell.readAll());
        EXPECT_TRUE(out.contains(QLatin1String("room a"))) << out;
        EXPECT_FALSE(out.contains(QLatin1String("room b"))) << out;
        if (c.interrupt) {
            // bash ends by the signal too: nothing after the loop runs.
            EXPECT_EQ(shell.exitStatus(), QProcess::CrashExit) << out;
            EXPECT_FALSE(out.contains(QLatin1String("loop ended"))) << out;
            EXPECT_TRUE(out.contains(QLatin1String("interrupted by SIGINT"))) << out;
        } else {
            // The failing case stops at the delay, step 2, and the loop's tail still runs.
            EXPECT_TRUE(out.contains(QLatin1String("step 2 of 4"))) << out;
            EXPECT_TRUE(out.contains(QLatin1String("loop ended"))) << out;
        }
        // The pause lets any frame still in flight reach the simulator.
        QThread::msleep(200);
        // One room's frames only: the download, and the delay after a failure.
        EXPECT_EQ(FramesReceived(sim).size(), c.interrupt ? 5u : 6u);
    }
}

// --------------------------------------------------------- trace and signals

TEST_F(CliTest, TraceShowsEveryFrameAndByteWithItsTime) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    SimProcess sim({});
    const Result r = download(sim, {QStringLiteral("--trace")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, QStringLiteral("下传成功\n"));

    // Each trace line is a right-aligned time in ms, two spaces, then the event.
    static const QRegularExpression line(QStringLiteral("^ *(\\d+) ms  (.*)$"));
    std::vector<long> sentAt;
    QStringList sent;
    QString received;
    long last = 0;
    const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& text : lines) {
        const auto m = line.match(text);
        ASSERT_TRUE(m.hasMatch()) << text;
        const long ms = m.captured(1).toLong();
        // Times never go back.
        EXPECT_GE(ms, last) << text;
        last = ms;
        const QString what = m.captured(2);
        // "-> " lines are frames sent, "<- " lines bytes received.
        if (what.startsWith(QLatin1String("-> "))) {
            sentAt.push_back(ms);
            // The frame is kept without its annotation, which starts at two spaces and a
            // parenthesis.
            sent.append(what.mid(3).section(QStringLiteral("  ("), 0, 0));
        } else if (what.startsWith(QLatin1String("<- "))) {
            // Received chunks are joined with spaces, so the whole reply stream compares as one
            // text.
            received += (received.isEmpty() ? QString() : QStringLiteral(" ")) + what.mid(3);
        }
    }
    // The first event opens the simulator's device and the last closes it.
    EXPECT_TRUE(
        line.match(lines.front())
            .captured(2)
            .startsWith(QStringLiteral("open ") + QString::fromStdString(sim.devicePath())));
    EXPECT_EQ(line.match(lines.back()).captured(2), QStringLiteral("close"));
    QStringList expected;
    for (const std::string& frame : DefaultSetFrames)
        expected.append(QString::fromStdString(frame));
    EXPECT_EQ(sent, expected);
    // Five acknowledgements of 4 bytes, one for each type in send order.
    EXPECT_EQ(received,
              QStringLiteral("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08"));
    // A pause stands after each code frame, the serial parameters included.
    ASSERT_EQ(sentAt.size(), 5u);
    for (std::size_t i = 1; i < sentAt.size(); ++i)
        EXPECT_GE(sentAt[i] - sentAt[i - 1], 240) << "between frames " << i << " and " << i + 1;
    // The trace also records the final message.
    EXPECT_TRUE(r.err.contains(QStringLiteral("message \"下传成功\""))) << r.err;
}

// Run directly, the tool ends by the signal itself once the port is closed.
TEST_F(CliTest, ASignalClosesThePortAndThenEndsTheToolBySignal) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    struct Case {
        int signo;
        const char* name;
    };
    // SIGINT, SIGTERM and SIGHUP must each close the port before the tool ends.
    for (const Case& c :
         {Case{SIGINT, "SIGINT"}, Case{SIGTERM, "SIGTERM"}, Case{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--silent"});
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        // --timeout 30 means only the signal can end the run quickly.
        start(process, {QStringLiteral("download"), QStringLiteral("--port"),
                        QString::fromStdString(sim.devicePath()), QStringLiteral("--timeout"),
                        QStringLiteral("30"), QStringLiteral("--trace")});
        // Wait until the last frame has gone out and the wait has begun.
        QByteArray err;
        // Reading standard error as the read channel makes waitForReadyRead wake on trace lines.
        process.setReadChannel(QProcess::StandardError);
        // "(serial parameters, type 8)" is the trace note on the last frame, so after it the tool
        // is only waiting.
        while (!err.contains("(serial parameters, type 8)") && clock.elapsed() < 5000) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("(serial parameters, type 8)")) << err.toStdString();
        QElapsedTimer stopping;
        stopping.start();
        ::kill(static_cast<pid_t>(process.processId()), c.signo);
        // finish() reads only the standard error left unread, so the part read before is put in
        // front.
        Result r = finish(process, clock);
        r.err = QString::fromUtf8(err) + r.err;
        // The tool ends within 1 s of the signal, far below its 30 s timeout.
        EXPECT_LT(stopping.elapsed(), 1000);
        // crashed means the exit status is not NormalExit, so the process ended by the signal
        // rather than by exit().
        EXPECT_TRUE(r.crashed) << "exited with " << r.exitCode << " instead";
        // The trace ends with the close, so the port was closed before the tool ended.
        EXPECT_TRUE(r.err.contains(QStringLiteral("ms  close\n"))) << r.err;
        EXPECT_TRUE(r.err.contains(QStringLiteral("interrupted by %1").arg(QLatin1String(c.name))))
            << r.err;
    }
}

// The tool runs under a shell, which reports how it ended; the signal goes to
// the tool alone (kill PID). SIGHUP is the terminal closed.
TEST_F(CliTest, TheShellSees130Or143AfterASignal) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    struct Case {
        int signo;
        int exitCode;
        const char* name;
    };
    // The shell reports 128 plus the signal number: SIGINT 2 gives 130, SIGTERM 15 gives 143,
    // SIGHUP 1 gives 129.
    for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"},
                          Case{SIGHUP, 129, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--silent"});
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        env.insert(QStringLiteral("CLI"), QStringLiteral(DALMORA_CLI_PATH));
        env.insert(QStringLiteral("PORT"), QString::fromStdString(sim.devicePath()));
        process.setProcessEnvironment(env);
        // The tool runs as a child of bash, not in its place, so bash lives on to echo $?.
        process.start(QStringLiteral("bash"),
                      {QStringLiteral("-c"),
                       QStringLiteral("\"$CLI\" download --port \"$PORT\" --timeout 30 --trace; "
                                      "echo \"shell saw $?\"")});
        ASSERT_TRUE(process.waitForStarted(5000));
        // Wait until the last frame has gone out and the wait has begun.
        QByteArray err;
        process.setReadChannel(QProcess::StandardError);
        while (!err.contains("(serial parameters, type 8)") && clock.elapsed() < 5000) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("(serial parameters, type 8)")) << err.toStdString();
        // /proc/PID/task/PID/children lists bash's children. While the tool runs, it is the only
        // one.
        const QString children = QString::fromStdString(
            ReadBytes(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId())));
        // A single PID parses. Anything else gives 0 and fails the assertion below.
        const pid_t tool = children.trimmed().toInt();
        ASSERT_GT(tool, 0) << children;
        QElapsedTimer stopping;
        stopping.start();
        ::kill(tool, c.signo);
        Result r = finish(process, clock);
        r.err = QString::fromUtf8(err) + r.err;
        EXPECT_LT(stopping.elapsed(), 1000);
        // The tool ended by the signal after its clean-up; the shell sees 128 + signal.
        EXPECT_EQ(r.out, QStringLiteral("shell saw %1\n").arg(c.exitCode));
        EXPECT_TRUE(r.err.contains(QStringLiteral("ms  close\n"))) << r.err;
        EXPECT_TRUE(r.err.contains(QStringLiteral("interrupted by %1").arg(QLatin1String(c.name))))
            << r.err;
    }
}

TEST_F(CliTest, APortThatGoesAwayEndsTheWait) {
    SimProcess sim({"--silent"});
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    start(process, {QStringLiteral("set"), QStringLiteral("screen"), QStringLiteral("on"),
                    QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
                    QStringLiteral("--timeout"), QStringLiteral("30"), QStringLiteral("--json")});
    // The screen frame is out, and the silent simulator will never confirm it.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 0A 01"));
    int simExit = -1;
    // Stopping the simulator takes the line away while the tool is still waiting.
    sim.stop(simExit);
    const Result r = finish(process, clock);
    // The run ends well within 5 s although its timeout is 30 s.
    EXPECT_LT(r.ms, 5000);
    // Exit 7 and "port-lost" mean the port vanished, as distinct from a plain timeout.
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.json()[QStringLiteral("error")].toString(), QStringLiteral("port-lost"));
    EXPECT_TRUE(r.err.contains(QLatin1String("went away"))) << r.err;
}

// ------------------------------------------------------ scripts and other programs

TEST_F(CliTest, ALateAnswerToAnEarlierRunIsNotTakenForTheNextConfirmation) {
    // Each answer comes 800 ms late, past the 0.3 s timeout of each run.
    SimProcess sim({"--delay", "800"});
    const QStringList setDelay{QStringLiteral("set"),
                               QStringLiteral("delay"),
                               QStringLiteral("5"),
                               QStringLiteral("--port"),
                               QString::fromStdString(sim.devicePath()),
                               QStringLiteral("--timeout"),
                               QStringLiteral("0.3")};
    const Result first = cli(setDelay);
    EXPECT_EQ(first.exitCode, 5) << first.err;
    // The controller answers after the first run has given up.
    ASSERT_TRUE(sim.waitForOutput("-> reply 7E 01 00 09"));
    // The pause lets the stale reply settle on the line before the second run opens the port.
    QThread::msleep(100);

    // The second run must not count the first run's reply. With no answer of its own, it times out
    // too.
    const Result second = cli(setDelay);
    EXPECT_EQ(second.exitCode, 5) << second.out << second.err;
    EXPECT_TRUE(second.out.isEmpty()) << second.out;
    // The full 0.3 s was waited, so the stale reply ended nothing early.
    EXPECT_GE(second.ms, 300);
    EXPECT_TRUE(second.err.contains(QLatin1String("Nothing at all came from the controller")))
        << second.err;
}

TEST_F(CliTest, AcknowledgementsWaitingBeforeTheOpenDoNotMakeADownload) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    PtyPair line; // a controller that does not answer
    // Twenty bytes of acknowledgements wait on the line before the tool opens it.
    line.Send(Bytes("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08"));
    const Result r = cli({QStringLiteral("download"), QStringLiteral("--port"),
                          QString::fromStdString(line.path()), QStringLiteral("--timeout"),
                          QStringLiteral("0.5")});
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_TRUE(r.out.isEmpty()) << r.out;
    // None of the waiting bytes counted as acknowledgements.
    EXPECT_TRUE(r.err.contains(QLatin1String("0 of 5 acknowledgements came in order"))) << r.err;
    // 28 bytes: all five frames went out.
    EXPECT_EQ(line.Drain().size(), 6u + 4u + 6u + 6u + 6u); // the five frames went out
}

TEST_F(CliTest, APortThatAnotherProgramHasLockedIsBusyAndNothingIsSent) {
    if (::access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "/var/lock is not writable here";
    SimProcess sim({});
    // The lock file is named after the device's last path component.
    const QString lockFile = SystemLockFile(sim.devicePath());
    // A process named minicom gives the lock a live owner.
    FakeMinicom minicom(root());
    ASSERT_GT(minicom.pid(), 0);
    // The lock file names the running minicom's PID.
    WriteBytes(lockFile, LockText(minicom.pid()).toStdString());

    const QStringList setScreen{QStringLiteral("set"), QStringLiteral("screen"),
                                QStringLiteral("on"), QStringLiteral("--port"),
                                QString::fromStdString(sim.devicePath())};
    const Result busy = cli(setScreen + QStringList{QStringLiteral("--json")});
    EXPECT_EQ(busy.exitCode, 4);
    const QString reason = busy.json()[QStringLiteral("reason")].toString();
    // The reason names the program and PID found in the lock.
    EXPECT_EQ(reason, QStringLiteral("%1 is busy: it is in use by minicom (PID %2).")
                          .arg(QString::fromStdString(sim.devicePath()))
                          .arg(minicom.pid()));
    EXPECT_TRUE(busy.err.contains(QStringLiteral("串口打开错误"))) << busy.err;
    // A live owner's lock stays exactly as it was.
    EXPECT_EQ(QString::fromStdString(ReadBytes(lockFile)), LockText(minicom.pid()));
    EXPECT_TRUE(FramesReceived(sim).empty());

    // minicom has ended and left its lock behind: the lock is stale.
    minicom.stop();
    // The PID in the lock no longer runs, so the lock is stale, and the set goes through.
    const Result after = cli(setScreen);
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, QStringLiteral("设置成功\n"));
    // The tool leaves no lock file behind after a successful run.
    EXPECT_FALSE(QFileInfo::exists(lockFile));
    // Removes the lock file in case the check above failed, so it does not outlive the test.
    QFile::remove(lockFile);
}

// Ctrl+C in a terminal reaches every process of the job: the shell running the
// loop and the tool inside it. The loop must stop, as it does for any program
// that ends by the signal.
TEST_F(CliTest, CtrlCOnAShellLoopStopsTheLoop) {
    SimProcess sim({"--silent"});
    const QString lockFile = SystemLockFile(sim.devicePath());
    // The lock checks run only where /var/lock is writable. The loop is tested either way.
    const bool lockable = ::access("/var/lock", W_OK) == 0;
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("CLI"), QStringLiteral(DALMORA_CLI_PATH));
    env.insert(QStringLiteral("PORT"), QString::fromStdString(sim.devicePath()));
    shell.setProcessEnvironment(env);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // setsid: the shell leads a process group of its own, as a terminal's job does.
    shell.start(QStringLiteral("setsid"),
                {QStringLiteral("bash"), QStringLiteral("-c"),
                 QStringLiteral("for room in a b c; do echo \"room $room\"; "
                                "\"$CLI\" set delay 5 --port \"$PORT\" --timeout 5; done; "
                                "echo 'loop went on'")});
    ASSERT_TRUE(shell.waitForStarted(5000));
    // The delay frame has reached the simulator, so the tool is now waiting for its confirmation.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 09 05"));
    if (lockable) {
        // The lock file's PID must belong to dalmora-cli, which /proc/PID/comm shows.
        const QString owner = QString::fromStdString(ReadBytes(lockFile)).trimmed();
        EXPECT_EQ(QString::fromStdString(ReadBytes(QStringLiteral("/proc/%1/comm").arg(owner))),
                  QStringLiteral("dalmora-cli\n"))
            << "the lock holds " << owner;
    }

    QElapsedTimer stopping;
    stopping.start();
    // A negative PID sends SIGINT to bash and the tool in one go.
    ASSERT_EQ(::kill(-static_cast<pid_t>(shell.processId()), SIGINT), 0);
    ASSERT_TRUE(shell.waitForFinished(3000));
    // Both processes ended within 1.5 s, far below the 5 s timeout.
    EXPECT_LT(stopping.elapsed(), 1500);
    const QString out = QString::fromUtf8(shell.readAll());
    // bash ends by the signal, not with an exit code.
    EXPECT_EQ(shell.exitStatus(), QProcess::CrashExit) << out;
    EXPECT_TRUE(out.contains(QLatin1String("room a"))) << out;
    EXPECT_FALSE(out.contains(QLatin1String("room b"))) << out;
    EXPECT_FALSE(out.contains(QLatin1String("loop went on"))) << out;
    EXPECT_TRUE(out.contains(QLatin1String("interrupted by SIGINT"))) << out;
    QThread::msleep(300);
    // Only room a's single frame was sent.
    EXPECT_EQ(FramesReceived(sim).size(), 1u);
    if (lockable) {
        // The tool's lock file is gone after the interrupted run.
        EXPECT_FALSE(QFileInfo::exists(lockFile));
    }
}

TEST_F(CliTest, AProfileThatIsNoRegularFileOrTooLargeIsNotRead) {
    const QString fifo = root() + QStringLiteral("/fifo.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = root() + QStringLiteral("/large.ini");
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(OptionSection(CodeSet{}).c_str());
        // 17 × 1024 × 1024 = 17825792 bytes, above the 16 MiB the tool reads.
        ASSERT_TRUE(file.resize(17 * 1024 * 1024));
    }
    struct Case {
        QString profile;
        QString why;
    };
    // A FIFO, a device and a large file. Each is refused before any read that could block or run
    // long.
    const Case cases[] = {
        {fifo, QStringLiteral("it is a FIFO (named pipe), not a regular file")},
        {QStringLiteral("/dev/zero"), QStringLiteral("it is a device, not a regular file")},
        {large, QStringLiteral("it holds 17825792 bytes; a profile is read only up to 16 MiB")},
    };
    SimProcess sim({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.toStdString());
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process,
              {QStringLiteral("download"), QStringLiteral("--port"),
               QString::fromStdString(sim.devicePath()), QStringLiteral("--profile"), c.profile});
        // The 5 s limit and the 3 s check show that the tool did not block reading the FIFO or
        // /dev/zero.
        const Result r = finish(process, clock, 5000);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_LT(r.ms, 3000);
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("cannot read the profile %1: %2").arg(c.profile, c.why)))
            << r.err;
        EXPECT_TRUE(r.err.contains(QLatin1String("The profile was not read"))) << r.err;
    }
    // Dalmora.ini itself as a FIFO.
    QDir().mkpath(configDir());
    // The default Dalmora.ini as a FIFO is refused in the same way.
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsPath()).constData(), 0600), 0);
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    start(process, {QStringLiteral("download"), QStringLiteral("--port"),
                    QString::fromStdString(sim.devicePath())});
    const Result r = finish(process, clock, 5000);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.contains(QLatin1String("FIFO"))) << r.err;
    EXPECT_TRUE(FramesReceived(sim).empty());
}

TEST_F(CliTest, BaudRateAndParityOutsideTheWindowsListsAreRefusedBeforeSending) {
    const QString bauds = QStringLiteral("4800, 9600, 19200, 38400, 57600, 76800, 115200");
    const QString parities = QStringLiteral("无校验, 奇校验, 偶校验, 0, 1, 2");
    struct Case {
        std::string baud;
        std::string parity;
        QString says; // empty: accepted, with this serial-parameter frame
        std::string frame;
    };
    // Accepted cases give 7E 03 00 08, then the parity byte, then the baud's list position. By
    // these cases 奇 gives 00, 偶 01 and 无 02. The digits 1 and 2 read as 奇 and 偶. 4800 is position
    // 0 and 115200 position 6.
    const std::vector<Case> cases{
        {"96000", NoParityGbk, QStringLiteral("BaudRate='96000'"), {}},
        {"", NoParityGbk, QStringLiteral("BaudRate=''"), {}},
        {"9600", "7", QStringLiteral("Parity='7'"), {}},
        // Half a list text (GBK 奇): none of the list's texts.
        {"9600", "\xC6\xE6", QStringLiteral("Parity='"), {}},
        // A profile saved as UTF-8 reads as UTF-8: its 奇校验 is the list's.
        {"9600", "\xE5\xA5\x87\xE6\xA0\xA1\xE9\xAA\x8C", {}, "7E 03 00 08 00 01"},
        {"9600", "1", {}, "7E 03 00 08 00 01"},
        {"115200", "2", {}, "7E 03 00 08 01 06"},
        {"4800", EvenParityGbk, {}, "7E 03 00 08 01 00"},
    };
    SimProcess sim({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud + " / " + c.parity);
        CodeSet set;
        set.baud = c.baud;
        set.parity = c.parity;
        WriteBytes(settingsPath(), OptionSection(set));
        // The frame count before this case, so a later count shows whether this case sent
        // anything.
        const std::size_t before = FramesReceived(sim).size();
        const Result r = download(sim, {QStringLiteral("--json")});
        if (c.says.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // An accepted case waits until its exact serial-parameter frame has arrived.
            ASSERT_TRUE(sim.waitForOutput("<- " + c.frame));
            continue;
        }
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_TRUE(r.err.contains(c.says)) << r.err;
        // The key is the text before '=': BaudRate or Parity.
        const QString key = c.says.section(u'=', 0, 0);
        // The refusal lists the allowed values of that key.
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("%1 takes one of: %2.")
                               .arg(key, key == QLatin1String("BaudRate") ? bauds : parities)))
            << r.err;
        EXPECT_EQ(r.json()[QStringLiteral("error")].toString(),
                  QStringLiteral("bad-serial-parameter"));
        EXPECT_EQ(r.json()[QStringLiteral("key")].toString(), key);
        // The pause lets any frame in flight arrive before the count.
        QThread::msleep(100);
        EXPECT_EQ(FramesReceived(sim).size(), before) << "something was sent";
    }
}

} // namespace
} // namespace dalmora::test

// The suite runs through the shared test main.
int main(int argc, char** argv) {
    return dalmora::test::RunCoreTests(argc, argv);
}
