// dalmora-cli on a line that returns what is sent: a loopback plug or an
// echoing converter with nothing behind it fails every command with its own
// exit code and says why; an echoing converter with a controller behind it
// works as a plain line does.
#include "tests/cli/cli_fixture.h"
#include "tests/support/echo_line.h"
#include "tests/support/hex.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace dalmora::test {
namespace {

// A room whose code set has an empty Close code (a four-byte frame, which
// cannot be told from a reply) besides codes of one and two bytes.
const char* RoomProfile = "[Option]\r\n"
                          "Open=01 02\r\n"
                          "Close=\r\n"
                          "Video=0A\r\n"
                          "Rgb=0B 0C\r\n"
                          "BaudRate=9600\r\n"
                          "Parity=2\r\n" // sent as parity index 1
                          "[Linkage]\r\n"
                          "ShutdownDelay=5\r\n"
                          "ScreenLink=on\r\n"
                          "ProjectorLink=off\r\n";

const std::vector<std::uint8_t> DownloadBytes =
    Bytes("7E 03 00 05 01 02  7E 01 00 04  7E 02 00 07 0A  7E 03 00 06 0B 0C  7E 03 00 08 01 01");

const QString EchoLine1 = QStringLiteral("the line returns what is sent (loopback plug, echoing "
                                         "converter or wrong cable): no controller answered");

class EchoCli : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        QFile file(root() + QStringLiteral("/room.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(RoomProfile);
    }
    Result run(const QStringList& command, const EchoLine& line, const QStringList& more = {}) {
        return cli(command +
                   QStringList{QStringLiteral("--port"), QString::fromStdString(line.path())} +
                   more);
    }
};

struct EchoCase {
    const char* name;
    QStringList command;
    const char* prefix; // before the line's first message on standard error
    std::vector<std::uint8_t> sent;
};

void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

const QStringList DownloadCommand{"download", "--profile", "room.ini"};

class EchoOnly : public EchoCli, public ::testing::WithParamInterface<EchoCase> {};

// Fails with exit 8 and says why; no success is printed; the step is not
// sent again, whatever --retries allows.
TEST_P(EchoOnly, FailsWithItsOwnExitCodeAndIsNotSentAgain) {
    const EchoCase& c = GetParam();
    const EchoLine line;
    const Result r = run(c.command, line,
                         {QStringLiteral("--timeout"), QStringLiteral("0.5"),
                          QStringLiteral("--retries"), QStringLiteral("2")});
    EXPECT_EQ(r.exitCode, 8) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("dalmora-cli: ") + QLatin1String(c.prefix) +
                                 EchoLine1 + u'\n'))
        << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Download successful"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Setting accepted"))) << r.out.toStdString();
    EXPECT_EQ(Hex(line.received()), Hex(c.sent)); // one try

    const EchoLine again;
    const Result j =
        run(c.command, again,
            {QStringLiteral("--timeout"), QStringLiteral("0.5"), QStringLiteral("--json")});
    EXPECT_EQ(j.exitCode, 8) << j.err.toStdString();
    const QJsonObject json = j.json();
    EXPECT_FALSE(json[QStringLiteral("ok")].toBool());
    EXPECT_EQ(json[QStringLiteral("exitCode")].toInt(), 8);
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("line-echoes"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EchoOnly,
    ::testing::Values(
        EchoCase{"download", DownloadCommand, "", DownloadBytes},
        EchoCase{"set_delay", {"set", "delay", "2"}, "", Bytes("7E 02 00 09 02")},
        EchoCase{"set_screen", {"set", "screen", "on"}, "", Bytes("7E 02 00 0A 01")},
        EchoCase{"set_projector", {"set", "projector", "off"}, "", Bytes("7E 02 00 0B 00")},
        EchoCase{
            "apply", {"apply", "--profile", "room.ini"}, "step 1 of 4, download: ", DownloadBytes}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// An empty code set still sends the serial parameters in a six-byte frame:
// its echo keeps the four echoed code frames from making a download.
TEST_F(EchoCli, AnEchoedDownloadOfEmptyCodesIsNoDownload) {
    QFile file(root() + QStringLiteral("/empty.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Option]\r\nOpen=\r\nClose=\r\nVideo=\r\nRgb=\r\nBaudRate=9600\r\nParity=2\r\n");
    file.close();
    const EchoLine line;
    const Result r = run({QStringLiteral("download"), QStringLiteral("--profile"),
                          QStringLiteral("empty.ini"), QStringLiteral("--json")},
                         line, {QStringLiteral("--timeout"), QStringLiteral("0.5")});
    EXPECT_EQ(r.exitCode, 8) << r.err.toStdString();
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("acknowledged")].toInt(), 4);
    const QJsonArray echoes = json[QStringLiteral("echoes")].toArray();
    ASSERT_EQ(echoes.size(), 1);
    EXPECT_EQ(echoes[0].toString().toStdString(), "7E 03 00 08 01 01");
}

// With the default timeout of 5 s the tool does not wait it out: the line is
// judged once it has been quiet for the receiver's count-down (2 s) after the
// echoes.
TEST_F(EchoCli, DecidesBeforeTheTimeoutOnceTheLineIsQuiet) {
    const EchoLine line;
    const Result r = run({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("5")},
                         line, {QStringLiteral("--trace")});
    EXPECT_EQ(r.exitCode, 8) << r.err.toStdString();
    EXPECT_LT(r.ms, 4000);
    EXPECT_GE(r.ms, 1900);
    EXPECT_TRUE(r.err.contains(QStringLiteral(
        "echo 7E 02 00 09 05: the shutdown delay frame came back as it was sent, not a reply")))
        << r.err.toStdString();
}

// An echoing converter on a working line: the echoes are skipped, the
// controller's replies count, as on a plain line.
TEST_F(EchoCli, AnEchoingConverterWithAControllerBehindItWorks) {
    {
        const EchoLine line(EchoLine::Behind::Controller);
        const Result r = run(DownloadCommand, line, {QStringLiteral("--trace")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("Download successful\n"));
        // The four frames of five bytes or more came back and were skipped.
        EXPECT_EQ(r.err.count(QRegularExpression(QStringLiteral("ms  echo 7E "))), 4)
            << r.err.toStdString();
    }
    {
        const EchoLine line(EchoLine::Behind::Controller);
        const Result r =
            run({QStringLiteral("set"), QStringLiteral("screen"), QStringLiteral("on")}, line);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("Setting accepted\n"));
    }
    {
        const EchoLine line(EchoLine::Behind::Controller);
        const Result r =
            run({QStringLiteral("apply"), QStringLiteral("--profile"), QStringLiteral("room.ini")},
                line);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.count(QStringLiteral("Setting accepted")), 3) << r.out.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("download: Download successful")))
            << r.out.toStdString();
        EXPECT_EQ(line.replies(), 8);
    }
}

// Echoes that a line spoils on the way back: noise that changes the last
// byte of a frame, a gateway that hands the echo on in two pieces 150 ms
// apart. They are still no answer: no success, exit 8. An empty code set
// makes the download's code frames four bytes long (their echoes are replies
// by the protocol's rule), so the serial-parameter frame alone tells.
struct SpoiltCase {
    const char* name;
    EchoLine::Fault fault;
    QStringList command;
};

void PrintTo(const SpoiltCase& c, std::ostream* os) {
    *os << c.name;
}

class SpoiltEcho : public EchoCli, public ::testing::WithParamInterface<SpoiltCase> {
protected:
    void SetUp() override {
        EchoCli::SetUp();
        QFile file(root() + QStringLiteral("/empty.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "[Option]\r\nOpen=\r\nClose=\r\nVideo=\r\nRgb=\r\nBaudRate=9600\r\nParity=2\r\n");
    }
};

TEST_P(SpoiltEcho, IsNoAnswer) {
    const SpoiltCase& c = GetParam();
    const EchoLine line(EchoLine::Behind::Nothing, c.fault);
    const Result r = run(c.command, line, {QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 8) << r.out.toStdString() << r.err.toStdString();
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("line-echoes"));
    EXPECT_FALSE(json[QStringLiteral("echoes")].toArray().isEmpty());
}

const QStringList EmptyDownload{"download", "--profile", "empty.ini"};

INSTANTIATE_TEST_SUITE_P(
    Faults, SpoiltEcho,
    ::testing::Values(
        SpoiltCase{"download_last_byte_changed", EchoLine::Fault::LastByteChanged, EmptyDownload},
        SpoiltCase{
            "set_last_byte_changed", EchoLine::Fault::LastByteChanged, {"set", "delay", "5"}},
        SpoiltCase{"room_download_last_byte_changed", EchoLine::Fault::LastByteChanged,
                   DownloadCommand},
        SpoiltCase{"download_in_two_pieces", EchoLine::Fault::InTwoPieces, EmptyDownload},
        SpoiltCase{"set_in_two_pieces", EchoLine::Fault::InTwoPieces, {"set", "screen", "on"}}),
    [](const ::testing::TestParamInfo<SpoiltCase>& info) { return std::string(info.param.name); });

// The same faults on an echoing converter with a controller behind it: the
// spoilt echoes are skipped and the controller's replies count.
TEST_F(EchoCli, SpoiltEchoesBeforeAControllersRepliesAreSkipped) {
    for (const EchoLine::Fault fault :
         {EchoLine::Fault::LastByteChanged, EchoLine::Fault::InTwoPieces}) {
        const EchoLine line(EchoLine::Behind::Controller, fault);
        const Result r =
            run({QStringLiteral("apply"), QStringLiteral("--profile"), QStringLiteral("room.ini")},
                line, {QStringLiteral("--trace")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.count(QStringLiteral("Setting accepted")), 3) << r.out.toStdString();
        // Open, Video, Computer, serial parameters and the three settings.
        EXPECT_EQ(r.err.count(QRegularExpression(QStringLiteral("ms  echo 7E "))), 7)
            << r.err.toStdString();
    }
}

TEST_F(EchoCli, HelpDocumentsTheExitCode) {
    const Result r = cli({QStringLiteral("--help")});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^  8 +the frames came back as they were sent"),
                                   QRegularExpression::MultilineOption)
                    .match(r.out)
                    .hasMatch())
        << r.out.toStdString();
}

} // namespace
} // namespace dalmora::test
