// dalmora-cli with its port behind a serial-over-IP gateway: ser2net bridging
// the controller simulator, raw and by RFC 2217, the gateway killed during a
// download, and the gateways that refuse, cannot be found or never answer.
#include "serial/serialport.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/build_slowdown.h"
#include "tests/support/gateway.h"
#include "tests/support/simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dalmora::test {
namespace {

// Fixture for running dalmora-cli against serial-over-IP gateways. Its helper writes the
// Dalmora.ini code set that the download runs here rely on, since none of them passes --profile.
class GatewayCliTest : public CliTest {
protected:
    // Dalmora.ini with the code set to download (Parity=无校验 in GBK).
    void WriteCodeSet(const std::string& open, const std::string& video) {
        // The configuration directory may not exist yet in a fresh test root, and the open below
        // would fail without it.
        ASSERT_TRUE(QDir().mkpath(configDir()));
        QFile file(configDir() + QStringLiteral("/Dalmora.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Close and Rgb stay fixed and only Open and Video vary between tests. The parity value is
        // written as raw GBK bytes, not UTF-8.
        const std::string text =
            "[Option]\r\nOpen=" + open + "\r\nClose=7E 02\r\nVideo=" + video +
            "\r\nRgb=12 34\r\nBaudRate=9600\r\nParity=\xCE\xDE\xD0\xA3\xD1\xE9\r\n";
        // The explicit size writes the std::string's bytes as they are, with no conversion of the
        // non-UTF-8 parity bytes.
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
};

TEST_F(GatewayCliTest, DownloadAndTheThreeSettingsThroughBothKindsOfGateway) {
    // The longest code, all 0xFF: its frame's length byte is 0xFF too.
    const std::string longest = Repeat("FF ", 254);
    // A frame's length byte is the code length plus one, so a 254-byte code gives 255 (0xFF).
    // Video "FF 0B" gives length 03, which is checked below.
    WriteCodeSet(longest, "FF 0B");
    // This spells the simulator's log line for the Open frame: header 7E FF 00 05, then the 254 FF
    // code bytes.
    const std::string longestFrame = "7E FF 00 05 " + Repeat("FF ", 253) + "FF = ";
    // Each gateway kind gets its own simulator and gateway, so nothing carries over from the raw
    // run into the RFC 2217 run.
    for (const auto mode : {Ser2NetGateway::Mode::Raw, Ser2NetGateway::Mode::Rfc2217}) {
        SimProcess sim({});
        ASSERT_FALSE(sim.devicePath().empty()) << sim.errorOutput();
        Ser2NetGateway gateway(sim.devicePath(), mode, "38400n81");
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        // The gateway's URL is the --port value; its scheme selects a raw or an RFC 2217
        // connection.
        const QString port = QString::fromStdString(gateway.url());

        const Result download = cli({QStringLiteral("download"), QStringLiteral("--port"), port});
        EXPECT_EQ(download.exitCode, 0) << download.err.toStdString() << sim.output();
        EXPECT_EQ(download.out, QStringLiteral("Download successful\n"));
        // The simulator logs each received frame after "<-", so these checks prove the frames
        // crossed the gateway intact.
        EXPECT_TRUE(sim.waitForOutput("<- " + longestFrame)) << sim.output();
        EXPECT_TRUE(sim.waitForOutput("<- 7E 03 00 07 FF 0B")) << sim.output();

        const QStringList settings[] = {
            {QStringLiteral("delay"), QStringLiteral("5")},
            {QStringLiteral("screen"), QStringLiteral("on")},
            {QStringLiteral("projector"), QStringLiteral("off")},
        };
        // Each setting is its own dalmora-cli process, so each one opens the gateway connection
        // anew.
        for (const QStringList& setting : settings) {
            const Result set = cli(QStringList{QStringLiteral("set")} + setting +
                                   QStringList{QStringLiteral("--port"), port});
            EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
            EXPECT_EQ(set.out, QStringLiteral("Setting accepted\n"));
        }
        // Only the last frame is checked, as a sample: projector off is type 0B with value 00.
        EXPECT_TRUE(sim.waitForOutput("<- 7E 02 00 0B 00")) << sim.output();
    }
}

TEST_F(GatewayCliTest, AGatewayKilledDuringTheDownloadEndsItWithExit7AndCountsWhatCame) {
    WriteCodeSet("7E 01", "0A 0B");
    for (const auto mode : {Ser2NetGateway::Mode::Raw, Ser2NetGateway::Mode::Rfc2217}) {
        // The controller acknowledges the first frame only; the gateway dies
        // after that acknowledgement went out, during the pauses of the
        // download, and the frames after it fail.
        SimProcess sim({"--no-answer", "close", "--no-answer", "video", "--no-answer", "rgb",
                        "--no-answer", "params"});
        Ser2NetGateway gateway(sim.devicePath(), mode, "38400n81");
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        // start() does not wait for the process, so the gateway can be killed while it runs. The
        // 30 s timeout ensures that only the lost port can end the run quickly.
        start(process, {QStringLiteral("download"), QStringLiteral("--port"),
                        QString::fromStdString(gateway.url()), QStringLiteral("--timeout"),
                        QStringLiteral("30"), QStringLiteral("--json")});
        // The simulator logs this line once its acknowledgement of the Open frame (type 05) has
        // been sent.
        ASSERT_TRUE(sim.waitForOutput("-> reply 7E 01 00 05")) << sim.output();
        // The pause lets that acknowledgement cross the gateway before the kill, so exactly one
        // acknowledgement reaches the tool.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gateway.kill();
        const Result run = finish(process, clock);
        EXPECT_EQ(run.exitCode, 7) << run.err.toStdString();
        // Far below the 30 s timeout: the lost connection must end the download at once.
        EXPECT_LT(run.ms, 5000);
        // The five frames are Open, Close, Video, Rgb and the serial parameters; only the first
        // came back.
        EXPECT_TRUE(run.err.contains(QLatin1String("1 of 5 acknowledgements came in order")))
            << run.err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("port-lost"));
        EXPECT_EQ(json[QStringLiteral("acknowledged")].toInt(), 1);
    }
}

TEST_F(GatewayCliTest, AGatewayThatTurnsTheClientAwayIsExit4WithItsWords) {
    WriteCodeSet("7E 01", "0A 0B");
    // No device has this path, so ser2net fails when it opens the device; the gateway itself still
    // listens, which ok() checks.
    const std::string missing = "/dev/dalmora-no-such-adapter";
    Ser2NetGateway missingRaw(missing, Ser2NetGateway::Mode::Raw, "38400n81");
    Ser2NetGateway missingTelnet(missing, Ser2NetGateway::Mode::Rfc2217, "38400n81");
    SimProcess sim({});
    Ser2NetGateway taken(sim.devicePath(), Ser2NetGateway::Mode::Raw, "38400n81", false);
    for (const Ser2NetGateway* g : {&missingRaw, &missingTelnet, &taken})
        ASSERT_TRUE(g->ok()) << g->log();
    // Another client holds the line of `taken`.
    serial::SerialPortRecord first;
    // TogglePort with the URL connects this record as the client holding the line, so the gateway
    // turns later clients away. The same call with an empty name releases it at the end.
    serial::TogglePort(first, taken.url());
    ASSERT_EQ(first.closed, 0);
    // This gateway closes the connection during the open without saying why; the expected cause
    // gives the tool's guess instead.
    RogueGateway mute({"close"});
    struct Case {
        std::string port;
        QString cause;
    };
    // Each cause is matched with contains, so only the quoted part has to appear in the error
    // text.
    const std::vector<Case> cases{
        {missingRaw.url(), QStringLiteral("closed the connection during the open; it said: "
                                          "\"Device open failure: Value or file not found\".")},
        {missingTelnet.url(), QStringLiteral("it said: \"Device open failure")},
        {taken.url(), QStringLiteral("it said: \"Port already in use\".")},
        {mute.url(), QStringLiteral("closed the connection during the open (its device may be "
                                    "missing or in use by another client).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        for (const char* command : {"download", "set"}) {
            QStringList args{QString::fromLatin1(command)};
            // set needs a value; delay 5 is a valid one.
            if (args.front() == QLatin1String("set"))
                args << QStringLiteral("delay") << QStringLiteral("5");
            const Result run =
                cli(args + QStringList{QStringLiteral("--port"), QString::fromStdString(c.port),
                                       QStringLiteral("--json")});
            EXPECT_EQ(run.exitCode, 4) << command << ": " << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QStringLiteral("The serial port could not be opened")))
                << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(c.cause)) << run.err.toStdString();
            EXPECT_EQ(run.json()[QStringLiteral("error")].toString(),
                      QStringLiteral("port-open-failed"));
            // A refused open has to be reported promptly rather than after a reply timeout.
            EXPECT_LT(run.ms, 2000);
        }
    }
    serial::TogglePort(first, "");
}

TEST_F(GatewayCliTest, AFloodOfTelnetCommandsDoesNotOutliveTheTimeout) {
    // Gateways that send nothing but Telnet commands (for ten seconds, so
    // that a command that cannot get away from them still ends); the
    // controller never answers. One second of --timeout, half a second
    // more at most. Through a raw connection the same bytes are data, a
    // line that never falls quiet: the open drops its old traffic for half
    // a second first.
    struct Case {
        std::vector<std::string> args;
        const char* scheme;
        qint64 atMostMs;
    };
    // Each entry gives the gateway's arguments, the URL scheme to reach it, and the bound in ms.
    // That bound is 1 s of --timeout plus 0.5 s, or plus 1 s over tcp, where the open first drains
    // for half a second.
    const std::vector<Case> gateways{
        {{"flood", "--rfc2217", "--seconds", "10"}, "rfc2217", 1500},
        {{"flood", "--rfc2217", "--kind", "do", "--deaf", "--seconds", "10"}, "rfc2217", 1500},
        {{"flood", "--rfc2217", "--wait", "0.3", "--seconds", "10"}, "rfc2217", 1500},
        {{"flood", "--seconds", "10"}, "tcp", 2000},
    };
    for (const auto& [args, scheme, atMostMs] : gateways) {
        RogueGateway gateway(args);
        ASSERT_NE(gateway.port(), 0);
        std::string what;
        for (const std::string& a : args)
            what += a + " ";
        SCOPED_TRACE(what + gateway.url(scheme));
        const Result run =
            cli({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("5"),
                 QStringLiteral("--port"), QString::fromStdString(gateway.url(scheme)),
                 QStringLiteral("--timeout"), QStringLiteral("1")});
        // A flood of commands counts as a controller that never confirmed (exit 5), not as a
        // failed open.
        EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String("no confirmation"))) << run.err.toStdString();
        // BuildSlowdown scales the bound for slower builds.
        EXPECT_LT(run.ms, atMostMs * BuildSlowdown);
    }
}

TEST_F(GatewayCliTest, AGatewayThatCannotBeOpenedIsExit4WithItsCause) {
    WriteCodeSet("7E 01", "0A 0B");
    SilentListener silent;
    // A free port has no listener, so the connection is refused.
    const QString nobody = QStringLiteral("tcp://127.0.0.1:%1").arg(FreeTcpPort());
    struct Case {
        QString port;
        QString cause;
    };
    const std::vector<Case> cases{
        {nobody, QStringLiteral("was refused: nothing listens on port")},
        {QStringLiteral("rfc2217://dalmora-gateway.invalid:4001"),
         QStringLiteral("No such host: the name dalmora-gateway.invalid")},
        {QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port()),
         QStringLiteral("did not answer the RFC 2217 negotiation within 1 s")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        const Result run = cli({QStringLiteral("download"), QStringLiteral("--port"), c.port,
                                QStringLiteral("--json")});
        EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("The serial port could not be opened")))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.cause)) << run.err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        // The JSON reports the --port string exactly as it was given.
        EXPECT_EQ(json[QStringLiteral("device")].toString(), c.port);
        // The bound leaves room for the 1 s negotiation wait and the name lookup.
        EXPECT_LT(run.ms, 4000);
    }
}

TEST_F(GatewayCliTest, ARawGatewayThatNeverAnswersIsASilentController) {
    WriteCodeSet("7E 01", "0A 0B");
    SilentListener silent;
    const Result run = cli({QStringLiteral("download"), QStringLiteral("--port"),
                            QStringLiteral("tcp://127.0.0.1:%1").arg(silent.port()),
                            QStringLiteral("--timeout"), QStringLiteral("0.5")});
    EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("Nothing at all came from the controller")))
        << run.err.toStdString();
}

} // namespace
} // namespace dalmora::test
