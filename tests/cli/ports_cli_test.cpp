// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// `ports`: the serial ports the system knows and their stable names.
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

// ---------------------------------------------------------------------- ports

TEST_F(CliTest, PortsListsThePortsTheSystemKnows) {
    // The reference set comes from Qt's own port enumeration, so the test holds on any machine
    // without knowing which ports it has; only the names are compared, never their order.
    QSet<QString> known;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        known.insert(info.portName());

    const Result text = cli({QStringLiteral("ports")});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    QSet<QString> listed;
    // Port lines start with the name, then two spaces and a description; stable-name lines are
    // indented. section() with "  " takes the text before the first double space, so "ttyUSB0
    // FT232R USB UART, ..." gives "ttyUSB0", and a bare "ttyS0" line gives the whole line.
    for (const QString& line : text.out.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u' ')) // not one of the port's stable names
            listed.insert(line.section(QStringLiteral("  "), 0, 0));
    }
    // Set equality fails on a port missing or one extra; a name listed twice collapses and goes
    // unnoticed.
    EXPECT_EQ(listed, known);

    const Result json = cli({QStringLiteral("ports"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const QJsonObject object = json.json();
    EXPECT_EQ(object[QStringLiteral("command")].toString(), QStringLiteral("ports"));
    EXPECT_TRUE(object[QStringLiteral("ok")].toBool());
    QSet<QString> inJson;
    // Each entry's path must end with its name, e.g. "/dev/ttyS0" ends with "ttyS0".
    for (const QJsonValue& port : object[QStringLiteral("ports")].toArray()) {
        const QJsonObject p = port.toObject();
        inJson.insert(p[QStringLiteral("name")].toString());
        EXPECT_TRUE(
            p[QStringLiteral("path")].toString().endsWith(p[QStringLiteral("name")].toString()));
        // contains() checks only that the key is present, so an empty or null description still
        // passes.
        for (const char* key : {"description", "manufacturer", "vendorId", "productId"})
            EXPECT_TRUE(p.contains(QLatin1String(key))) << key;
        // Both link lists must be arrays even for a port that has no stable names.
        EXPECT_TRUE(p[QStringLiteral("byId")].isArray());
        EXPECT_TRUE(p[QStringLiteral("byPath")].isArray());
    }
    // The text and JSON forms must name the same ports.
    EXPECT_EQ(inJson, known);
}

// The whole program on a system of the test's making: a private mount
// namespace puts a scratch device tree over /sys and a scratch node folder,
// with udev's stable links, over /dev.
TEST_F(CliTest, PortsShowsTheStableNamesOfEachPort) {
    FakeDeviceTree tree;
    UsbAdapter ftdi; // an FT232R cable on ttyUSB0
    ftdi.serial.clear();
    tree.usbAdapter(ftdi);
    // A platform serial port with no USB data: it is expected to print as a bare name, with no
    // description and no links.
    tree.device("pnp0/00:01", "serial");
    tree.terminal("pnp0/00:01/tty/ttyS0");
    tree.node("ttyUSB0");
    tree.node("ttyS0");
    // Link targets are relative, as udev writes them under /dev/serial/by-id, so the tool has to
    // resolve them from the link's own folder.
    tree.stableLink("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    tree.stableLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB0");

    // env_ is merged over the system environment on each call so FAKE_SYS and FAKE_DEV reach the
    // shell. unshare -rm maps the user to root in a new user namespace with a private mount
    // namespace, so the bind mounts need no privilege and vanish with the process.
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
        // With sh -c the first argument after the script becomes $0, so the tool's path is $0 and
        // args follow as $@. exec makes the exit code and output the tool's own, and a failed
        // mount stops the && chain before the tool runs.
        process.start(QStringLiteral("unshare"),
                      QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                  QStringLiteral("mount --bind \"$FAKE_SYS\" /sys && "
                                                 "mount --bind \"$FAKE_DEV\" /dev && "
                                                 "exec \"$0\" \"$@\""),
                                  QStringLiteral(DALMORA_CLI_PATH)} +
                          args);
        return finish(process, clock);
    };
    // Where namespaces or bind mounts are not allowed, the harmless --version run fails and the
    // test skips instead of failing.
    const Result probe = run({QStringLiteral("--version")});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no private mount namespace here: " << probe.err;

    const Result text = run({QStringLiteral("ports")});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // ttyS0 comes before ttyUSB0. The USB line ends with vendor:product in hex, and the stable
    // names follow, indented by two spaces, by-id before by-path.
    EXPECT_EQ(text.out,
              QStringLiteral("ttyS0\n"
                             "ttyUSB0  FT232R USB UART, made by FTDI, USB 0403:6001\n"
                             "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                             "  /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"));

    const Result json = run({QStringLiteral("ports"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const QJsonArray ports = json.json()[QStringLiteral("ports")].toArray();
    // ASSERT ends the test on a wrong count, so ports[1] is never read from a shorter array.
    ASSERT_EQ(ports.size(), 2);
    const QJsonObject serial = ports[0].toObject();
    const QJsonObject usb = ports[1].toObject();
    EXPECT_EQ(serial[QStringLiteral("name")].toString(), QStringLiteral("ttyS0"));
    // A port without links still carries both keys, as empty arrays.
    EXPECT_EQ(serial[QStringLiteral("byId")].toArray(), QJsonArray());
    EXPECT_EQ(serial[QStringLiteral("byPath")].toArray(), QJsonArray());
    EXPECT_EQ(usb[QStringLiteral("name")].toString(), QStringLiteral("ttyUSB0"));
    // JSON gives the link's absolute path under /dev/serial, not its relative target.
    EXPECT_EQ(usb[QStringLiteral("byId")].toArray(),
              QJsonArray{QStringLiteral(
                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")});
    EXPECT_EQ(usb[QStringLiteral("byPath")].toArray(),
              QJsonArray{QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0")});
}

} // namespace
} // namespace dalmora::test
