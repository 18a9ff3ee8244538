// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// The command line itself: --help, the usage errors, and the port that
// --port or DALMORA_PORT names.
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

// --------------------------------------------------------------- command line

TEST_F(CliTest, HelpNamesTheCommandsAndEveryExitCode) {
    // --help prints to standard output and exits 0; each listed word must appear somewhere in it.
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
        // The code must open a line after two spaces, then at least one space and text;
        // MultilineOption lets ^ match at every line start, and the required space keeps 1 from
        // matching a line for 130.
        const QRegularExpression line(QStringLiteral("^  %1 +\\S").arg(code),
                                      QRegularExpression::MultilineOption);
        EXPECT_TRUE(line.match(r.out).hasMatch()) << "exit code " << code;
    }

    const Result v = cli({QStringLiteral("--version")});
    EXPECT_EQ(v.exitCode, 0);
    // --version prints the tool name and the version it was built with.
    EXPECT_EQ(v.out, QStringLiteral("dalmora-cli " DALMORA_VERSION "\n"));
}

TEST_F(CliTest, WrongCommandLinesAreUsageErrors) {
    // Each case holds the arguments and a piece of text the error must contain.
    struct Case {
        QStringList args;
        const char* says;
    };
    // Among the cases: options given to commands that do not take them, delays outside 1 to 9, "2
    // 分钟" with a space (unlike the 9分钟 accepted by set), "是 " with a trailing space, and negative
    // numbers, which get their own message naming what was expected.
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
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r = cli(c.args);
        // Every usage error exits 2, points to --help on standard error and writes nothing to
        // standard output.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err;
        EXPECT_TRUE(r.err.contains(QLatin1String("Try 'dalmora-cli --help'"))) << r.err;
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
    }

    // With --json a usage error is reported as JSON too, with error "usage", exitCode 2 and a
    // message quoting the bad value.
    const Result r =
        cli({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("12"),
             QStringLiteral("--port"), QStringLiteral("ttyS0"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 2);
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("usage"));
    EXPECT_EQ(json[QStringLiteral("exitCode")].toInt(), 2);
    EXPECT_TRUE(json[QStringLiteral("message")].toString().contains(QLatin1String("'12'")));
}

// ---------------------------------------------------------------- the port

// DALMORA_PORT names the port when --port does not; --port wins over it; a
// stable name (a link to the device) works as --port and as DALMORA_PORT.
TEST_F(CliTest, DalmoraPortIsTheDefaultPortAndAnExplicitPortWins) {
    SimProcess sim({});
    ASSERT_FALSE(sim.devicePath().empty()) << sim.errorOutput();
    const QString device = QString::fromStdString(sim.devicePath());
    // A link under root() to the pseudo-terminal stands for a stable name under
    // /dev/serial/by-id/.
    const QString byId = root() + QStringLiteral("/serial/by-id/usb-Dalmora_Sim-if00-port0");
    QDir().mkpath(QFileInfo(byId).absolutePath());
    ASSERT_TRUE(QFile::link(device, byId));
    // A path that does not exist; naming it as the port ends with exit 4.
    const QString missing = root() + QStringLiteral("/no-such-port");
    // The two-second timeout bounds the wait in each case.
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
    // The four successes each send one frame, which the count after the loop relies on; the two
    // failures send none.
    const Case cases[] = {
        {"DALMORA_PORT alone", device, {}, 0, QStringLiteral("Setting accepted\n")},
        {"a stable name in DALMORA_PORT", byId, {}, 0, QStringLiteral("Setting accepted\n")},
        {"a stable name as --port",
         {},
         portOption + QStringList{byId},
         0,
         QStringLiteral("Setting accepted\n")},
        {"--port wins over DALMORA_PORT", device, portOption + QStringList{missing}, 4, missing},
        {"--port wins the other way round", missing, portOption + QStringList{device}, 0,
         QStringLiteral("Setting accepted\n")},
        {"DALMORA_PORT names a port that is not there", missing, {}, 4, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // env_ is cleared for each case so a DALMORA_PORT from the previous case does not carry
        // over.
        env_.clear();
        if (!c.variable.isEmpty())
            env_.insert(QStringLiteral("DALMORA_PORT"), c.variable);
        // Failing cases add --json so the port the tool tried can be read from the "device" field.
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
        // A null QString leaves DALMORA_PORT unset, the empty one sets it to ""; isNull tells the
        // two apart, and both must count as no port.
        env_.clear();
        if (!variable.isNull())
            env_.insert(QStringLiteral("DALMORA_PORT"), variable);
        // set and download must give the same usage error when no port is named.
        for (const QStringList& args : {setDelay, QStringList{QStringLiteral("download")}}) {
            const Result r = cli(args);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.err.contains(QLatin1String("needs the port: --port P (or DALMORA_PORT)")))
                << r.err;
        }
    }
    // Commands without a port do not mind it.
    env_.insert(QStringLiteral("DALMORA_PORT"), device);
    // check and ports take no port, so a DALMORA_PORT that is set does not stop them.
    EXPECT_EQ(cli({QStringLiteral("check"), QStringLiteral("7E 01")}).exitCode, 0);
    EXPECT_EQ(cli({QStringLiteral("ports")}).exitCode, 0);
}

} // namespace
} // namespace dalmora::test
