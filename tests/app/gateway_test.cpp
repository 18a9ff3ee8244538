// The window with its port behind a serial-over-IP gateway: ser2net bridging
// the controller simulator, the gateway going away while open, the opens that
// fail with their cause, the busy cursor while the open waits, and the URL
// kept as typed.

#include "serial/forwardingchannel.h"
#include "serial/netconnect.h"
#include "serial/portname.h"
#include "tests/support/gateway.h"
#include "tests/support/simprocess.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

// The 254 bytes of the longest code, each 0xFF: its frame's length byte is
// 0xFF as well.
QString LongestCode() {
    // 254 tokens; trimmed drops the last space.
    return QStringLiteral("FF ").repeated(254).trimmed();
}

class GatewayWindowTest : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        // The real pause is used, since the gateway needs real time.
        clockPause = true;
        MakeForms();
    }
    void OpenPort(const std::string& name) {
        form1->COMlist->setEditText(QString::fromStdString(name));
        form1->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0)
            << serial::DescribeOpenError(serial::SerialPort.lastError, name);
        EXPECT_EQ(form1->Button2->text(), QStringLiteral("关闭串口"));
    }
};

TEST_F(GatewayWindowTest, DownloadAndTheLinkageSettingsThroughBothKindsOfGateway) {
    // The same test through a raw TCP gateway and through an RFC 2217 one.
    for (const auto mode : {Ser2NetGateway::Mode::Raw, Ser2NetGateway::Mode::Rfc2217}) {
        SimProcess sim({});
        // An empty device path means the simulator did not start.
        ASSERT_FALSE(sim.devicePath().empty()) << sim.errorOutput();
        // The simulator's line runs at 38400 8N1, as the controller's.
        Ser2NetGateway gateway(sim.devicePath(), mode, "38400n81");
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        boxes.shown.clear();
        OpenPort(gateway.url());

        form1->OpenEdit->setText(LongestCode());
        form1->CloseEdit->setText(QStringLiteral("7E 02"));
        form1->VideoEdit->setText(QStringLiteral("FF 03"));
        form1->RgbEdit->setText(QStringLiteral("7E05"));
        form1->Button3->click();
        // Up to 3 s for the download's reply through the gateway.
        ASSERT_TRUE(WaitUntil([&] { return !boxes.shown.empty(); }, 3000ms)) << sim.output();
        ASSERT_EQ(boxes.shown.size(), 1u) << sim.output();
        EXPECT_EQ(boxes.shown[0].text, "下传成功");
        // The simulator logs each frame it receives after "<- ".
        EXPECT_TRUE(sim.waitForOutput("<- 7E FF 00 05 FF FF FF")) << sim.output();
        EXPECT_TRUE(sim.waitForOutput("<- 7E 03 00 07 FF 03")) << sim.output();

        boxes.shown.clear();
        // One setting after another, each once the last one is confirmed.
        QTimer::singleShot(0, [&] {
            std::size_t expected = 0;
            for (QPushButton* button : {Form2->Button1, Form2->Button2, Form2->Button3}) {
                button->click();
                ++expected;
                WaitUntil([&] { return boxes.shown.size() >= expected; }, 3000ms);
            }
            Form2->close();
        });
        form1->Button5->click();
        EXPECT_EQ(boxes.count("设置成功", "关机延时!"), 1u) << sim.output();
        EXPECT_EQ(boxes.count("设置成功", "电动幕联动"), 1u) << sim.output();
        EXPECT_EQ(boxes.count("设置成功", "投影机联动"), 1u) << sim.output();
        // Exactly one box per setting, and no others.
        EXPECT_EQ(boxes.shown.size(), 3u);
        EXPECT_TRUE(errors.messages.empty());

        // Closed so the next mode starts with a closed port.
        form1->Button2->click();
        EXPECT_EQ(serial::SerialPort.closed, 1);
    }
}

TEST_F(GatewayWindowTest, AGatewayThatGoesAwayIsReleasedAndReportedOnce) {
    for (const auto mode : {Ser2NetGateway::Mode::Raw, Ser2NetGateway::Mode::Rfc2217}) {
        SimProcess sim({});
        Ser2NetGateway gateway(sim.devicePath(), mode, "38400n81");
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        boxes.shown.clear();
        OpenPort(gateway.url());
        // The gateway dies while the window holds its connection.
        gateway.kill();
        ASSERT_TRUE(WaitUntil([&] { return boxes.count("串口未开", "com error") >= 1; }));
        EXPECT_EQ(serial::SerialPort.closed, 1);
        EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
        // Later ticks must not report again.
        RunEventsFor(100ms);
        EXPECT_EQ(boxes.shown.size(), 1u);
    }
}

// Puts a device in the port record's place for the length of a test, even
// one that ends early.
class DeviceInPlace {
public:
    explicit DeviceInPlace(serial::SerialDevice& device) { serial::SerialPort.device = &device; }
    // The port is closed while the wrapped device is still in place, then the system device is put
    // back.
    ~DeviceInPlace() {
        if (serial::SerialPort.closed == 0)
            serial::TogglePort(serial::SerialPort, "");
        serial::SerialPort.device = &serial::SystemSerialDevice();
    }
    DeviceInPlace(const DeviceInPlace&) = delete;
    DeviceInPlace& operator=(const DeviceInPlace&) = delete;
};

// Wraps the system's device and notes the cursor while the open runs.
class CursorWatch final : public serial::SerialDevice {
public:
    std::optional<Qt::CursorShape> duringOpen;
    serial::OpenedChannel Open(const std::string& path) override {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        // Empty when no override cursor was set at the time of the open.
        duringOpen = cursor != nullptr ? std::optional(cursor->shape()) : std::nullopt;
        // Delegates, so each case meets the real open's failure.
        return serial::SystemSerialDevice().Open(path);
    }
};

TEST_F(GatewayWindowTest, AnOpenThatFailsShowsTheCauseUnderTheBusyCursor) {
    // A listener that accepts but never answers, and a port with no listener.
    SilentListener silent;
    const int nobody = FreeTcpPort();
    // Gateways that accept the connection and close it at once: ser2net
    // without its device, and one that says nothing.
    Ser2NetGateway missing("/dev/dalmora-no-such-adapter", Ser2NetGateway::Mode::Raw, "38400n81");
    ASSERT_TRUE(missing.ok()) << missing.log();
    // A gateway that only closes the connection.
    RogueGateway mute({"close"});
    struct Case {
        std::string name;
        std::string cause;
    };
    const std::vector<Case> cases{
        {"tcp://127.0.0.1:" + std::to_string(nobody), "was refused"},
        {"rfc2217://dalmora-gateway.invalid:4001", "No such host"},
        {"rfc2217://127.0.0.1:" + std::to_string(silent.port()),
         "did not answer the RFC 2217 negotiation"},
        {"rfc2217://127.0.0.1", "Not a valid gateway address"},
        {missing.url(), "closed the connection during the open; it said: \"Device open failure"},
        {mute.url(), "closed the connection during the open (its device may be missing"},
    };
    CursorWatch watch;
    const DeviceInPlace inPlace(watch);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        watch.duringOpen.reset();
        form1->COMlist->setEditText(QString::fromStdString(c.name));
        form1->Button2->click();
        // The wait cursor was on during the open and is gone once the open fails.
        EXPECT_EQ(watch.duringOpen, std::optional(Qt::WaitCursor));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(serial::SerialPort.closed, 1);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "串口打开错误");
        EXPECT_EQ(boxes.shown[0].caption, "com error");
        EXPECT_NE(OpenFailureCause(boxes.shown[0]).find(c.cause), std::string::npos)
            << boxes.shown[0].detail;
        EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
        // Closes the port if a case opened it after all, so the next case starts closed.
        if (serial::SerialPort.closed == 0)
            form1->Button2->click();
    }
}

// Wraps the system's device and times every call that a tick makes.
class ReadClock final : public serial::SerialDevice {
public:
    // The longest single call seen and the number of calls.
    std::chrono::steady_clock::duration longest{};
    int calls = 0;
    serial::OpenedChannel Open(const std::string& path) override {
        serial::OpenedChannel opened = serial::SystemSerialDevice().Open(path);
        // Only an opened channel is wrapped; a failed open passes through unchanged.
        if (opened.channel)
            opened.channel = std::make_unique<Timed>(*this, std::move(opened.channel));
        return opened;
    }

private:
    class Timed final : public serial::ForwardingChannel {
        // Runs any call, keeps the longest time and counts it, and returns the call's result.
        template <typename Call> auto timed(Call call) {
            const auto start = std::chrono::steady_clock::now();
            auto result = call();
            clock_.longest = std::max(clock_.longest, std::chrono::steady_clock::now() - start);
            ++clock_.calls;
            return result;
        }

    public:
        Timed(ReadClock& clock, std::unique_ptr<serial::Channel> inner)
            : serial::ForwardingChannel(std::move(inner)), clock_(clock) {}
        serial::IoResult BytesWaiting() override {
            return timed([&] { return serial::ForwardingChannel::BytesWaiting(); });
        }
        bool HungUp() override {
            return timed([&] { return serial::ForwardingChannel::HungUp(); });
        }
        void Purge() override {
            timed([&] {
                serial::ForwardingChannel::Purge();
                // Purge returns nothing, so the lambda returns 0 to give timed a value.
                return 0;
            });
        }
        bool MoreArriving() override {
            return timed([&] { return serial::ForwardingChannel::MoreArriving(); });
        }
        serial::IoResult Read(std::uint8_t* buffer, std::size_t count) override {
            return timed([&] { return serial::ForwardingChannel::Read(buffer, count); });
        }

        ReadClock& clock_;
    };
};

TEST_F(GatewayWindowTest, AFloodOfTelnetCommandsNeverStallsTheWindow) {
    // RFC 2217 gateways that agree to everything, then send nothing but
    // Telnet commands (for four seconds, so that a window that cannot get
    // away from them still comes back).
    const std::vector<std::vector<std::string>> gateways{
        {"flood", "--rfc2217", "--wait", "0.3", "--seconds", "4"},
        {"flood", "--rfc2217", "--kind", "do", "--deaf", "--wait", "0.3", "--seconds", "4"},
    };
    ReadClock clock;
    const DeviceInPlace inPlace(clock);
    for (const auto& args : gateways) {
        RogueGateway gateway(args);
        ASSERT_NE(gateway.port(), 0);
        // args[2] differs between the two gateways and labels the trace and the recorded
        // properties.
        SCOPED_TRACE(args[2]);
        boxes.shown.clear();
        OpenPort(gateway.url("rfc2217"));
        // Reset after the open, so only the ticks' calls are measured.
        clock.longest = {};
        clock.calls = 0;

        // A probe of the event loop every 5 ms: the longest gap between two
        // of its turns is the longest time the window did not answer.
        QElapsedTimer since;
        qint64 longestGap = 0;
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout,
                         [&] { longestGap = std::max(longestGap, since.restart()); });
        since.start();
        probe.start();
        // 1.5 s, while the 4 s flood is still running.
        RunEventsFor(1500ms);
        probe.stop();
        // The time since its last turn counts too.
        longestGap = std::max(longestGap, since.elapsed());

        const double longestRead = std::chrono::duration<double>(clock.longest).count();
        RecordProperty(args[2] + "-longest-gap-ms", static_cast<int>(longestGap));
        RecordProperty(args[2] + "-longest-read-us", static_cast<int>(longestRead * 1e6));
        // The window answered at least every 100 ms, and no single call took 0.1 s.
        EXPECT_LT(longestGap, 100);
        EXPECT_LT(longestRead, 0.1);
        // Calls came through the wrapper, so the ticks did run.
        EXPECT_GT(clock.calls, 0);
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(serial::SerialPort.closed, 0);
        form1->Button2->click();
        EXPECT_EQ(serial::SerialPort.closed, 1);
    }
}

TEST_F(GatewayWindowTest, TheGatewayUrlIsReadAndStoredAsTyped) {
    // An IPv6 literal in brackets.
    const QString url = QStringLiteral("rfc2217://[::1]:4001");
    QTemporaryDir profiles;
    const QString profile = profiles.filePath(QStringLiteral("room.ini"));
    WriteBytes(profile, "[Option]\r\nOpen=7E 01\r\n");
    form1->COMlist->setEditText(url);
    dialogs.openAnswers.push_back(profile);
    form1->Button1->click();
    // The URL is stored exactly as typed.
    EXPECT_TRUE(ReadBytes(config->settingsPath()).contains("[COM]\r\nCOM=" + url.toUtf8() + "\r\n"))
        << ReadBytes(config->settingsPath()).toStdString();

    // The next start shows it again.
    form1.reset();
    // The port was never opened, so no reset is needed before the rebuild.
    MakeForms();
    EXPECT_EQ(form1->COMlist->currentText(), url);
}

// make demo NETWORK=1: the demo's port is ser2net's, and the simulator
// answers through it.
TEST(GatewayDemo, TheNetworkDemoBridgesTheSimulatorThroughSer2net) {
    // The build folder is the parent of the app's folder.
    const QString build = QFileInfo(QStringLiteral(DALMORA_APP_PATH)).absoluteDir().filePath("..");
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NETWORK"), QStringLiteral("1"));
    // The demo is given the test's temporary folder.
    env.insert(QStringLiteral("TMPDIR"), QDir::tempPath());
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    // In a session of its own, so that the whole demo can be ended at once.
    demo.start(
        QStringLiteral("setsid"),
        {QStringLiteral("bash"), QStringLiteral(DALMORA_SOURCE_DIR "/scripts/demo.sh"), build});
    ASSERT_TRUE(demo.waitForStarted(5000));
    // The demo prints the URL it bridges to; the loop reads output for up to about 10 s (100 × 100
    // ms) until the line appears.
    const QRegularExpression urlLine(
        QStringLiteral("bridges \\S+ to (tcp://127\\.0\\.0\\.1:\\d+)"));
    QString output;
    QString url;
    for (int i = 0; i < 100 && url.isEmpty(); ++i) {
        demo.waitForReadyRead(100);
        output += QString::fromUtf8(demo.readAll());
        const auto match = urlLine.match(output);
        if (match.hasMatch())
            url = match.captured(1);
    }
    ASSERT_FALSE(url.isEmpty()) << output.toStdString();

    serial::SerialPortRecord port;
    // A record of its own, apart from the window's port.
    serial::TogglePort(port, url.toStdString());
    EXPECT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);
    // A delay setting; the simulator answers 7E 01 00 09.
    const std::uint8_t frame[] = {0x7E, 0x02, 0x00, 0x09, 0x05};
    serial::WritePort(port, sizeof frame, frame);
    std::string reply;
    // Up to 200 reads 10 ms apart; after each ReadPort the first rxCount bytes of rxBuffer are
    // new.
    for (int i = 0; i < 200 && reply.size() < 4; ++i) {
        serial::ReadPort(port);
        reply.append(port.rxBuffer.begin(), port.rxBuffer.begin() + port.rxCount);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(reply, std::string("\x7E\x01\x00\x09", 4));
    if (port.closed == 0)
        serial::TogglePort(port, "");

    ::kill(-static_cast<pid_t>(demo.processId()), SIGTERM);
    EXPECT_TRUE(demo.waitForFinished(10000));
}

} // namespace
} // namespace dalmora::test
