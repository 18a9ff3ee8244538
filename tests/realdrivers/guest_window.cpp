// Runs in the real-driver guest, on Qt's offscreen platform: the main window
// over the guest's real ports. The host's test (realdrivers_test.cpp) starts
// one of these tests by name, with the port in REALDRIVERS_PORT, and steps
// with it through files in REALDRIVERS_SIGNALS (the exchange folder): the
// window writes "<name>.signal" files, the host answers by pulling or
// plugging the adapter. Not registered with ctest: on this machine it would
// meet no real port.
//
// Each test prints "port-list: A B C" lines for what the window's port list
// holds at each step; the host compares them. The window is reached through
// the tests' window fixture (tests/support/window_fixture.h), as every
// window test reaches it.

#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string PortNotOpen = "串口未开";
const std::string ComError = "com error";
const std::string DownloadDone = "下传成功";
const std::string DownloadCaption = "DOWN LOAD OK!";

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

// Tells the host that the test reached `step`.
void Signal(const std::string& step) {
    const std::string folder = Env("REALDRIVERS_SIGNALS");
    std::ofstream(folder + "/" + step + ".signal.new") << step << "\n";
    std::error_code ignored;
    fs::rename(folder + "/" + step + ".signal.new", folder + "/" + step + ".signal", ignored);
    std::printf("signal: %s\n", step.c_str());
    std::fflush(stdout);
}

// Whether one of the process's descriptors is a serial device node.
bool HoldsSerialDevice() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (target.rfind("/dev/tty", 0) == 0)
            return true;
    }
    return false;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class GuestWindow : public FormsTest {
protected:
    void MakeRealForms() {
        Form1Services services;
        services.messages = &boxes;
        services.errors = &errors;
        services.dialogs = &dialogs;
        services.pause = &pause;
        services.ports = [] { return app::SystemPortNames(); };
        form1 = std::make_unique<TForm1>(std::move(services));
        Form1 = form1.get();
        Form2 = new TForm2(form1.get(), &errors);
    }

    // The port list as a person drops it down.
    void PrintPortList(const std::string& when) {
        form1->COMlist->refill();
        std::string line = "port-list " + when + ":";
        for (int i = 0; i < form1->COMlist->count(); ++i)
            line += " " + form1->COMlist->itemText(i).toStdString();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    void OpenPort(const std::string& port) {
        form1->COMlist->setEditText(QString::fromStdString(port));
        form1->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0)
            << serial::DescribeOpenError(serial::SerialPort.lastError, port);
        EXPECT_EQ(form1->Button2->text(), QStringLiteral("关闭串口"));
    }

    void Download() {
        form1->OpenEdit->setText(QStringLiteral("7E 01"));
        form1->CloseEdit->setText(QStringLiteral("7E 02"));
        form1->VideoEdit->setText(QStringLiteral("7E 03"));
        form1->RgbEdit->setText(QStringLiteral("7E 04"));
        const std::size_t before = boxes.count(DownloadDone, DownloadCaption);
        form1->Button3->click();
        EXPECT_TRUE(
            WaitUntil([&] { return boxes.count(DownloadDone, DownloadCaption) > before; }, 20000ms))
            << "no 下传成功 after the download";
    }
};

TEST_F(GuestWindow, PortList) {
    MakeRealForms();
    PrintPortList("start");
}

// The port is open and idle when the adapter is pulled; it is plugged back
// in, the same name is opened again and a download goes through.
TEST_F(GuestWindow, PulledWhileIdle) {
    const std::string port = Env("REALDRIVERS_PORT");
    const std::string device = fs::canonical(port).string();
    const std::string lock = "/var/lock/LCK.." + fs::path(device).filename().string();
    MakeRealForms();
    PrintPortList("before");
    OpenPort(port);
    // The receive timer rests once the port is open and quiet; the
    // device is watched instead (app/receivescheduler.h).
    ASSERT_TRUE(WaitUntil([&] { return !form1->Timer1->isActive(); }, 5000ms));
    EXPECT_TRUE(Exists(lock)) << lock;
    Signal("opened");

    // The host pulls the adapter now.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitUntil([&] { return boxes.count(PortNotOpen, ComError) == 1; }, 30000ms))
        << "the window did not notice the pull";
    std::printf("noticed-after-ms: %lld\n", static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_FALSE(HoldsSerialDevice()) << "the window still holds the pulled device";
    EXPECT_FALSE(Exists(lock)) << "the lock file stayed: " << lock;
    EXPECT_FALSE(Exists(port)) << "the stable name is still there";
    PrintPortList("pulled");
    RunEventsFor(500ms);
    EXPECT_EQ(boxes.count(PortNotOpen, ComError), 1u) << "said once only";
    Signal("noticed");

    // The host plugs it back in: the same name opens again at once.
    ASSERT_TRUE(WaitUntil([&] { return Exists(port); }, 60000ms)) << port << " never came back";
    PrintPortList("plugged");
    OpenPort(port);
    Download();
    form1->Button2->click();
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_FALSE(Exists(lock));
    EXPECT_TRUE(errors.messages.empty());
}

// The far end goes away (the host's pseudo-terminal closes) while the window
// holds the port: to the guest, QEMU's adapter is unplugged.
TEST_F(GuestWindow, FarEndGone) {
    const std::string port = Env("REALDRIVERS_PORT");
    MakeRealForms();
    OpenPort(port);
    // The receive timer rests once the port is open and quiet; the
    // device is watched instead (app/receivescheduler.h).
    ASSERT_TRUE(WaitUntil([&] { return !form1->Timer1->isActive(); }, 5000ms));
    Signal("opened");
    ASSERT_TRUE(WaitUntil([&] { return boxes.count(PortNotOpen, ComError) == 1; }, 30000ms))
        << "the window did not notice that the far end went away";
    EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
    EXPECT_FALSE(HoldsSerialDevice());
    Signal("noticed");
}

} // namespace
} // namespace dalmora::test
