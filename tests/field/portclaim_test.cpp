// The port beside other programs, through the open/close button: replies that
// came before the open, a port that minicom has locked, our own lock file
// through a pulled adapter, and Ctrl+C or SIGTERM while the port is open.

#include "app/signals.h"
#include "app/trafficlog.h"
#include "serial/portlock.h"
#include "tests/field/field_forms.h"
#include "tests/support/hex.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

// The folder that a child run takes as its lock folder.
constexpr const char* LockFolderVariable = "DALMORA_TEST_LOCK_FOLDER";

QString LockText(qint64 pid) {
    return QStringLiteral("%1\n").arg(pid, 10);
}

class PortClaims : public FieldForms {
protected:
    void SetUp() override {
        FieldForms::SetUp();
        ASSERT_TRUE(dir.isValid());
        locks = dir.path() + QStringLiteral("/lock");
        QDir().mkpath(locks);
        serial::SetLockFolder(locks.toStdString());
        MakeForms();
        lockFile = QString::fromStdString(serial::LockFilePath(line.path()));
    }
    void TearDown() override {
        FieldForms::TearDown();
        serial::SetLockFolder("/var/lock");
    }
    void ClickOpen() {
        form1->COMlist->setEditText(line.qpath());
        form1->Button2->click();
    }

    QTemporaryDir dir;
    QString locks;
    QString lockFile;
    LoopPty line;
};

TEST_F(PortClaims, RepliesThatCameBeforeTheOpenDoNotConfirmADownload) {
    // Five acknowledgements, waiting in the line before the port is opened.
    ASSERT_TRUE(line.Send(Bytes("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08")));
    OpenOn(line);
    SetValidCodes();
    form1->Button3->click();
    RunEventsFor(500ms);
    EXPECT_EQ(Count(DownloadDone, DownloadCaption), 0u);
    EXPECT_EQ(protocol::Receiver.downloadStep, 0);

    // The controller's answers after the open are counted.
    ASSERT_TRUE(line.Send(Bytes("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08")));
    EXPECT_TRUE(WaitUntil([&] { return Count(DownloadDone, DownloadCaption) == 1; }, 1000ms));
}

TEST_F(PortClaims, APortThatMinicomHasLockedIsBusyAndTheCauseNamesIt) {
    const QString program = dir.path() + QStringLiteral("/minicom");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess minicom;
    minicom.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(minicom.waitForStarted(5000));
    for (int i = 0;
         i < 200 &&
         ReadBytes(QStringLiteral("/proc/%1/comm").arg(minicom.processId())) != "minicom\n";
         ++i)
        QThread::msleep(5);
    WriteBytes(lockFile, LockText(minicom.processId()).toUtf8());

    ClickOpen();
    EXPECT_EQ(serial::SerialPort.closed, 1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "串口打开错误");
    EXPECT_EQ(boxes.shown[0].caption, ComError);
    EXPECT_EQ(OpenFailureCause(boxes.shown[0]), line.path() +
                                                    " is busy: it is in use by minicom (PID " +
                                                    std::to_string(minicom.processId()) + ").");
    EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
    EXPECT_EQ(ReadBytes(lockFile), LockText(minicom.processId()).toUtf8());

    // minicom ends without removing its lock: the stale lock is replaced by ours.
    minicom.kill();
    minicom.waitForFinished(5000);
    boxes.shown.clear();
    ClickOpen();
    ASSERT_EQ(serial::SerialPort.closed, 0)
        << serial::DescribeOpenError(serial::SerialPort.lastError, line.path());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(ReadBytes(lockFile), LockText(::getpid()).toUtf8());

    // Closed by the button: the lock goes.
    form1->Button2->click();
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_FALSE(QFile::exists(lockFile));

    // The adapter is pulled while the port is open: the lock goes with it.
    ClickOpen();
    ASSERT_EQ(serial::SerialPort.closed, 0);
    ASSERT_TRUE(QFile::exists(lockFile));
    line.CloseMaster();
    EXPECT_TRUE(WaitUntil([] { return serial::SerialPort.closed == 1; }, 2000ms));
    EXPECT_FALSE(QFile::exists(lockFile));
}

// Run as a child: opens the port through the button, then receives the signal
// that DALMORA_TEST_SIGNAL names from outside the event loop.
TEST_F(PortClaims, DISABLED_SignalWhileThePortIsOpen) {
    serial::SetLockFolder(std::getenv(LockFolderVariable));
    lockFile = QString::fromStdString(serial::LockFilePath(line.path()));
    app::ReleasePortOnStopSignals();
    OpenOn(line);
    ASSERT_TRUE(QFile::exists(lockFile));
    std::printf("locked %s\n", lockFile.toUtf8().constData());
    std::fflush(stdout);
    const int signo = std::atoi(std::getenv("DALMORA_TEST_SIGNAL"));
    if (signo == SIGPIPE) {
        // A reader of the window's output that has gone away: a real write
        // into a pipe whose reading end is closed.
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ::close(pipeEnds[0]);
        std::thread([out = pipeEnds[1]] { (void)::write(out, "x\n", 2); }).detach();
    } else {
        // From another thread, as a terminal's Ctrl+C or kill would come.
        std::thread([signo] { ::kill(::getpid(), signo); }).detach();
    }
    RunEventsFor(2000ms);
    std::printf("survived the signal\n");
    std::fflush(stdout);
    EXPECT_EQ(serial::SerialPort.closed, 0);
    EXPECT_TRUE(QFile::exists(lockFile));
}

// SIGHUP is the terminal the window was started from closing.
TEST_F(PortClaims, CtrlCSigtermOrSighupRemoveTheLockAndEndTheProgramBySignal) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        QTemporaryDir childLocks;
        ASSERT_TRUE(childLocks.isValid());
        qputenv(LockFolderVariable, childLocks.path().toLocal8Bit());
        qputenv("DALMORA_TEST_SIGNAL", QByteArray::number(signo));
        const ChildRun run = RunSelf("PortClaims.DISABLED_SignalWhileThePortIsOpen", "");
        qunsetenv(LockFolderVariable);
        qunsetenv("DALMORA_TEST_SIGNAL");
        EXPECT_TRUE(run.output.find("locked " + childLocks.path().toStdString()) !=
                    std::string::npos)
            << run.output;
        EXPECT_FALSE(run.timedOut);
        EXPECT_FALSE(run.exited) << run.output;
        EXPECT_EQ(run.signal, signo) << run.output;
        EXPECT_EQ(run.output.find("survived"), std::string::npos) << run.output;
        EXPECT_TRUE(QDir(childLocks.path()).isEmpty()) << "a lock file was left behind";
    }
}

} // namespace
} // namespace dalmora::test

namespace dalmora::test {
namespace {

// A closed pipe on the window's output does not end it: the port stays open
// and its lock in place.
TEST_F(PortClaims, AReaderOfItsOutputThatGoesAwayDoesNotEndTheWindow) {
    QTemporaryDir childLocks;
    ASSERT_TRUE(childLocks.isValid());
    qputenv(LockFolderVariable, childLocks.path().toLocal8Bit());
    qputenv("DALMORA_TEST_SIGNAL", QByteArray::number(SIGPIPE));
    const ChildRun run = RunSelf("PortClaims.DISABLED_SignalWhileThePortIsOpen", "");
    qunsetenv(LockFolderVariable);
    qunsetenv("DALMORA_TEST_SIGNAL");
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.exited) << "ended by signal " << run.signal << ": " << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("survived"), std::string::npos) << run.output;
}

// Without a lock folder to write to, the port opens without a lock file and
// the traffic log says so.
TEST_F(PortClaims, ALockFolderThatCannotBeWrittenIsSaidInTheTrafficLog) {
    const std::string missing = dir.path().toStdString() + "/missing";
    serial::SetLockFolder(missing);
    form1->ShowTrafficLog();
    ASSERT_NE(form1->trafficLog(), nullptr);
    ClickOpen();
    ASSERT_EQ(serial::SerialPort.closed, 0)
        << serial::DescribeOpenError(serial::SerialPort.lastError, line.path());
    EXPECT_TRUE(boxes.shown.empty());
    const QStringList lines = form1->trafficLog()->lines();
    const QString note =
        QStringLiteral("锁文件：the lock folder %1 is not writable (No such file or directory): "
                       "the port is used without a lock file, and other programs cannot see that "
                       "it is in use.")
            .arg(QString::fromStdString(missing));
    EXPECT_EQ(lines.filter(note).size(), 1) << lines.join(u'\n').toStdString();
    form1->Button2->click();
    EXPECT_EQ(serial::SerialPort.closed, 1);
}

} // namespace
} // namespace dalmora::test
