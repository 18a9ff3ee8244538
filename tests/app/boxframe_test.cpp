// The message box on a real X server under openbox, as the window manager
// sees it: a dialog of fixed size, transient for the window it stands over,
// whose hints ask for neither minimise nor maximise; and what openbox then
// offers, beside a plain Qt dialog with the same hints.

#include "tests/app/xserver.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <set>

namespace dalmora::test {
namespace {

const QString MainTitle = QStringLiteral("中央控制系统");
const QString PlainTitle = QStringLiteral("plain fixed dialog");

bool XToolsMissing() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
        if (!Installed(QString::fromLatin1(tool)))
            return true;
    return false;
}

// What the window manager reads of a window, and what it says it allows.
struct WindowHints {
    std::set<QString> types;   // _NET_WM_WINDOW_TYPE
    std::set<QString> allowed; // _NET_WM_ALLOWED_ACTIONS, without the prefix
    QString transientFor;      // WM_TRANSIENT_FOR, as a number
    QString minimumSize;       // of WM_NORMAL_HINTS, "W by H"
    QString maximumSize;
    unsigned motifFunctions = 0; // of _MOTIF_WM_HINTS; 0 when not given
};

std::set<QString> Atoms(const QString& xprop, const QString& property, const QString& prefix) {
    std::set<QString> atoms;
    const QRegularExpression line(property + QStringLiteral("\\(ATOM\\) = (.*)"));
    const QRegularExpressionMatch match = line.match(xprop);
    if (!match.hasMatch())
        return atoms;
    for (QString atom : match.captured(1).split(QStringLiteral(", "))) {
        atom = atom.trimmed();
        if (atom.startsWith(prefix))
            atom = atom.mid(prefix.size());
        atoms.insert(atom);
    }
    return atoms;
}

WindowHints HintsOf(const XServer& server, const QString& window) {
    WindowHints hints;
    // The window manager sets the allowed actions once it manages the window.
    QString xprop;
    for (int i = 0; i < 100; ++i) {
        xprop =
            server
                .run(QStringLiteral("xprop"),
                     {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_WINDOW_TYPE"),
                      QStringLiteral("_NET_WM_ALLOWED_ACTIONS"), QStringLiteral("WM_TRANSIENT_FOR"),
                      QStringLiteral("WM_NORMAL_HINTS"), QStringLiteral("_MOTIF_WM_HINTS")})
                .value_or(QString());
        if (xprop.contains(QStringLiteral("_NET_WM_ALLOWED_ACTIONS(ATOM)")))
            break;
        QThread::msleep(50);
    }
    hints.types =
        Atoms(xprop, QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("_NET_WM_WINDOW_TYPE_"));
    hints.allowed =
        Atoms(xprop, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"), QStringLiteral("_NET_WM_ACTION_"));
    const auto capture = [&](const QString& pattern) {
        return QRegularExpression(pattern).match(xprop).captured(1);
    };
    const QString transient =
        capture(QStringLiteral("WM_TRANSIENT_FOR\\(WINDOW\\): window id # (0x[0-9a-f]+)"));
    bool ok = false;
    const qulonglong id = transient.toULongLong(&ok, 16);
    hints.transientFor = ok ? QString::number(id) : QString();
    hints.minimumSize = capture(QStringLiteral("minimum size: (\\d+ by \\d+)"));
    hints.maximumSize = capture(QStringLiteral("maximum size: (\\d+ by \\d+)"));
    const QString motif = capture(
        QStringLiteral("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = (0x[0-9a-f]+, 0x[0-9a-f]+)"));
    const QStringList motifParts = motif.split(QStringLiteral(", "));
    if (motifParts.size() == 2 && (motifParts[0].toUInt(nullptr, 16) & 1u) != 0)
        hints.motifFunctions = motifParts[1].toUInt(nullptr, 16);
    return hints;
}

std::string Joined(const std::set<QString>& atoms) {
    QStringList list(atoms.begin(), atoms.end());
    return list.join(u' ').toStdString();
}

constexpr unsigned MotifMinimize = 0x08;
constexpr unsigned MotifMaximize = 0x10;

TEST(BoxFrame, ABoxIsAFixedSizeDialogTransientForTheWindowItStandsOver) {
    if (XToolsMissing())
        GTEST_SKIP() << "Xvfb, openbox, xdotool, xwininfo or xprop is not installed";
    XServer server(QSize(1280, 1024), true);
    ASSERT_TRUE(server.ok());
    QTemporaryDir settings;
    RunningProgram program(server, settings.path());
    const QString main = program.waitForWindow(MainTitle);
    ASSERT_FALSE(main.isEmpty());
    // The linkage button while the port is closed: "串口未开", "com error".
    QString box;
    for (int i = 0; i < 10 && box.isEmpty(); ++i) {
        server.run(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"), main,
                    QStringLiteral("500"), QStringLiteral("148"), QStringLiteral("click"),
                    QStringLiteral("1")});
        box = program.waitForWindow(QStringLiteral("com error"), 1000);
    }
    ASSERT_FALSE(box.isEmpty());
    const WindowHints hints = HintsOf(server, box);
    EXPECT_TRUE(hints.types.count(QStringLiteral("DIALOG"))) << Joined(hints.types);
    EXPECT_EQ(hints.transientFor, main);
    EXPECT_FALSE(hints.minimumSize.isEmpty());
    EXPECT_EQ(hints.minimumSize, hints.maximumSize);
    ASSERT_NE(hints.motifFunctions, 0u);
    EXPECT_EQ(hints.motifFunctions & (MotifMinimize | MotifMaximize), 0u);
    EXPECT_FALSE(hints.allowed.count(QStringLiteral("MAXIMIZE_HORZ"))) << Joined(hints.allowed);
    EXPECT_FALSE(hints.allowed.count(QStringLiteral("MAXIMIZE_VERT"))) << Joined(hints.allowed);
    EXPECT_FALSE(hints.allowed.count(QStringLiteral("RESIZE"))) << Joined(hints.allowed);
    EXPECT_TRUE(hints.allowed.count(QStringLiteral("CLOSE"))) << Joined(hints.allowed);

    // A plain Qt dialog with the same hints, shown by this test program on
    // the same screen: what openbox offers for it, the box may offer too.
    // (Openbox offers minimise for such a dialog as well, whatever its hints
    // ask: the hints are the application's part, the rest is the window
    // manager's.)
    QProcess plain;
    plain.setProcessEnvironment(server.environment());
    plain.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=BoxFrame.DISABLED_PlainFixedDialog"),
                 QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("-platform"),
                 QStringLiteral("xcb")});
    ASSERT_TRUE(plain.waitForStarted());
    QString dialog;
    for (int i = 0; i < 100 && dialog.isEmpty(); ++i) {
        dialog = server
                     .run(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--name"), PlainTitle})
                     .value_or(QString())
                     .section(u'\n', 0, 0)
                     .trimmed();
        if (dialog.isEmpty())
            QThread::msleep(100);
    }
    ASSERT_FALSE(dialog.isEmpty());
    const WindowHints plainHints = HintsOf(server, dialog);
    plain.kill();
    plain.waitForFinished();
    EXPECT_EQ(plainHints.motifFunctions & (MotifMinimize | MotifMaximize), 0u);
    for (const QString& action : hints.allowed)
        EXPECT_TRUE(plainHints.allowed.count(action))
            << action.toStdString() << " is offered for the box, not for a plain dialog";
    const bool minimise = hints.allowed.count(QStringLiteral("MINIMIZE")) != 0;
    RecordProperty("openbox_offers_minimise_for_the_box", minimise ? "yes" : "no");
    RecordProperty("openbox_offers_minimise_for_a_plain_dialog",
                   plainHints.allowed.count(QStringLiteral("MINIMIZE")) ? "yes" : "no");
}

// Run by the test above as a program of its own on its X server: a plain
// window and, over it, a modal dialog of fixed size transient for it, with
// a close button alone.
TEST(BoxFrame, DISABLED_PlainFixedDialog) {
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("plain owner"));
    owner.resize(300, 200);
    owner.show();
    QDialog dialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(PlainTitle);
    dialog.setFixedSize(220, 80);
    dialog.winId();
    dialog.windowHandle()->setTransientParent(owner.windowHandle());
    dialog.setWindowModality(Qt::ApplicationModal);
    QTimer::singleShot(30000, &dialog, &QDialog::reject);
    dialog.exec();
}

} // namespace
} // namespace dalmora::test
