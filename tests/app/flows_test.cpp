// The handlers through the window: the port opened and closed on a
// pseudo-terminal and refused for bad names, the linkage dialog, the profile
// export and import, a refused settings write, the device going away while
// open, and ticks that go on under a tick's message box.

#include "tests/support/hex.h"
#include "tests/support/window_fixture.h"

#include "serial/portlock.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

// Text of the box that refuses an action while the port is closed.
const std::string PortNotOpen = "串口未开";
// Caption shared by every port box these tests check.
const std::string ComError = "com error";

class FlowsTest : public FormsTest {
protected:
    // Each test here starts with the window already built.
    void SetUp() override {
        FormsTest::SetUp();
        MakeForms();
    }
    // Opens the pseudo-terminal through the open/close button.
    void OpenPty() {
        // An ASSERT here ends only this helper; the test goes on and fails on its next check.
        ASSERT_TRUE(pty.ok());
        form1->COMlist->setEditText(QString::fromStdString(pty.path()));
        form1->Button2->click();
        // closed == 0 means the record is open; on failure the described cause is printed.
        ASSERT_EQ(serial::SerialPort.closed, 0)
            << serial::DescribeOpenError(serial::SerialPort.lastError, pty.path());
    }
    LoopPty pty;
};

TEST_F(FlowsTest, OpenAndCloseThePortOnAPseudoTerminal) {
    OpenPty();
    // The button's label turns to its close text once the port is open.
    EXPECT_EQ(form1->Button2->text(), QStringLiteral("关闭串口"));
    EXPECT_TRUE(boxes.shown.empty());

    // Closing does not look at the port text.
    form1->COMlist->setEditText(QStringLiteral("no-such-port"));
    form1->Button2->click();
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(errors.messages.empty());
}

struct BadPort {
    const char* name;
    const char* causeContains;
};

TEST_F(FlowsTest, APortThatCannotBeOpenedIsReportedWithItsCause) {
    // A missing device, an empty name and a file that is no serial device; each cause is looked
    // for as a substring of the box's cause.
    const BadPort cases[] = {
        {"ttyNoSuchPort9", "No such device: /dev/ttyNoSuchPort9"},
        {"", "No serial port was named"},
        {"/dev/null", "/dev/null is not a serial device"},
    };
    for (const BadPort& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so the size check counts only this click's boxes.
        boxes.shown.clear();
        form1->COMlist->setEditText(QString::fromUtf8(c.name));
        form1->Button2->click();
        // The port stays closed after each failure, so the next click tries to open again instead
        // of closing.
        EXPECT_EQ(serial::SerialPort.closed, 1);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "串口打开错误");
        EXPECT_EQ(boxes.shown[0].caption, ComError);
        EXPECT_NE(OpenFailureCause(boxes.shown[0]).find(c.causeContains), std::string::npos)
            << boxes.shown[0].detail;
        EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
    }
}

TEST_F(FlowsTest, APortHeldByAnotherIsBusy) {
    OpenPty();
    // A second record stands for another program that wants the same device.
    serial::SerialPortRecord other;
    // The second record is closed, so the toggle tries to open the device the window already
    // holds.
    serial::TogglePort(other, pty.path());
    EXPECT_EQ(other.status, serial::PortOpenFailed);
    EXPECT_NE(serial::DescribeOpenError(other.lastError, other.lastPath).find("busy"),
              std::string::npos);
}

TEST_F(FlowsTest, LinkageDialogIsRefusedWhileThePortIsClosed) {
    bool dialogShown = false;
    // A zero-delay timer runs at the next turn of the event loop. That turn would come inside
    // Form2's modal loop if the dialog showed. Here the refusal comes first, so the timer runs
    // only in RunEventsFor below and finds the dialog hidden.
    QTimer::singleShot(0, [&] {
        dialogShown = Form2->isVisible();
        Form2->close();
    });
    form1->Button5->click();
    EXPECT_EQ(boxes.count(PortNotOpen, ComError), 1u);
    EXPECT_EQ(boxes.shown.size(), 1u);
    // Lets the queued timer fire now, so it cannot run inside a later test.
    RunEventsFor(20ms);
    EXPECT_FALSE(dialogShown);
}

TEST_F(FlowsTest, TransmitIsRefusedWhileThePortIsClosed) {
    form1->Button3->click();
    EXPECT_EQ(boxes.count(PortNotOpen, ComError), 1u);
    // No pause was taken, so nothing was sent; the settings file was not written either.
    EXPECT_EQ(pause.count, 0);
    EXPECT_FALSE(QFile::exists(config->settingsPath()));
}

TEST_F(FlowsTest, ACodeTooLongForAFrameSaysHowManyBytesItHolds) {
    OpenPty();
    form1->OpenEdit->setText(QStringLiteral("01"));
    // 300 valid bytes exceed the 254 allowed for one code.
    form1->CloseEdit->setText(QStringLiteral("AB ").repeated(300)); // valid, 300 bytes
    form1->Button3->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "数据有错，检查关代码");
    EXPECT_EQ(boxes.shown[0].caption, ComError);
    // Said in the window's language, as the box's tooltip says it.
    EXPECT_EQ(boxes.shown[0].detail, "300 个字节：一个代码最多 254 个字节");
    // Frames start with 7E, then a length one more than the code's bytes (one byte "01" gives 02),
    // then the command. The Open frame was sent before Close was checked.
    EXPECT_EQ(Hex(pty.Receive(5)), "7E 02 00 05 01"); // the Open frame went before it
    EXPECT_FALSE(QFile::exists(config->settingsPath()));

    // A malformed code keeps its message alone.
    boxes.shown.clear();
    // The trailing XY makes the code malformed, so the count detail is left out.
    form1->CloseEdit->setText(QStringLiteral("AB ").repeated(300) + QStringLiteral("XY"));
    form1->Button3->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "数据有错，检查关代码");
    EXPECT_EQ(boxes.shown[0].detail, "");
}

TEST_F(FlowsTest, LinkageDialogSendsItsThreeSettingsAndShowsTheConfirmation) {
    OpenPty();
    std::vector<std::uint8_t> sent;
    bool modal = false;
    QPoint place;
    // This runs inside Form2's modal loop, so the dialog can be checked and driven while the click
    // below is still running.
    QTimer::singleShot(0, [&] {
        modal = Form2->isVisible() && QApplication::activeModalWidget() == Form2;
        place = Form2->pos();
        // With the first choices the three buttons send 09 02, 0A 00 and 0B 00.
        Form2->Button1->click();
        Form2->Button2->click();
        Form2->Button3->click();
        // Index 4 makes the next delay frame carry 05; the projector choice then makes 0B carry
        // 01.
        Form2->CloseSysDlyTime->setCurrentIndex(4); // "5分钟"
        Form2->OpenSysWithPrj->setEditText(QStringLiteral("是"));
        Form2->Button1->click();
        Form2->Button3->click();
        // Five frames of five bytes each.
        sent = pty.Receive(25);
        // The controller confirms; the receiver's box comes while the dialog is open.
        EXPECT_TRUE(pty.Send(Bytes("00 00 00 09")));
        // WaitUntil turns the event loop, so the window's tick reads the reply while the dialog is
        // still open.
        WaitUntil([&] { return !boxes.shown.empty(); });
        Form2->close();
    });
    form1->Button5->click();
    EXPECT_TRUE(modal);
    // The dialog keeps a fixed place on the screen.
    EXPECT_EQ(place, QPoint(723, 417)); // at its own place, not centred
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Hex(sent), "7E 02 00 09 02 7E 02 00 0A 00 7E 02 00 0B 00 7E 02 00 09 05 "
                         "7E 02 00 0B 01");
    // Only the delay command was confirmed, so only one box.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "设置成功");
    EXPECT_EQ(boxes.shown[0].caption, "关机延时!");
    EXPECT_EQ(serial::SerialPort.closed, 0);

    // The texts last from one showing to the next.
    QString delay;
    QString projector;
    // Second showing: the dialog's choices are read back before it closes.
    QTimer::singleShot(0, [&] {
        delay = Form2->CloseSysDlyTime->currentText();
        projector = Form2->OpenSysWithPrj->currentText();
        Form2->close();
    });
    form1->Button5->click();
    EXPECT_EQ(delay, QStringLiteral("5分钟"));
    EXPECT_EQ(projector, QStringLiteral("是"));
    // The dialog's choices are kept in the dialog only.
    EXPECT_FALSE(QFile::exists(config->settingsPath())); // never stored
}

TEST_F(FlowsTest, ExportThenImportRestoresTheCodeSet) {
    QTemporaryDir profiles;
    form1->OpenEdit->setText(QStringLiteral("7E 01"));
    form1->CloseEdit->setText(QStringLiteral("02 03"));
    form1->VideoEdit->setText(QStringLiteral("aa"));
    form1->RgbEdit->setText(QStringLiteral("0"));
    form1->BuadList->setEditText(QStringLiteral("57600"));
    form1->ParityCheckList->setEditText(QStringLiteral("偶校验"));
    form1->COMlist->setEditText(QStringLiteral("ttyUSB3"));

    // The chosen name has no extension; the export adds .ini.
    dialogs.saveAnswers.push_back(profiles.filePath(QStringLiteral("room")));
    form1->Button4->click();
    const QString profile = profiles.filePath(QStringLiteral("room.ini"));
    // The profile stores the parity as a number (2 here) and uses CRLF line ends.
    EXPECT_EQ(ReadBytes(profile), QByteArray("[Option]\r\nOpen=7E 01\r\nClose=02 03\r\n"
                                             "Video=aa\r\nRgb=0\r\nBaudRate=57600\r\n"
                                             "Parity=2\r\n"));
    EXPECT_FALSE(QFile::exists(config->settingsPath())); // the export leaves it alone

    // Every field is overwritten so the import has something to restore.
    for (QLineEdit* edit : {form1->OpenEdit, form1->CloseEdit, form1->VideoEdit, form1->RgbEdit})
        edit->setText(QStringLiteral("changed"));
    form1->BuadList->setEditText(QStringLiteral("4800"));
    form1->ParityCheckList->setEditText(QStringLiteral("奇校验"));

    // The port box is left as typed, which is why its value reaches the settings file.
    dialogs.openAnswers.push_back(profile);
    form1->Button1->click();
    ASSERT_EQ(dialogs.openFolders.size(), 1u);
    // The open dialog starts in the current folder.
    EXPECT_EQ(dialogs.openFolders[0], QDir::currentPath());
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("7E 01"));
    EXPECT_EQ(form1->CloseEdit->text(), QStringLiteral("02 03"));
    EXPECT_EQ(form1->VideoEdit->text(), QStringLiteral("aa"));
    EXPECT_EQ(form1->RgbEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(form1->BuadList->currentText(), QStringLiteral("57600"));
    EXPECT_EQ(form1->ParityCheckList->currentText(), QStringLiteral("偶校验"));
    EXPECT_EQ(form1->COMlist->currentText(), QStringLiteral("ttyUSB3"));

    // The import stores the port choice, and only that.
    const QByteArray even = QByteArray::fromHex("C5BCD0A3D1E9"); // 偶校验 in GBK
    // The settings file stores the parity as text, not as the profile's number, and records the
    // imported profile as PreFile.
    EXPECT_EQ(ReadBytes(config->settingsPath()),
              "[COM]\r\nCOM=ttyUSB3\r\nBaudRate=57600\r\nParity=" + even +
                  "\r\nPreFile=" + profile.toUtf8() + "\r\n");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(errors.messages.empty());
}

// A stable name (/dev/serial/by-id/..., a link to the device) typed in the
// port box opens the device; an import stores it in [COM] as typed, the
// next start shows it and opens it again, and the lock taken is the
// device's own, so that the device by its own name is busy meanwhile.
TEST_F(FlowsTest, AStableNameIsOpenedStoredAndOpenedAgainAtTheNextStart) {
    ASSERT_TRUE(pty.ok());
    QTemporaryDir scratch;
    // A path in the shape of /dev/serial/by-id under scratch, linked to the pty.
    const QString link = scratch.filePath(
        QStringLiteral("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
    ASSERT_TRUE(QFile::link(pty.qpath(), link));
    const QString locks = scratch.filePath(QStringLiteral("lock"));
    ASSERT_TRUE(QDir().mkpath(locks));
    // The lock folder is redirected; the local struct's destructor puts it back even when an
    // ASSERT ends the test early.
    serial::SetLockFolder(locks.toStdString());
    struct LockFolderBack {
        ~LockFolderBack() { serial::SetLockFolder("/var/lock"); }
    } back;
    const QString lockFile =
        locks + QStringLiteral("/LCK..") + QFileInfo(pty.qpath()).fileName(); // the device's name
    // Run twice: before and after the simulated restart.
    const auto openAndCheck = [&] {
        form1->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0)
            << serial::DescribeOpenError(serial::SerialPort.lastError, link.toStdString());
        EXPECT_EQ(serial::SerialPort.lastPath, link.toStdString()); // used as it stands
        EXPECT_EQ(form1->Button2->text(), QStringLiteral("关闭串口"));
        EXPECT_TRUE(QFile::exists(lockFile));
        serial::SerialPortRecord other;
        // Opening by the device's own path is refused as Busy, because the lock is the device's.
        serial::TogglePort(other, pty.path());
        EXPECT_EQ(other.lastError.kind, serial::PortError::Busy);
        const std::vector<std::uint8_t> frame{0x7E, 0x01, 0x00, 0x04};
        // A raw frame written through the port record arrives unchanged on the pty.
        serial::WritePort(serial::SerialPort, static_cast<std::uint32_t>(frame.size()),
                          frame.data());
        EXPECT_EQ(pty.Receive(frame.size()), frame);
        form1->Button2->click();
        EXPECT_EQ(serial::SerialPort.closed, 1);
        // Closing removes the lock.
        EXPECT_FALSE(QFile::exists(lockFile));
    };

    form1->COMlist->setEditText(link);
    openAndCheck();
    const QString profile = scratch.filePath(QStringLiteral("room.ini"));
    // A profile with only Open; importing it is what writes the port name to [COM].
    WriteBytes(profile, "[Option]\r\nOpen=11\r\n");
    dialogs.openAnswers.push_back(profile);
    form1->Button1->click();
    EXPECT_TRUE(
        ReadBytes(config->settingsPath()).startsWith("[COM]\r\nCOM=" + link.toUtf8() + "\r\n"))
        << ReadBytes(config->settingsPath()).toStdString();

    // A restart: the form is destroyed, the port reset and a new form built, which reads the
    // stored settings.
    form1.reset();
    ResetPortAndReceiver();
    MakeForms();
    EXPECT_EQ(form1->COMlist->currentText(), link);
    openAndCheck();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(FlowsTest, ExportAddsTheExtensionOnlyWhenTheNameLacksIt) {
    struct Case {
        const char* chosen;
        const char* written;
    };
    // The extension is checked without regard to case, and only the last suffix counts: other.txt
    // and dotted.ini.bak get .ini added.
    const Case cases[] = {
        {"plain", "plain.ini"},
        {"named.ini", "named.ini"},
        {"upper.INI", "upper.INI"},
        {"other.txt", "other.txt.ini"},
        {"dotted.ini.bak", "dotted.ini.bak.ini"},
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        dialogs.saveAnswers.push_back(folder.filePath(QString::fromLatin1(c.chosen)));
        form1->Button4->click();
        EXPECT_TRUE(QFile::exists(folder.filePath(QString::fromLatin1(c.written))));
    }
    // One file per case: no case wrote a second file.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), std::size(cases));
    EXPECT_EQ(dialogs.saveCalls, static_cast<int>(std::size(cases)));
}

TEST_F(FlowsTest, CancelledDialogsChangeNothing) {
    form1->OpenEdit->setText(QStringLiteral("7E"));
    // Both queues are empty, so both dialogs act as cancelled.
    form1->Button1->click(); // no answer queued: cancelled
    form1->Button4->click();
    EXPECT_EQ(dialogs.openFolders.size(), 1u);
    EXPECT_EQ(dialogs.saveCalls, 1);
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("7E"));
    EXPECT_FALSE(QFile::exists(config->settingsPath()));
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(FlowsTest, RefusedSettingsWriteShowsTheErrorBoxAndTheToolCarriesOn) {
    QTemporaryDir scratch;
    const QString profile = scratch.filePath(QStringLiteral("p.ini"));
    WriteBytes(profile, "[Option]\r\nOpen=11\r\nClose=22\r\nVideo=33\r\nRgb=44\r\n");
    // The settings folder lies under a regular file: no write can succeed.
    const QString blocker = scratch.filePath(QStringLiteral("not-a-folder"));
    WriteBytes(blocker, "x");
    // The settings folder's parent is a regular file, so the folder cannot be made.
    config->pointTo(blocker + QStringLiteral("/dalmora"));

    dialogs.openAnswers.push_back(profile);
    form1->Button1->click();
    // The failure goes to the error sink and is not shown as a message box.
    EXPECT_EQ(errors.messages, std::vector<std::string>{"Unable to write to Dalmora.ini"});
    // The boxes already show the loaded code set.
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("11"));
    EXPECT_EQ(form1->RgbEdit->text(), QStringLiteral("44"));

    // The tool carries on: ticks run, buttons answer.
    form1->Button5->click();
    EXPECT_EQ(boxes.count(PortNotOpen, ComError), 1u);
    OpenPty();
    // A reply ending in 0A confirms the screen linkage; the tick shows its box with no dialog
    // open.
    EXPECT_TRUE(pty.Send(Bytes("00 00 00 0A")));
    EXPECT_TRUE(WaitUntil([&] { return boxes.count("设置成功", "电动幕联动") == 1; }));
}

TEST_F(FlowsTest, DeviceGoneWhileOpenIsReleasedAndReportedOnce) {
    OpenPty();
    // Closing the master hangs up the line under the window's open port.
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return boxes.count(PortNotOpen, ComError) >= 1; }));
    EXPECT_EQ(serial::SerialPort.closed, 1);
    // The handle is released and the lost flag cleared once the loss is reported.
    EXPECT_EQ(serial::SerialPort.handle, -1);
    EXPECT_FALSE(serial::SerialPort.lost);
    EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
    // Later ticks find the port closed and report nothing more.
    RunEventsFor(100ms);
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(FlowsTest, TicksGoOnUnderATicksBoxSoASecondConfirmationStacksOverTheFirst) {
    OpenPty();
    // Runs while a box is open. For the first box it sends the second reply and turns the event
    // loop, so ticks go on under the open box.
    boxes.whileOpen = [&](std::size_t index) {
        if (index != 0)
            return;
        // The first box is open: the next reply must still be read.
        EXPECT_TRUE(pty.Send(Bytes("00 00 00 0A")));
        WaitUntil([&] { return boxes.shown.size() >= 2; });
    };
    EXPECT_TRUE(pty.Send(Bytes("00 00 00 09")));
    ASSERT_TRUE(WaitUntil([&] { return boxes.shown.size() >= 2; }));
    EXPECT_EQ(boxes.shown[0].caption, "关机延时!");
    EXPECT_EQ(boxes.shown[0].depth, 1);
    EXPECT_EQ(boxes.shown[1].caption, "电动幕联动");
    // Depth 2: shown from inside the first box's hook.
    EXPECT_EQ(boxes.shown[1].depth, 2); // over the first, while it was still open
    // Every box has closed again.
    EXPECT_EQ(boxes.open, 0);
}

} // namespace
} // namespace dalmora::test
