// A real X server for the tests that need one: Xvfb on a display number that
// it picks itself, optionally with the openbox window manager, and the
// desktop program started on it. Everything started here is ended by the
// destructors. Tests skip when Xvfb (or openbox, or xdotool) is not installed.
#pragma once

#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace dalmora::test {

// Whether `program` is found on PATH.
bool Installed(const QString& program);

class XServer {
public:
    // Starts Xvfb with one screen of `size` and waits until it takes
    // connections; with `windowManager`, starts openbox and waits until it
    // manages the screen. ok() says whether all of it came up.
    XServer(QSize size, bool windowManager);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return ok_; }
    const QString& display() const { return display_; }
    // Runs a command on this display; its standard output, or nothing when it
    // failed or took longer than `timeoutMs`.
    std::optional<QString> run(const QString& program, const QStringList& arguments,
                               int timeoutMs = 5000) const;
    // The environment of a program on this display.
    QProcessEnvironment environment() const;

private:
    QProcess xvfb_;
    QProcess openbox_;
    QString display_;
    bool ok_ = false;
};

// A top-level window as the X server shows it: the client area and, where a
// window manager framed it, the frame around it.
struct WindowPlace {
    QRect client;
    QRect frame;
};

// The desktop program running on an X server, with a private settings folder.
class RunningProgram {
public:
    // Runs in `workingFolder` when one is given.
    RunningProgram(const XServer& server, const QString& settingsFolder,
                   const QString& workingFolder = {});
    // With `arguments` (no --lang of the tests' own) and the user's language
    // variables (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as `languages` sets
    // them, the others unset.
    RunningProgram(const XServer& server, const QString& settingsFolder,
                   const QStringList& arguments, const QMap<QString, QString>& languages);
    ~RunningProgram();
    // The id of the visible top-level window named `title` (a title without
    // the signs of regular expressions), waiting for it
    // for up to `timeoutMs`; empty when it never showed.
    QString waitForWindow(const QString& title, int timeoutMs = 10000) const;
    std::optional<WindowPlace> place(const QString& window) const;
    bool running() const { return process_.state() == QProcess::Running; }
    // Whether a visible window named `title` is there now.
    bool showing(const QString& title) const;
    // The ids of the program's visible windows, popups included (a
    // completion list, a menu).
    QStringList visibleWindows() const;
    // Waits up to `timeoutMs` for a visible window of the program that is
    // not one of `known`; its id, or empty when none came.
    QString waitForNewWindow(const QStringList& known, int timeoutMs = 3000) const;

private:
    const XServer& server_;
    QProcess process_;
};

} // namespace dalmora::test
