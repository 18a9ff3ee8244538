/*
 * Runs a private X display for tests and the program's windows on it. XServer starts Xvfb on a
 * display number Xvfb picks, and optionally openbox, setting ok_ only when each has come up.
 * environment() gives child processes that display, and run() executes X tools there, returning
 * their output only on a clean exit. RunningProgram starts the application under the display with
 * its own settings folder, then finds its windows by title or process id with xdotool and their
 * geometry with xwininfo and xprop. It keeps a reference to the XServer, which must therefore
 * outlive it. Destructors end openbox before Xvfb.
 */
#include "tests/app/xserver.h"

#include "tests/support/window_fixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <chrono>

namespace dalmora::test {

// True when the program is found on PATH.
bool Installed(const QString& program) {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

namespace {

// Polls every 20 ms on the calling thread, without running an event loop. done is checked before
// the timeout, so a condition met at the last moment still counts.
bool PollUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Asks the process to terminate, kills it after 3 s, and waits up to 3 s more. A process that is
// not running returns at once.
void End(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

XServer::XServer(QSize size, bool windowManager) {
    // -displayfd 1: Xvfb picks a free display number itself and writes it to
    // its standard output once it takes connections. -noreset: the server
    // would start over each time its last client goes (a probe of xprop or
    // xdotool), dropping whoever is just connecting.
    xvfb_.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"),
                 QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                 QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // Output is gathered across partial reads until a newline arrives. The loop also stops if Xvfb
    // exits, which leaves ok_ false.
    QByteArray number;
    if (!PollUntil(
            [&] {
                xvfb_.waitForReadyRead(20);
                number += xvfb_.readAllStandardOutput();
                return number.contains('\n') || xvfb_.state() == QProcess::NotRunning;
            },
            10000))
        return;
    // Example: the output "99\n" gives the display ":99".
    number = number.trimmed();
    if (number.isEmpty())
        return;
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
    // environment() reads display_, so openbox can only start after the number is known.
    if (windowManager) {
        openbox_.setProcessEnvironment(environment());
        openbox_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        // Managing once it has named itself on the root window.
        const bool managing = PollUntil(
            [&] {
                const auto check =
                    run(QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                // run() succeeds only when xprop exits with 0, and the property holds a window id
                // only once a manager has set it.
                return check && check->contains(QStringLiteral("window id"));
            },
            10000);
        // Without a working manager within 10 s, ok_ stays false. Any started processes are still
        // ended by the destructor.
        if (!managing)
            return;
    }
    ok_ = true;
}

XServer::~XServer() {
    End(openbox_);
    End(xvfb_);
}

// Removing the Wayland and platform variables leaves DISPLAY as the way Qt children choose their
// display, so they connect to this server.
QProcessEnvironment XServer::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("DISPLAY"), display_);
    // No session bus on a private display. Without an address libdbus would
    // start one for the display (dbus-launch --autolaunch), and the bus would
    // outlive the test; where dbus-launch is missing the attempt fails and
    // leaves a buffer behind that the leak check at exit reports, so that a
    // program built with the sanitizers ends in failure after doing its work.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    return environment;
}

std::optional<QString> XServer::run(const QString& program, const QStringList& arguments,
                                    int timeoutMs) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    // Standard input is the null device, so a tool that reads input sees end of file instead of
    // waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // On timeout the tool is killed and reaped, then reported like any failure. A non-zero exit
    // also gives nullopt, so callers see no output in either case.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

RunningProgram::RunningProgram(const XServer& server, const QString& settingsFolder,
                               const QString& workingFolder)
    : server_(server) {
    // An empty folder keeps the test's own working directory.
    if (!workingFolder.isEmpty())
        process_.setWorkingDirectory(workingFolder);
    QProcessEnvironment environment = server.environment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsFolder);
    process_.setProcessEnvironment(environment);
    process_.setStandardInputFile(QProcess::nullDevice());
    // The application's errors appear in the test's error stream, while its standard output is
    // captured.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // In the design's Chinese, whatever the language of the machine's desktop.
    process_.start(QStringLiteral(DALMORA_APP_PATH),
                   {QStringLiteral("--lang"), QStringLiteral("zh")});
    // The start result is not checked. A failed start shows later as a process that is not
    // running, which the window waits treat as the end.
    process_.waitForStarted(5000);
}

RunningProgram::RunningProgram(const XServer& server, const QString& settingsFolder,
                               const QStringList& arguments,
                               const QMap<QString, QString>& languages)
    : server_(server) {
    QProcessEnvironment environment = server.environment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsFolder);
    // Every language variable is removed, so only the entries in languages choose the program's
    // language.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        environment.remove(QString::fromLatin1(name));
    // A UTF-8 character set where LC_ALL does not say otherwise, so that the
    // title reaches xdotool as the window has it; LC_CTYPE names no language.
    environment.insert(QStringLiteral("LC_CTYPE"), QStringLiteral("C.UTF-8"));
    // These are applied last, so an entry in languages can also replace LC_CTYPE.
    for (auto it = languages.cbegin(); it != languages.cend(); ++it)
        environment.insert(it.key(), it.value());
    process_.setProcessEnvironment(environment);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(DALMORA_APP_PATH), arguments);
    process_.waitForStarted(5000);
}

RunningProgram::~RunningProgram() {
    End(process_);
}

// Waits for a visible window whose whole name equals the title, the title being used as a regular
// expression. It returns the first id listed, or an empty string on timeout or once the program
// has exited.
QString RunningProgram::waitForWindow(const QString& title, int timeoutMs) const {
    QString id;
    PollUntil(
        [&] {
            const auto found =
                server_.run(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)},
                            2000);
            if (found && !found->trimmed().isEmpty())
                id = found->trimmed().section('\n', 0, 0);
            return !id.isEmpty() || process_.state() != QProcess::Running;
        },
        timeoutMs);
    return id;
}

// One search with no waiting: true when any visible window's name matches the title exactly.
bool RunningProgram::showing(const QString& title) const {
    const auto found = server_.run(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)},
                                   2000);
    return found && !found->trimmed().isEmpty();
}

// The ids of the program's visible windows, found by its process id, one per output line. A failed
// search gives an empty list.
QStringList RunningProgram::visibleWindows() const {
    const auto found = server_.run(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--pid"), QString::number(process_.processId())},
                                   2000);
    return found ? found->split(u'\n', Qt::SkipEmptyParts) : QStringList();
}

// Returns a visible window not in known; if several are new, the last one listed wins. The result
// is empty on timeout or once the program has exited.
QString RunningProgram::waitForNewWindow(const QStringList& known, int timeoutMs) const {
    QString id;
    PollUntil(
        [&] {
            for (const QString& window : visibleWindows())
                if (!known.contains(window))
                    id = window;
            return !id.isEmpty() || process_.state() != QProcess::Running;
        },
        timeoutMs);
    return id;
}

// The client rectangle comes from xwininfo's absolute position and size. A field that cannot be
// found reads as 0.
std::optional<WindowPlace> RunningProgram::place(const QString& window) const {
    const auto info = server_.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    if (!info)
        return std::nullopt;
    const auto number = [&](const char* label) {
        const QRegularExpression line(QStringLiteral("%1:\\s*(-?\\d+)").arg(label));
        return line.match(*info).captured(1).toInt();
    };
    WindowPlace place;
    place.client = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"),
                         number("Width"), number("Height"));
    place.frame = place.client;
    const auto extents =
        server_.run(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
    // _NET_FRAME_EXTENTS lists left, right, top and bottom. Example: extents 1, 1, 24, 1 on a
    // client at 100,100 of 600x250 give a frame at 99,76 of 602x275. Without the property, the
    // frame equals the client.
    const QRegularExpression four(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    if (extents) {
        const auto m = four.match(*extents);
        if (m.hasMatch())
            place.frame = place.client.adjusted(-m.captured(1).toInt(), -m.captured(3).toInt(),
                                                m.captured(2).toInt(), m.captured(4).toInt());
    }
    return place;
}

} // namespace dalmora::test
