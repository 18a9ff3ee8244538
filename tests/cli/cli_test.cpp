// dalmora-cli as a user runs it: a child process with its own settings
// folder, talking to dalmora-sim on a pseudo-terminal.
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

// QString in test messages and in gtest's own reports, as text.
inline std::ostream& operator<<(std::ostream& os, const QString& text) {
    return os << text.toStdString();
}
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace dalmora::test {
namespace {

// GBK bytes of the parity texts as the settings file stores them.
const std::string NoParityGbk = "\xCE\xDE\xD0\xA3\xD1\xE9";   // 无校验
const std::string EvenParityGbk = "\xC5\xBC\xD0\xA3\xD1\xE9"; // 偶校验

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
    return "[Option]\r\nOpen=" + set.open + "\r\nClose=" + set.close + "\r\nVideo=" + set.video +
           "\r\nRgb=" + set.rgb + "\r\nBaudRate=" + set.baud + "\r\nParity=" + set.parity + "\r\n";
}

// The five frames that CodeSet{} downloads: parity "无校验" is index 2, baud 9600 index 1.
const std::vector<std::string> DefaultSetFrames{"7E 03 00 05 7E 01", "7E 01 00 04",
                                                "7E 03 00 07 0A 0B", "7E 03 00 06 12 34",
                                                "7E 03 00 08 02 01"};

std::string Repeat(const std::string& item, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += item;
    return out;
}

std::string ReadBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const QString& path, const std::string& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path.toStdString();
}

// The frames the simulator received, in order, from its "<- 7E .. = meaning" lines.
std::vector<std::string> FramesReceived(SimProcess& sim) {
    std::vector<std::string> frames;
    static const QRegularExpression line(QStringLiteral("^<- ([0-9A-F ]+?) = "),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromStdString(sim.output()));
    while (it.hasNext())
        frames.push_back(it.next().captured(1).toStdString());
    return frames;
}

struct Result {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
    qint64 ms = 0;

    QJsonObject json() const {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
        EXPECT_TRUE(doc.isObject()) << out.toStdString();
        return doc.object();
    }
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    QString root() const { return root_.path(); }
    QString configDir() const { return root_.path() + QStringLiteral("/config"); }
    QString settingsPath() const { return configDir() + QStringLiteral("/Dalmora.ini"); }

    void start(QProcess& process, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        env.insert(QStringLiteral("HOME"), root() + QStringLiteral("/home"));
        // The caller's own default port stays out of the tests; a test sets it.
        env.remove(QStringLiteral("DALMORA_PORT"));
        for (auto it = env_.cbegin(); it != env_.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(root());
        process.start(QStringLiteral(DALMORA_CLI_PATH), args);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    static Result finish(QProcess& process, const QElapsedTimer& clock, int timeoutMs = 15000) {
        Result result;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "dalmora-cli did not end within " << timeoutMs << " ms";
        }
        result.ms = clock.elapsed();
        result.crashed = process.exitStatus() != QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    Result cli(const QStringList& args) {
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process, args);
        return finish(process, clock);
    }

    // `download --port DEVICE [more] --timeout 1`: the failure cases wait briefly.
    Result download(SimProcess& sim, QStringList more = {}) {
        const std::string& device = sim.devicePath();
        EXPECT_FALSE(device.empty()) << sim.errorOutput();
        return cli(QStringList{QStringLiteral("download"), QStringLiteral("--port"),
                               QString::fromStdString(device)} +
                   more);
    }

    QTemporaryDir root_;
    QMap<QString, QString> env_; // variables that cli() sets besides
};

// --------------------------------------------------------------- command line

TEST_F(CliTest, HelpNamesTheCommandsAndEveryExitCode) {
    const Result r = cli({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* word : {"ports", "check TEXT", "download --port P", "set delay N",
                             "set screen on|off", "set projector on|off", "--profile", "--timeout",
                             "--trace", "--json", "--type", "DALMORA_PORT", "/dev/serial/by-id/"})
        EXPECT_TRUE(r.out.contains(QLatin1String(word))) << word;
    // Every exit code the other tests see is documented on a line of its own.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 130}) {
        const QRegularExpression line(QStringLiteral("^  %1 +\\S").arg(code),
                                      QRegularExpression::MultilineOption);
        EXPECT_TRUE(line.match(r.out).hasMatch()) << "exit code " << code;
    }

    const Result v = cli({QStringLiteral("--version")});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out, QStringLiteral("dalmora-cli " DALMORA_VERSION "\n"));
}

TEST_F(CliTest, WrongCommandLinesAreUsageErrors) {
    struct Case {
        QStringList args;
        const char* says;
    };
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
        {{"set", "delay", "-1", "--port", "ttyS0"}, "'-1': no negative numbers"},
        {{"set", "screen", "maybe", "--port", "ttyS0"}, "'maybe' is neither on nor off"},
        {{"set", "projector", "是 ", "--port", "ttyS0"}, "'是 ' is neither on nor off"},
        {{"set", "volume", "3", "--port", "ttyS0"}, "unknown setting 'volume'"},
        {{"set", "delay", "--port", "ttyS0"}, "'set' takes a setting and a value"},
        {{"set", "delay", "5", "--port", "ttyS0", "--profile", "x.ini"},
         "'set' takes no option --profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r = cli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err;
        EXPECT_TRUE(r.err.contains(QLatin1String("Try 'dalmora-cli --help'"))) << r.err;
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
    }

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
    QSet<QString> known;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        known.insert(info.portName());

    const Result text = cli({QStringLiteral("ports")});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    QSet<QString> listed;
    for (const QString& line : text.out.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u' ')) // not one of the port's stable names
            listed.insert(line.section(QStringLiteral("  "), 0, 0));
    }
    EXPECT_EQ(listed, known);

    const Result json = cli({QStringLiteral("ports"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const QJsonObject object = json.json();
    EXPECT_EQ(object[QStringLiteral("command")].toString(), QStringLiteral("ports"));
    EXPECT_TRUE(object[QStringLiteral("ok")].toBool());
    QSet<QString> inJson;
    for (const QJsonValue& port : object[QStringLiteral("ports")].toArray()) {
        const QJsonObject p = port.toObject();
        inJson.insert(p[QStringLiteral("name")].toString());
        EXPECT_TRUE(
            p[QStringLiteral("path")].toString().endsWith(p[QStringLiteral("name")].toString()));
        for (const char* key : {"description", "manufacturer", "vendorId", "productId"})
            EXPECT_TRUE(p.contains(QLatin1String(key))) << key;
        EXPECT_TRUE(p[QStringLiteral("byId")].isArray());
        EXPECT_TRUE(p[QStringLiteral("byPath")].isArray());
    }
    EXPECT_EQ(inJson, known);
}

// The whole program on a system of the test's making: a private mount
// namespace puts a scratch device tree over /sys and a scratch node folder,
// with udev's stable links, over /dev.
TEST_F(CliTest, PortsShowsTheStableNamesOfEachPort) {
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
    const Result probe = run({QStringLiteral("--version")});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no private mount namespace here: " << probe.err;

    const Result text = run({QStringLiteral("ports")});
    EXPECT_EQ(text.exitCode, 0) << text.err;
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
    SimProcess sim({});
    ASSERT_FALSE(sim.devicePath().empty()) << sim.errorOutput();
    const QString device = QString::fromStdString(sim.devicePath());
    const QString byId = root() + QStringLiteral("/serial/by-id/usb-Dalmora_Sim-if00-port0");
    QDir().mkpath(QFileInfo(byId).absolutePath());
    ASSERT_TRUE(QFile::link(device, byId));
    const QString missing = root() + QStringLiteral("/no-such-port");
    const QStringList setDelay{QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("5"),
                               QStringLiteral("--timeout"), QStringLiteral("2")};

    struct Case {
        const char* what;
        QString variable; // empty: not set
        QStringList port; // the --port option, if any
        int exitCode;
        QString says; // on standard output (success) or in the JSON's "device"
    };
    const QStringList portOption{QStringLiteral("--port")};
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
        if (!variable.isNull())
            env_.insert(QStringLiteral("DALMORA_PORT"), variable);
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
    const std::vector<Case> cases{
        {{"7E 01"}, 5, "7E 01", "7E 03 00 05 7E 01"},
        {{"--type", "close", ""}, 4, "", "7E 01 00 04"},
        {{"--type", "video", "A 0B"}, 7, "0A 0B", "7E 03 00 07 0A 0B"},
        {{"--type", "rgb", "  7e   01  "}, 6, "7E 01", "7E 03 00 06 7E 01"},
        {{"--type", "computer", "12 3 "}, 6, "12 03", "7E 03 00 06 12 03"},
    };
    for (const Case& c : cases) {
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
    EXPECT_EQ(r.json()[QStringLiteral("count")].toInt(), 254);
    EXPECT_EQ(r.json()[QStringLiteral("frame")].toString(),
              QStringLiteral("7E FF 00 05 ") +
                  QString::fromStdString(Repeat("7E ", 254)).trimmed());

    // For people: the type, the bytes and the frame, one a line.
    const Result text = cli({QStringLiteral("check"), QStringLiteral("--type"),
                             QStringLiteral("video"), QStringLiteral("A 0B")});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out, QStringLiteral("type:  7 (Video code)\nbytes: 0A 0B (2)\n"
                                       "frame: 7E 03 00 07 0A 0B (6)\n"));
}

TEST_F(CliTest, CheckRefusesMalformedAndOversizedCodes) {
    struct Case {
        QStringList args;
        const char* error;
        const char* message;
    };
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
        SCOPED_TRACE(c.args.join(u'|').left(40).toStdString());
        const Result r =
            cli(QStringList{QStringLiteral("check"), QStringLiteral("--json")} + c.args);
        EXPECT_EQ(r.exitCode, 3);
        const QJsonObject json = r.json();
        EXPECT_FALSE(json[QStringLiteral("ok")].toBool());
        EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
        EXPECT_EQ(json[QStringLiteral("message")].toString(), QString::fromUtf8(c.message));
        EXPECT_FALSE(json.contains(QStringLiteral("frame")));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err;
    }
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
    digit.parity = "0";
    const std::string settings = "[COM]\r\nCOM=COM1\r\nBaudRate=4800\r\nParity=" + NoParityGbk +
                                 "\r\n\r\n" + OptionSection(digit);
    WriteBytes(settingsPath(), settings);
    SimProcess sim({});

    const Result r = download(sim);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, QStringLiteral("下传成功\n"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err;
    ASSERT_TRUE(sim.waitForOutput("<- 7E 03 00 08"));
    EXPECT_EQ(FramesReceived(sim), DefaultSetFrames);
    // Four pauses of 250 ms stand between the frames.
    EXPECT_GE(r.ms, 950);

    EXPECT_EQ(ReadBytes(settingsPath()), settings);
    EXPECT_EQ(QDir(configDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Dalmora.ini")});
}

TEST_F(CliTest, DownloadTakesTheNamedProfileFromTheWorkingFolder) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    // The same bare name in the settings folder must not be the one read.
    CodeSet decoy;
    decoy.open = "EE";
    WriteBytes(configDir() + QStringLiteral("/room.ini"), OptionSection(decoy));
    CodeSet room;
    room.open = "01 02 03";
    room.close = "7e 7E";
    room.video = "";
    room.rgb = "F ";
    room.baud = "115200";
    room.parity = EvenParityGbk;
    WriteBytes(root() + QStringLiteral("/room.ini"), OptionSection(room));
    SimProcess sim({});

    const Result r = download(
        sim, {QStringLiteral("--profile"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(sim.waitForOutput("<- 7E 03 00 08"));
    const std::vector<std::string> frames{"7E 04 00 05 01 02 03", "7E 03 00 04 7E 7E",
                                          "7E 01 00 07", "7E 02 00 06 0F", "7E 03 00 08 01 06"};
    EXPECT_EQ(FramesReceived(sim), frames);

    // One JSON object on one line.
    EXPECT_EQ(r.out.count(u'\n'), 1);
    const QJsonObject json = r.json();
    EXPECT_TRUE(json[QStringLiteral("ok")].toBool());
    EXPECT_EQ(json[QStringLiteral("exitCode")].toInt(), 0);
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("下传成功"));
    EXPECT_EQ(json[QStringLiteral("acknowledged")].toInt(), 5);
    const QJsonObject set = json[QStringLiteral("codeSet")].toObject();
    EXPECT_EQ(set[QStringLiteral("file")].toString(), root() + QStringLiteral("/room.ini"));
    EXPECT_EQ(set[QStringLiteral("Parity")].toString(), QStringLiteral("偶校验"));
    QStringList sent;
    for (const QJsonValue& frame : json[QStringLiteral("sent")].toArray())
        sent.append(frame.toString());
    EXPECT_EQ(sent.size(), 5);
    EXPECT_EQ(sent.front(), QStringLiteral("7E 04 00 05 01 02 03"));
    QList<int> types;
    for (const QJsonValue& reply : json[QStringLiteral("replies")].toArray())
        types.append(reply.toObject()[QStringLiteral("type")].toInt());
    EXPECT_EQ(types, (QList<int>{5, 4, 7, 6, 8}));
}

TEST_F(CliTest, DownloadChecksAllFourCodesBeforeSendingAnything) {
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
        if (c.dropCloseKey)
            section.erase(section.find("Close="), std::string("Close=\r\n").size());
        WriteBytes(settingsPath(), section);

        const Result r = download(sim, {QStringLiteral("--json"), QStringLiteral("--trace")});
        EXPECT_EQ(r.exitCode, 3);
        const QJsonObject json = r.json();
        EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
        EXPECT_EQ(json[QStringLiteral("message")].toString(), QString::fromUtf8(c.message));
        EXPECT_EQ(json[QStringLiteral("code")].toString(), QLatin1String(c.code));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.explains))) << r.err;
        // The port was not even opened.
        EXPECT_FALSE(r.err.contains(QLatin1String(" open "))) << r.err;
        EXPECT_FALSE(json.contains(QStringLiteral("sent")));
    }
    EXPECT_TRUE(FramesReceived(sim).empty()) << sim.output();
}

TEST_F(CliTest, DownloadWithoutSettingsFileSaysTheDefaultsAreNoCodes) {
    SimProcess sim({});
    const Result r = download(sim);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("数据有错，检查开代码"))) << r.err;
    EXPECT_TRUE(r.err.contains(QStringLiteral("There is no file %1").arg(settingsPath()))) << r.err;
    EXPECT_FALSE(QFileInfo::exists(settingsPath()));
    EXPECT_FALSE(QFileInfo::exists(configDir()));
}

// One fault of the controller and what the download says about it.
struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    int exitCode;
    const char* error;
    int expectedType;
    const char* says;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFault : public CliTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFault, SaysWhichAcknowledgementFailed) {
    const FaultCase& c = GetParam();
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    SimProcess sim(c.simArgs);
    const Result r =
        download(sim, {QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QLatin1String(c.says));
    EXPECT_EQ(json[QStringLiteral("expected")].toObject()[QStringLiteral("type")].toInt(),
              c.expectedType);
    // All five frames went out all the same.
    EXPECT_EQ(json[QStringLiteral("sent")].toArray().size(), 5);
    if (c.exitCode == 5) {
        // The pauses, then the whole timeout.
        EXPECT_GE(r.ms, 1700);
        EXPECT_LT(r.ms, 4000);
    } else {
        // Every acknowledgement has come: nothing is left to wait for.
        EXPECT_LT(r.ms, 1800);
    }
}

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
    SimProcess sim({"--delay", "400"});
    const Result r = download(sim, {QStringLiteral("--timeout"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, QStringLiteral("下传成功\n"));
}

TEST_F(CliTest, DownloadReportsAPortThatCannotBeOpened) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    const Result missing = cli({QStringLiteral("download"), QStringLiteral("--port"),
                                root() + QStringLiteral("/ttyNone")});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("串口打开错误"))) << missing.err;
    EXPECT_TRUE(missing.err.contains(QStringLiteral("No such device: %1/ttyNone").arg(root())))
        << missing.err;

    // A port that another program holds.
    SimProcess sim({"--silent"});
    const int holder = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Result busy = download(sim, {QStringLiteral("--json")});
    ::close(holder);
    EXPECT_EQ(busy.exitCode, 4);
    const QJsonObject json = busy.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("port-open-failed"));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("串口打开错误"));
    EXPECT_TRUE(json[QStringLiteral("reason")].toString().contains(QLatin1String("is busy")))
        << json[QStringLiteral("reason")].toString();
    EXPECT_TRUE(FramesReceived(sim).empty());
}

// Run as a user without the right to the device, the error names the group
// that owns it. Needs root (to hand the device to a group and to drop to
// another user) and setpriv.
TEST_F(CliTest, APermissionErrorNamesTheGroupToJoin) {
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || dialout == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, the group dialout and setpriv";
    const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral(DALMORA_CLI_PATH)};
    const auto runAsNobody = [&](const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/setpriv"), asNobody + args);
        EXPECT_TRUE(process.waitForFinished(10000));
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    };
    if (runAsNobody({QStringLiteral("--version")}).first != 0)
        GTEST_SKIP() << "the build cannot be run by another user here";

    SimProcess sim({});
    const std::string device = sim.devicePath();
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
    EXPECT_TRUE(err.contains(QLatin1String("usermod -aG dialout"))) << err;
    EXPECT_TRUE(FramesReceived(sim).empty());
}

TEST_F(CliTest, DownloadReportsAProfileThatCannotBeRead) {
    QDir(root()).mkdir(QStringLiteral("folder.ini"));
    for (const char* name : {"absent.ini", "folder.ini"}) {
        const Result r =
            cli({QStringLiteral("download"), QStringLiteral("--port"), QStringLiteral("ttyS0"),
                 QStringLiteral("--profile"), QLatin1String(name)});
        EXPECT_EQ(r.exitCode, 1) << name;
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
    const std::vector<Case> cases{
        {{"delay", "5"}, "7E 02 00 09 05"},       {{"delay", "9分钟"}, "7E 02 00 09 09"},
        {{"delay", "1"}, "7E 02 00 09 01"},       {{"screen", "on"}, "7E 02 00 0A 01"},
        {{"screen", "否"}, "7E 02 00 0A 00"},     {{"projector", "是"}, "7E 02 00 0B 01"},
        {{"projector", "off"}, "7E 02 00 0B 00"},
    };
    SimProcess sim({});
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
    EXPECT_EQ(json[QStringLiteral("caption")].toString(), QStringLiteral("电动幕联动"));
    EXPECT_EQ(json[QStringLiteral("sent")].toArray(), QJsonArray{QStringLiteral("7E 02 00 0A 00")});
}

TEST_F(CliTest, SetReportsAMissingConfirmation) {
    SimProcess sim({"--no-answer", "delay"});
    const Result r =
        cli({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("3分钟"),
             QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
             QStringLiteral("--timeout"), QStringLiteral("0.5"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 5);
    const QString says =
        QStringLiteral("no confirmation of the shutdown delay (type 9) within 0.5 s");
    EXPECT_TRUE(r.err.contains(says)) << r.err;
    EXPECT_TRUE(r.err.contains(QLatin1String("Nothing at all came from the controller"))) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("no-confirmation"));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), says);
    EXPECT_GE(r.ms, 500);
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 09 03"));
}

// --------------------------------------------------------- trace and signals

TEST_F(CliTest, TraceShowsEveryFrameAndByteWithItsTime) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    SimProcess sim({});
    const Result r = download(sim, {QStringLiteral("--trace")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, QStringLiteral("下传成功\n"));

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
        EXPECT_GE(ms, last) << text;
        last = ms;
        const QString what = m.captured(2);
        if (what.startsWith(QLatin1String("-> "))) {
            sentAt.push_back(ms);
            sent.append(what.mid(3).section(QStringLiteral("  ("), 0, 0));
        } else if (what.startsWith(QLatin1String("<- "))) {
            received += (received.isEmpty() ? QString() : QStringLiteral(" ")) + what.mid(3);
        }
    }
    EXPECT_TRUE(
        line.match(lines.front())
            .captured(2)
            .startsWith(QStringLiteral("open ") + QString::fromStdString(sim.devicePath())));
    EXPECT_EQ(line.match(lines.back()).captured(2), QStringLiteral("close"));
    QStringList expected;
    for (const std::string& frame : DefaultSetFrames)
        expected.append(QString::fromStdString(frame));
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(received,
              QStringLiteral("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08"));
    // A pause stands after each code frame, the serial parameters included.
    ASSERT_EQ(sentAt.size(), 5u);
    for (std::size_t i = 1; i < sentAt.size(); ++i)
        EXPECT_GE(sentAt[i] - sentAt[i - 1], 240) << "between frames " << i << " and " << i + 1;
    EXPECT_TRUE(r.err.contains(QStringLiteral("message \"下传成功\""))) << r.err;
}

// Run directly, the tool ends by the signal itself once the port is closed.
TEST_F(CliTest, ASignalClosesThePortAndThenEndsTheToolBySignal) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    struct Case {
        int signo;
        const char* name;
    };
    for (const Case& c : {Case{SIGINT, "SIGINT"}, Case{SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--silent"});
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process, {QStringLiteral("download"), QStringLiteral("--port"),
                        QString::fromStdString(sim.devicePath()), QStringLiteral("--timeout"),
                        QStringLiteral("30"), QStringLiteral("--trace")});
        // Wait until the last frame has gone out and the wait has begun.
        QByteArray err;
        process.setReadChannel(QProcess::StandardError);
        while (!err.contains("(serial parameters, type 8)") && clock.elapsed() < 5000) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("(serial parameters, type 8)")) << err.toStdString();
        QElapsedTimer stopping;
        stopping.start();
        ::kill(static_cast<pid_t>(process.processId()), c.signo);
        Result r = finish(process, clock);
        r.err = QString::fromUtf8(err) + r.err;
        EXPECT_LT(stopping.elapsed(), 1000);
        EXPECT_TRUE(r.crashed) << "exited with " << r.exitCode << " instead";
        EXPECT_TRUE(r.err.contains(QStringLiteral("ms  close\n"))) << r.err;
        EXPECT_TRUE(r.err.contains(QStringLiteral("interrupted by %1").arg(QLatin1String(c.name))))
            << r.err;
    }
}

// The tool runs under a shell, which reports how it ended; the signal goes to
// the tool alone (kill PID).
TEST_F(CliTest, TheShellSees130Or143AfterASignal) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    struct Case {
        int signo;
        int exitCode;
        const char* name;
    };
    for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"}}) {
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
        const QString children = QString::fromStdString(
            ReadBytes(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId())));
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
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 0A 01"));
    int simExit = -1;
    sim.stop(simExit);
    const Result r = finish(process, clock);
    EXPECT_LT(r.ms, 5000);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.json()[QStringLiteral("error")].toString(), QStringLiteral("port-lost"));
    EXPECT_TRUE(r.err.contains(QLatin1String("went away"))) << r.err;
}

// ------------------------------------------------------ scripts and other programs

// The lock file of a device in the system's lock folder.
QString SystemLockFile(const std::string& device) {
    const QString path = QString::fromStdString(device);
    return QStringLiteral("/var/lock/LCK..") + path.section(u'/', -1);
}

QString LockText(qint64 pid) {
    return QStringLiteral("%1\n").arg(pid, 10);
}

// A program that the system shows as "minicom": a copy of sleep under that name.
class FakeMinicom {
public:
    explicit FakeMinicom(const QString& folder) {
        const QString program = folder + QStringLiteral("/minicom");
        QFile::remove(program);
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        process_.start(program, {QStringLiteral("60")});
        process_.waitForStarted(5000);
        // The exec has happened once /proc shows the new name.
        for (int i = 0;
             i < 200 && ReadBytes(QStringLiteral("/proc/%1/comm").arg(pid())) != "minicom\n"; ++i)
            QThread::msleep(5);
    }
    ~FakeMinicom() { stop(); }
    qint64 pid() const { return process_.processId(); }
    void stop() {
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

TEST_F(CliTest, ALateAnswerToAnEarlierRunIsNotTakenForTheNextConfirmation) {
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
    QThread::msleep(100);

    const Result second = cli(setDelay);
    EXPECT_EQ(second.exitCode, 5) << second.out << second.err;
    EXPECT_TRUE(second.out.isEmpty()) << second.out;
    EXPECT_GE(second.ms, 300);
    EXPECT_TRUE(second.err.contains(QLatin1String("Nothing at all came from the controller")))
        << second.err;
}

TEST_F(CliTest, AcknowledgementsWaitingBeforeTheOpenDoNotMakeADownload) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    PtyPair line; // a controller that does not answer
    line.Send(Bytes("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08"));
    const Result r = cli({QStringLiteral("download"), QStringLiteral("--port"),
                          QString::fromStdString(line.path()), QStringLiteral("--timeout"),
                          QStringLiteral("0.5")});
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_TRUE(r.out.isEmpty()) << r.out;
    EXPECT_TRUE(r.err.contains(QLatin1String("0 of 5 acknowledgements came in order"))) << r.err;
    EXPECT_EQ(line.Drain().size(), 6u + 4u + 6u + 6u + 6u); // the five frames went out
}

TEST_F(CliTest, APortThatAnotherProgramHasLockedIsBusyAndNothingIsSent) {
    if (::access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "/var/lock is not writable here";
    SimProcess sim({});
    const QString lockFile = SystemLockFile(sim.devicePath());
    FakeMinicom minicom(root());
    ASSERT_GT(minicom.pid(), 0);
    WriteBytes(lockFile, LockText(minicom.pid()).toStdString());

    const QStringList setScreen{QStringLiteral("set"), QStringLiteral("screen"),
                                QStringLiteral("on"), QStringLiteral("--port"),
                                QString::fromStdString(sim.devicePath())};
    const Result busy = cli(setScreen + QStringList{QStringLiteral("--json")});
    EXPECT_EQ(busy.exitCode, 4);
    const QString reason = busy.json()[QStringLiteral("reason")].toString();
    EXPECT_EQ(reason, QStringLiteral("%1 is busy: it is in use by minicom (PID %2).")
                          .arg(QString::fromStdString(sim.devicePath()))
                          .arg(minicom.pid()));
    EXPECT_TRUE(busy.err.contains(QStringLiteral("串口打开错误"))) << busy.err;
    EXPECT_EQ(QString::fromStdString(ReadBytes(lockFile)), LockText(minicom.pid()));
    EXPECT_TRUE(FramesReceived(sim).empty());

    // minicom has ended and left its lock behind: the lock is stale.
    minicom.stop();
    const Result after = cli(setScreen);
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, QStringLiteral("设置成功\n"));
    EXPECT_FALSE(QFileInfo::exists(lockFile));
    QFile::remove(lockFile);
}

// Ctrl+C in a terminal reaches every process of the job: the shell running the
// loop and the tool inside it. The loop must stop, as it does for any program
// that ends by the signal.
TEST_F(CliTest, CtrlCOnAShellLoopStopsTheLoop) {
    SimProcess sim({"--silent"});
    const QString lockFile = SystemLockFile(sim.devicePath());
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
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 09 05"));
    if (lockable) {
        const QString owner = QString::fromStdString(ReadBytes(lockFile)).trimmed();
        EXPECT_EQ(QString::fromStdString(ReadBytes(QStringLiteral("/proc/%1/comm").arg(owner))),
                  QStringLiteral("dalmora-cli\n"))
            << "the lock holds " << owner;
    }

    QElapsedTimer stopping;
    stopping.start();
    ASSERT_EQ(::kill(-static_cast<pid_t>(shell.processId()), SIGINT), 0);
    ASSERT_TRUE(shell.waitForFinished(3000));
    EXPECT_LT(stopping.elapsed(), 1500);
    const QString out = QString::fromUtf8(shell.readAll());
    EXPECT_EQ(shell.exitStatus(), QProcess::CrashExit) << out;
    EXPECT_TRUE(out.contains(QLatin1String("room a"))) << out;
    EXPECT_FALSE(out.contains(QLatin1String("room b"))) << out;
    EXPECT_FALSE(out.contains(QLatin1String("loop went on"))) << out;
    EXPECT_TRUE(out.contains(QLatin1String("interrupted by SIGINT"))) << out;
    QThread::msleep(300);
    EXPECT_EQ(FramesReceived(sim).size(), 1u);
    if (lockable) {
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
        ASSERT_TRUE(file.resize(17 * 1024 * 1024));
    }
    struct Case {
        QString profile;
        QString why;
    };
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
        const std::size_t before = FramesReceived(sim).size();
        const Result r = download(sim, {QStringLiteral("--json")});
        if (c.says.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            ASSERT_TRUE(sim.waitForOutput("<- " + c.frame));
            continue;
        }
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_TRUE(r.err.contains(c.says)) << r.err;
        const QString key = c.says.section(u'=', 0, 0);
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("%1 takes one of: %2.")
                               .arg(key, key == QLatin1String("BaudRate") ? bauds : parities)))
            << r.err;
        EXPECT_EQ(r.json()[QStringLiteral("error")].toString(),
                  QStringLiteral("bad-serial-parameter"));
        EXPECT_EQ(r.json()[QStringLiteral("key")].toString(), key);
        QThread::msleep(100);
        EXPECT_EQ(FramesReceived(sim).size(), before) << "something was sent";
    }
}

} // namespace
} // namespace dalmora::test

int main(int argc, char** argv) {
    return dalmora::test::RunCoreTests(argc, argv);
}
