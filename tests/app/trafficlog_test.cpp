// The traffic log: opened by Ctrl+L or the background's context menu, it
// shows the port's openings and closings, the frames sent and the replies
// received in the command line's words, with the time in milliseconds; it
// keeps the last 10,000 lines and records nothing once closed.

#include "app/chartbackground.h"
#include "app/receivescheduler.h"
#include "app/trafficlog.h"
#include "protocol/download.h"
#include "tests/support/hex.h"
#include "tests/support/simprocess.h"
#include "tests/support/window_fixture.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

// Every log line starts with hh:mm:ss.mmm and two spaces, which is 14 characters.
const QRegularExpression TimeOfDay(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  "));

// Fixture adding log-opening, time-stripping and port-opening helpers to the window tests.
class TrafficLogTest : public FormsTest {
protected:
    // Opens the log as the user does: Ctrl+L in the main window.
    app::TrafficLog* OpenLog() {
        // The window is shown, activated and awaited so that the Ctrl+L click goes to an active
        // main window.
        form1->show();
        form1->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form1.get()));
        QTest::keyClick(form1.get(), Qt::Key_L, Qt::ControlModifier);
        // Lets the shortcut's action run and show the log before it is looked up.
        QCoreApplication::processEvents();
        app::TrafficLog* log = form1->trafficLog();
        EXPECT_NE(log, nullptr);
        // Skips the visibility check when no log exists, rather than dereferencing null after a
        // failed expectation.
        if (log != nullptr) {
            EXPECT_TRUE(log->isVisible());
        }
        return log;
    }
    // The lines without their times; every line must have one.
    static QStringList Texts(const app::TrafficLog& log) {
        QStringList texts;
        for (const QString& line : log.lines()) {
            EXPECT_TRUE(TimeOfDay.match(line).hasMatch()) << line.toStdString();
            // Example: "12:34:56.789  reply 00 00 00 09: ..." becomes "reply 00 00 00 09: ...".
            texts << line.mid(14);
        }
        return texts;
    }
    // Button2 toggles the port: it opens it here, and a second click later closes it. The ASSERT
    // leaves only this helper on failure, not the calling test.
    void OpenPort(const QString& device) {
        form1->COMlist->setEditText(device);
        form1->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0);
    }
};

TEST_F(TrafficLogTest, ADownloadShowsItsFiveFramesAndFiveAcknowledgementsInTheTracesWords) {
    SimProcess sim({});
    const QString device = QString::fromStdString(sim.devicePath());
    ASSERT_FALSE(device.isEmpty()) << sim.errorOutput();
    clockPause = true;
    MakeForms();
    // A fresh window has no log until ShowTrafficLog or Ctrl+L asks for one.
    EXPECT_EQ(form1->trafficLog(), nullptr); // made only when first asked for
    app::TrafficLog* log = OpenLog();
    ASSERT_NE(log, nullptr);
    OpenPort(device);
    form1->OpenEdit->setText(QStringLiteral("7E 01"));
    form1->CloseEdit->setText(QStringLiteral("7E 02"));
    form1->VideoEdit->setText(QStringLiteral("7e 03 04"));
    form1->RgbEdit->setText(QStringLiteral("7E05"));
    // The baud and parity set here are the ones SerialParamsFrame is given below, so the expected
    // frame line matches the frame sent.
    form1->BuadList->setEditText(QStringLiteral("19200"));
    form1->ParityCheckList->setEditText(QStringLiteral("奇校验"));
    form1->Button3->click();
    // The success box comes only after the whole download, so all five acknowledgements have been
    // logged by then.
    ASSERT_TRUE(WaitUntil([&] { return !boxes.shown.empty(); }, 3000ms)) << sim.output();
    EXPECT_EQ(boxes.shown[0].text, "下传成功");
    form1->Button2->click(); // closed

    // The serial-parameters frame is built by the same protocol function as the download, rather
    // than spelled out as bytes.
    const QString params =
        QString::fromStdString(Hex(protocol::SerialParamsFrame("奇校验", "19200").bytes()));
    // The reply lines are regular expressions: ".." stands for reply bytes the test does not fix,
    // and their parentheses are escaped. All other lines are compared literally.
    const QStringList expected{
        QStringLiteral("串口已打开：") + device,
        QStringLiteral("-> 7E 03 00 05 7E 01  (Open code, type 5)"),
        QStringLiteral("-> 7E 03 00 04 7E 02  (Close code, type 4)"),
        QStringLiteral("-> 7E 04 00 07 7E 03 04  (Video code, type 7)"),
        QStringLiteral("-> 7E 03 00 06 7E 05  (Computer code, type 6)"),
        QStringLiteral("-> ") + params + QStringLiteral("  (serial parameters, type 8)"),
        QStringLiteral("reply .. .. .. 05: Open code \\(type 5\\), acknowledgement 1 of 5"),
        QStringLiteral("reply .. .. .. 04: Close code \\(type 4\\), acknowledgement 2 of 5"),
        QStringLiteral("reply .. .. .. 07: Video code \\(type 7\\), acknowledgement 3 of 5"),
        QStringLiteral("reply .. .. .. 06: Computer code \\(type 6\\), acknowledgement 4 of 5"),
        QStringLiteral("reply .. .. .. 08: serial parameters \\(type 8\\), acknowledgement 5 of 5"),
        QStringLiteral("message \"下传成功\" (DOWN LOAD OK!)"),
        QStringLiteral("串口已关闭：") + device,
    };
    const QStringList texts = Texts(*log);
    ASSERT_EQ(texts.size(), expected.size()) << log->lines().join(u'\n').toStdString();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // Reply patterns are anchored at both ends, so the whole line must match, not just part of
        // it.
        if (expected[i].startsWith(QStringLiteral("reply ")))
            EXPECT_TRUE(QRegularExpression(u'^' + expected[i] + u'$').match(texts[i]).hasMatch())
                << texts[i].toStdString();
        else
            EXPECT_EQ(texts[i], expected[i]);
    }
}

TEST_F(TrafficLogTest, EscapeClosesTheLogAndItStopsRecording) {
    MakeForms();
    form1->show();
    form1->ShowTrafficLog();
    app::TrafficLog* log = form1->trafficLog();
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(log->isVisible());
    ASSERT_NE(log->recorder(), nullptr);
    // From the lines, where the focus is, and from a button.
    for (QWidget* focus :
         {static_cast<QWidget*>(log->view), static_cast<QWidget*>(log->saveButton)}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        form1->ShowTrafficLog();
        ASSERT_TRUE(log->isVisible());
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(log->isVisible());
        // Closing detaches the recorder, so nothing more is written.
        EXPECT_EQ(log->recorder(), nullptr);
    }
    // Escape in the main window still does nothing.
    QTest::keyClick(form1->OpenEdit, Qt::Key_Escape);
    EXPECT_TRUE(form1->isVisible());
}

TEST_F(TrafficLogTest, ConfirmationsBytesThatFormNoReplyAndALostPort) {
    MakeForms();
    // The background's context menu holds the same action as Ctrl+L.
    EXPECT_EQ(form1->Chart1->contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* action = nullptr;
    // Scans every action of the chart, and the last one with the log's caption is kept.
    for (QAction* a : form1->Chart1->actions())
        if (a->text() == QStringLiteral("通信记录"))
            action = a;
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    action->trigger();
    app::TrafficLog* log = form1->trafficLog();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->windowTitle(), QStringLiteral("通信记录"));

    LoopPty pty;
    OpenPort(pty.qpath());
    // "00 00 00 09" is a whole reply that raises a box. "7E 03 00" forms no reply and is dropped
    // after 2 s, hence the 4 s wait for the fourth line.
    EXPECT_TRUE(pty.Send(Bytes("00 00 00 09")));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.shown.empty(); }, 500ms));
    EXPECT_TRUE(pty.Send(Bytes("7E 03 00")));
    ASSERT_TRUE(WaitUntil([&] { return log->lines().size() >= 4; }, 4000ms));
    // Closing the pseudo-terminal's master loses the port, which raises the second box, the com
    // error.
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return boxes.shown.size() >= 2; }, 1000ms));
    // Gives the lines logged after the box time to arrive before comparing.
    RunEventsFor(50ms);

    const QStringList expected{
        QStringLiteral("串口已打开：") + pty.qpath(),
        QStringLiteral("reply 00 00 00 09: shutdown delay (type 9)"),
        QStringLiteral("message \"设置成功\" (关机延时!)"),
        QStringLiteral("dropped 7E 03 00: no whole reply within 2 s"),
        // A lost port is not also closed.
        QStringLiteral("串口已断开：") + pty.qpath(),
        QStringLiteral("message \"串口未开\" (com error)"),
    };
    EXPECT_EQ(Texts(*log), expected);
}

TEST_F(TrafficLogTest, KeepsTheLast10000LinesAndCopiesSavesAndClearsThem) {
    MakeForms();
    app::TrafficLog* log = OpenLog();
    ASSERT_NE(log, nullptr);
    // Fifty lines past the cap, so the first 50 replies fall out of the log.
    const int total = app::TrafficLog::MaxLines + 50;
    for (int i = 0; i < total; ++i)
        log->onReply({{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0, 0x33}});
    const QStringList lines = log->lines();
    ASSERT_EQ(lines.size(), app::TrafficLog::MaxLines);
    EXPECT_TRUE(lines.front().endsWith(
        QStringLiteral("reply 00 32 00 33: type 51, not one the tool knows")))
        << lines.front().toStdString();
    EXPECT_TRUE(
        lines.back().endsWith(QStringLiteral("reply 27 41 00 33: type 51, not one the tool knows")))
        << lines.back().toStdString();

    log->copyButton->click();
    // Copy joins the lines with newlines and no trailing one, while the saved file below ends with
    // a newline.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), lines.join(u'\n'));

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("traffic.txt"));
    // Replacing the file chooser saves to the temporary file without opening a dialog.
    log->chooseFile = [&] { return file; };
    log->saveButton->click();
    EXPECT_EQ(ReadBytes(file), (lines.join(u'\n') + u'\n').toUtf8());

    log->clearButton->click();
    EXPECT_TRUE(log->lines().isEmpty());
    // After clearing, recording goes on from an empty log.
    log->onReply({{0, 0, 0, 0x0A}});
    ASSERT_EQ(log->lines().size(), 1);
    EXPECT_TRUE(
        log->lines()[0].endsWith(QStringLiteral("reply 00 00 00 0A: screen linkage (type 10)")));
}

TEST_F(TrafficLogTest, AClosedLogRecordsNothingAndGivesThePortItsDeviceBack) {
    MakeForms();
    // The port's own device is kept so the test can check that opening the log swaps in another
    // device and closing it gives this one back.
    serial::SerialDevice* const own = serial::SerialPort.device;
    app::TrafficLog* log = OpenLog();
    ASSERT_NE(log, nullptr);
    EXPECT_NE(serial::SerialPort.device, own);
    LoopPty pty;
    OpenPort(pty.qpath());
    // The single line is the opening of the port.
    ASSERT_EQ(log->lines().size(), 1);

    log->close();
    EXPECT_EQ(serial::SerialPort.device, own);
    EXPECT_EQ(log->recorder(), nullptr);
    EXPECT_TRUE(pty.Send(Bytes("00 00 00 0B")));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.shown.empty(); }, 500ms));
    form1->Button2->click();
    // Still one line: neither the reply nor the closing was recorded while the log was closed.
    EXPECT_EQ(log->lines().size(), 1);
    // The receive timer rests again as without a log.
    EXPECT_TRUE(WaitUntil([&] { return form1->scheduler().resting(); }, 3000ms));

    // Opened again, it goes on below the earlier lines.
    EXPECT_EQ(OpenLog(), log);
    OpenPort(pty.qpath());
    // The new opening is appended as the second line.
    EXPECT_EQ(log->lines().size(), 2);
}

} // namespace
} // namespace dalmora::test
