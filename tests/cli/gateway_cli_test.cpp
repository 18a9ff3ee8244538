// dalmora-cli with its port behind a serial-over-IP gateway: ser2net bridging
// the controller simulator, raw and by RFC 2217, the gateway killed during a
// download, and the gateways that refuse, cannot be found or never answer.
#include "tests/cli/cli_fixture.h"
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

#include <string>

namespace dalmora::test {
namespace {

class GatewayCliTest : public CliTest {
protected:
    // Dalmora.ini with the code set to download (Parity=无校验 in GBK).
    void WriteCodeSet(const std::string& open, const std::string& video) {
        ASSERT_TRUE(QDir().mkpath(configDir()));
        QFile file(configDir() + QStringLiteral("/Dalmora.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string text =
            "[Option]\r\nOpen=" + open + "\r\nClose=7E 02\r\nVideo=" + video +
            "\r\nRgb=12 34\r\nBaudRate=9600\r\nParity=\xCE\xDE\xD0\xA3\xD1\xE9\r\n";
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
};

TEST_F(GatewayCliTest, DownloadAndTheThreeSettingsThroughBothKindsOfGateway) {
    // The longest code, all 0xFF: its frame's length byte is 0xFF too.
    const std::string longest = Repeat("FF ", 254);
    WriteCodeSet(longest, "FF 0B");
    const std::string longestFrame = "7E FF 00 05 " + Repeat("FF ", 253) + "FF = ";
    for (const auto mode : {Ser2NetGateway::Mode::Raw, Ser2NetGateway::Mode::Rfc2217}) {
        SimProcess sim({});
        ASSERT_FALSE(sim.devicePath().empty()) << sim.errorOutput();
        Ser2NetGateway gateway(sim.devicePath(), mode, "38400n81");
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        const QString port = QString::fromStdString(gateway.url());

        const Result download = cli({QStringLiteral("download"), QStringLiteral("--port"), port});
        EXPECT_EQ(download.exitCode, 0) << download.err.toStdString() << sim.output();
        EXPECT_EQ(download.out, QStringLiteral("下传成功\n"));
        EXPECT_TRUE(sim.waitForOutput("<- " + longestFrame)) << sim.output();
        EXPECT_TRUE(sim.waitForOutput("<- 7E 03 00 07 FF 0B")) << sim.output();

        const QStringList settings[] = {
            {QStringLiteral("delay"), QStringLiteral("5")},
            {QStringLiteral("screen"), QStringLiteral("on")},
            {QStringLiteral("projector"), QStringLiteral("off")},
        };
        for (const QStringList& setting : settings) {
            const Result set = cli(QStringList{QStringLiteral("set")} + setting +
                                   QStringList{QStringLiteral("--port"), port});
            EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
            EXPECT_EQ(set.out, QStringLiteral("设置成功\n"));
        }
        EXPECT_TRUE(sim.waitForOutput("<- 7E 02 00 0B 00")) << sim.output();
    }
}

TEST_F(GatewayCliTest, AGatewayKilledDuringTheDownloadEndsItWithExit7) {
    WriteCodeSet("7E 01", "0A 0B");
    for (const auto mode : {Ser2NetGateway::Mode::Raw, Ser2NetGateway::Mode::Rfc2217}) {
        SimProcess sim({"--silent"});
        Ser2NetGateway gateway(sim.devicePath(), mode, "38400n81");
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process, {QStringLiteral("download"), QStringLiteral("--port"),
                        QString::fromStdString(gateway.url()), QStringLiteral("--timeout"),
                        QStringLiteral("30"), QStringLiteral("--json")});
        ASSERT_TRUE(sim.waitForOutput("<- 7E")) << sim.output();
        gateway.kill();
        const Result run = finish(process, clock);
        EXPECT_EQ(run.exitCode, 7) << run.err.toStdString();
        EXPECT_LT(run.ms, 5000);
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("port-lost"));
    }
}

TEST_F(GatewayCliTest, AGatewayThatCannotBeOpenedIsExit4WithItsCause) {
    WriteCodeSet("7E 01", "0A 0B");
    SilentListener silent;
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
        EXPECT_TRUE(run.err.contains(QStringLiteral("串口打开错误"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.cause)) << run.err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        EXPECT_EQ(json[QStringLiteral("device")].toString(), c.port);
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
