// A whole download through the window against the controller simulator.

#include "protocol/receiver.h"
#include "tests/support/simprocess.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

namespace dalmora::test {
namespace {

using DownloadTest = FormsTest;

// Runs a full download through the window against the simulator, then checks the success box, the
// receiver's step and what went into the settings file.
TEST_F(DownloadTest, WholeDownloadAgainstTheSimulatorEndsInSuccess) {
    SimProcess sim({});
    const std::string device = sim.devicePath();
    // An empty device path means the simulator gave no port, so its error output explains the
    // failure.
    ASSERT_FALSE(device.empty()) << sim.errorOutput();
    clockPause = true;
    MakeForms();
    form1->COMlist->setEditText(QString::fromStdString(device));
    form1->Button2->click();
    ASSERT_EQ(serial::SerialPort.closed, 0);

    // The codes are spelt differently on purpose (lower case, no blank) so the check on the stored
    // settings below shows they are kept as typed.
    form1->OpenEdit->setText(QStringLiteral("7E 01"));
    form1->CloseEdit->setText(QStringLiteral("7E 02"));
    form1->VideoEdit->setText(QStringLiteral("7e 03 04"));
    form1->RgbEdit->setText(QStringLiteral("7E05"));
    form1->BuadList->setEditText(QStringLiteral("19200"));
    form1->ParityCheckList->setEditText(QStringLiteral("奇校验"));

    QElapsedTimer clock;
    clock.start();
    form1->Button3->click();
    const qint64 blocked = clock.elapsed();
    // The four pauses hold the window; the replies wait for the ticks after.
    EXPECT_GE(blocked, 1000);
    // No box may show while the click is still blocking, because the controller's replies are only
    // handled after it returns.
    EXPECT_TRUE(boxes.shown.empty());

    ASSERT_TRUE(WaitUntil([&] { return !boxes.shown.empty(); }, std::chrono::milliseconds(3000)))
        << sim.output();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "下传成功");
    EXPECT_EQ(boxes.shown[0].caption, "DOWN LOAD OK!");
    EXPECT_EQ(protocol::Receiver.downloadStep, protocol::DownloadComplete);
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_TRUE(sim.waitForOutput("serial parameters")) << sim.output();

    // The code set went into [Option] as typed.
    const QByteArray stored = ReadBytes(config->settingsPath());
    // Only the key Parity is matched, not the value written after it.
    EXPECT_TRUE(stored.contains("[Option]\r\nOpen=7E 01\r\nClose=7E 02\r\nVideo=7e 03 04\r\n"
                                "Rgb=7E05\r\nBaudRate=19200\r\nParity="))
        << stored.toStdString();
}

} // namespace
} // namespace dalmora::test
