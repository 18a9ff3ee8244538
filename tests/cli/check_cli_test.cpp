// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// `check`: a code text read as the download reads it.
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

// ---------------------------------------------------------------------- check

TEST_F(CliTest, CheckShowsTheBytesAndTheWholeFrame) {
    // Each case lists the arguments that follow `check --json`, then what the JSON must report:
    // the type number, the bytes as upper-case two-digit hex, and the whole frame built around
    // them.
    struct Case {
        QStringList args;
        int type;
        QString bytes;
        QString frame;
    };
    // A frame is 7E, then a length byte equal to the byte count plus one, then 00 and the type,
    // then the bytes. For example "A 0B" becomes 0A 0B, which is two bytes, so the length is 03
    // and the frame is 7E 03 00 07 0A 0B. Without --type the code is the Open one (type 5). Both
    // "rgb" and "computer" give type 6.
    const std::vector<Case> cases{
        {{"7E 01"}, 5, "7E 01", "7E 03 00 05 7E 01"},
        {{"--type", "close", ""}, 4, "", "7E 01 00 04"},
        {{"--type", "video", "A 0B"}, 7, "0A 0B", "7E 03 00 07 0A 0B"},
        {{"--type", "rgb", "  7e   01  "}, 6, "7E 01", "7E 03 00 06 7E 01"},
        {{"--type", "computer", "12 3 "}, 6, "12 03", "7E 03 00 06 12 03"},
    };
    for (const Case& c : cases) {
        // The arguments are joined with '|' so that an empty code text or one padded with spaces
        // stays visible in a failure report.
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
    // "count" is the number of bytes the text stands for. Here it is 254, so the length byte is
    // 254 + 1 = 255, written FF.
    EXPECT_EQ(r.json()[QStringLiteral("count")].toInt(), 254);
    EXPECT_EQ(r.json()[QStringLiteral("frame")].toString(),
              QStringLiteral("7E FF 00 05 ") +
                  QString::fromStdString(Repeat("7E ", 254)).trimmed());

    // For people: the type, the bytes and the frame, one a line.
    const Result text = cli({QStringLiteral("check"), QStringLiteral("--type"),
                             QStringLiteral("video"), QStringLiteral("A 0B")});
    EXPECT_EQ(text.exitCode, 0);
    // The text form gives byte counts in parentheses: 2 for the code, and 6 for the frame (four
    // header bytes plus the two code bytes).
    EXPECT_EQ(text.out, QStringLiteral("type:  7 (Video code)\nbytes: 0A 0B (2)\n"
                                       "frame: 7E 03 00 07 0A 0B (6)\n"));
}

TEST_F(CliTest, CheckRefusesMalformedAndOversizedCodes) {
    struct Case {
        QStringList args;
        const char* error;
        const char* message;
    };
    // Every refusal exits with 3 and gives an error name and the Chinese message for the code's
    // type. The "rgb" type takes the same message as "computer". The last case is 255 bytes, one
    // more than a frame carries.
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
        // The trace keeps only the first 40 characters, because the oversized case alone is 255 ×
        // 3 = 765 characters.
        SCOPED_TRACE(c.args.join(u'|').left(40).toStdString());
        const Result r =
            cli(QStringList{QStringLiteral("check"), QStringLiteral("--json")} + c.args);
        EXPECT_EQ(r.exitCode, 3);
        const QJsonObject json = r.json();
        EXPECT_FALSE(json[QStringLiteral("ok")].toBool());
        EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
        EXPECT_EQ(json[QStringLiteral("message")].toString(), QString::fromUtf8(c.message));
        // A refused code has no "frame" key in the JSON at all.
        EXPECT_FALSE(json.contains(QStringLiteral("frame")));
        // Standard error carries the message as the tool prints it in English, which English()
        // looks up in the tool's message table.
        EXPECT_TRUE(r.err.contains(English(c.message))) << r.err;
    }
    // Without --json the refusal goes to standard error and states the count: 255 items of "01 "
    // stand for 255 bytes.
    const Result r = cli({QStringLiteral("check"), QString::fromStdString(Repeat("01 ", 255))});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains(QLatin1String("stands for 255 bytes; a frame carries at most 254")))
        << r.err;
    // A refused check writes nothing on standard output, so a script that reads the output gets
    // nothing.
    EXPECT_TRUE(r.out.isEmpty());
}

} // namespace
} // namespace dalmora::test
