// The windows on a Wayland desktop: under a headless Wayland compositor
// (weston) with Qt's Wayland platform, the main window, the message boxes,
// the linkage dialog, the file dialog and the traffic log open and work. A
// Wayland client cannot place its windows, so the designed position is not
// set there; nothing else depends on it.

#include "app/startup.h"
#include "app/trafficlog.h"
#include "tests/support/hex.h"
#include "tests/support/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

bool Exposed(const QWidget* window) {
    return window != nullptr && window->isVisible() && window->windowHandle() != nullptr &&
           window->windowHandle()->isExposed();
}

// The top-level box that is open and shown by the compositor, if any.
QMessageBox* ShownBox() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && Exposed(box))
            return box;
    return nullptr;
}

TEST(Wayland, TheWindowsOpenAndWorkUnderAHeadlessCompositor) {
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platforms/libqwayland-generic.so");
    if (weston.isEmpty() || !QFile::exists(plugin))
        GTEST_SKIP() << "weston or Qt's Wayland platform (qt6-wayland) is not installed";
    QTemporaryDir runtime; // the compositor's socket
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess compositor;
    compositor.setProcessEnvironment(environment);
    compositor.setProcessChannelMode(QProcess::MergedChannels);
    compositor.start(weston,
                     {QStringLiteral("--backend=headless-backend.so"),
                      QStringLiteral("--socket=dalmora-test"), QStringLiteral("--idle-time=0")});
    ASSERT_TRUE(compositor.waitForStarted());
    const QString socket = runtime.filePath(QStringLiteral("dalmora-test"));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(socket); }, 10s))
        << compositor.readAll().toStdString();

    // This test program again, as a Wayland client of that compositor.
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("dalmora-test"));
    // A headless compositor has no seat (no keyboard, no pointer). Qt 6.4's
    // Wayland input method then dereferences the missing input device as soon
    // as a focused box draws its cursor, and the client dies of SIGSEGV; a
    // desktop always has a seat. Without an input method the windows are
    // tried as they stand.
    environment.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("none"));
    // Under LeakSanitizer: the Wayland client library and Qt's Wayland
    // platform plugin (unloaded by then, so no suppression can name it) leave
    // a few hundred bytes of their own at exit. The windows' own leaks are
    // the other window tests' to find.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=Wayland.DISABLED_WindowsOnTheCompositor"),
                  QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("-platform"),
                  QStringLiteral("wayland")});
    ASSERT_TRUE(client.waitForStarted());
    const bool ended = client.waitForFinished(60000);
    if (!ended)
        client.kill();
    const QString output = QString::fromUtf8(client.readAll());
    EXPECT_TRUE(ended);
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(client.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    compositor.terminate();
    if (!compositor.waitForFinished(5000))
        compositor.kill();
}

// Run by the test above as a Wayland client: the main window, a box, the
// linkage dialog with a setting sent and confirmed, the export's file dialog
// and the traffic log, each shown by the compositor and used as a person
// would.
TEST(Wayland, DISABLED_WindowsOnTheCompositor) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    ScopedConfigHome config;
    FakeErrors errors;
    Form1Services chosen;
    chosen.errors = &errors;
    chosen.ports = [] { return QStringList{}; };
    app::ProgramServices real(errors);
    TForm1 form(real.services(std::move(chosen)));
    real.adopt(form);
    Form1 = &form;
    TForm2 dialog(&form, &errors);
    Form2 = &dialog;
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return Exposed(&form); }, 5s));
    EXPECT_EQ(form.size(), QSize(600, 250));

    LoopPty line;
    form.COMlist->setEditText(line.qpath());
    form.ShowTrafficLog();
    ASSERT_TRUE(WaitUntil([&] { return Exposed(form.trafficLog()); }, 5s));
    form.Button2->click();
    ASSERT_EQ(serial::SerialPort.closed, 0);

    // A box, shown and closed.
    QStringList boxes; // "caption: text" of each box seen
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QMessageBox* box = ShownBox()) {
            boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
            box->buttons().front()->click();
        }
    });
    closer.start();
    ASSERT_TRUE(line.Send(Bytes("00 00 00 0A")));
    EXPECT_TRUE(WaitUntil([&] { return boxes.size() == 1; }, 5s));

    // The linkage dialog: a setting sent, its confirmation shown over it;
    // then the export's file dialog, a name typed and accepted. The modal
    // windows run their own loops: a timer does what a person does there.
    QTemporaryDir folder;
    const QString profile = folder.filePath(QStringLiteral("room12"));
    bool dialogShown = false;
    bool fileDialogShown = false;
    std::vector<std::uint8_t> sent;
    QTimer person;
    person.setInterval(10);
    QObject::connect(&person, &QTimer::timeout, [&] {
        if (!dialogShown && Exposed(&dialog)) {
            dialogShown = true;
            dialog.Button1->click();
            sent = line.Drain(100ms);
            EXPECT_TRUE(line.Send(Bytes("00 00 00 09")));
        } else if (dialogShown && dialog.isVisible() && boxes.size() == 2) {
            dialog.close();
        }
        for (QFileDialog* files : form.findChildren<QFileDialog*>()) {
            if (!fileDialogShown && Exposed(files)) {
                fileDialogShown = true;
                files->selectFile(profile);
                static_cast<QDialog*>(files)->accept();
            }
        }
    });
    person.start();
    QTimer::singleShot(0, [&] { form.Button5->click(); });
    EXPECT_TRUE(WaitUntil([&] { return dialogShown && !dialog.isVisible(); }, 10s));
    EXPECT_EQ(Hex(sent), "7E 02 00 09 02");
    QTimer::singleShot(0, [&] { form.Button4->click(); });
    EXPECT_TRUE(WaitUntil(
        [&] { return fileDialogShown && QFile::exists(profile + QStringLiteral(".ini")); }, 10s));
    person.stop();

    // The log recorded all of it; Escape closes it.
    app::TrafficLog* log = form.trafficLog();
    EXPECT_TRUE(log->lines().join(u'\n').contains(QStringLiteral("reply 00 00 00 09")));
    log->activateWindow();
    QTest::keyClick(log->view, Qt::Key_Escape);
    EXPECT_FALSE(log->isVisible());
    closer.stop();
    EXPECT_EQ(boxes, QStringList({QStringLiteral("电动幕联动: 设置成功"),
                                  QStringLiteral("关机延时!: 设置成功")}));
    EXPECT_TRUE(errors.messages.empty());
    form.Button2->click();
    Form2 = nullptr;
    Form1 = nullptr;
}

} // namespace
} // namespace dalmora::test
