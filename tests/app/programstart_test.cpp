// The desktop program as a shell starts it: --help and --version answer
// without a window; without a display, and with a display that no server
// answers, it says so in one line and exits with status 1 (no abort, no core
// dump); `make demo` looks for a display before it starts anything.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

namespace {

struct Finished {
    bool finished = false; // within the time allowed
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QString out;
    QString err;
};

// The environment of a shell without any display, in English whatever the
// caller's languages; `extra` is added.
QProcessEnvironment Environment(const QStringList& extra) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    for (const QString& assignment : extra)
        environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    return environment;
}

Finished Start(const QString& program, const QStringList& arguments, const QStringList& extra) {
    QProcess process;
    process.setProcessEnvironment(Environment(extra));
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    Finished run;
    run.finished = process.waitForFinished(8000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A display number that no X server uses here.
QString FreeDisplay() {
    for (int n = 150; n < 400; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

// Lines of a text, without the messages that Qt prints about a missing
// runtime folder of the session (which have nothing to do with the display).
QStringList Lines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith(QStringLiteral("QStandardPaths:")))
            lines << line;
    return lines;
}

struct OptionCase {
    const char* argument;
    const char* outputContains;
};

TEST(ProgramStart, HelpAndVersionAnswerWithoutAWindow) {
    // On the offscreen platform a window would open and keep the program
    // running; with no display at all it would refuse to start.
    const OptionCase cases[] = {{"--help", "Usage: dalmora"},
                                {"-h", "--version"},
                                {"--version", "dalmora " DALMORA_VERSION}};
    for (const QStringList& environment :
         {QStringList{"QT_QPA_PLATFORM=offscreen"}, QStringList{}}) {
        for (const OptionCase& c : cases) {
            SCOPED_TRACE(std::string(c.argument) + " " + environment.join(' ').toStdString());
            const Finished run =
                Start(DALMORA_APP_PATH, {QString::fromLatin1(c.argument)}, environment);
            ASSERT_TRUE(run.finished) << "the window opened";
            EXPECT_EQ(run.status, QProcess::NormalExit);
            EXPECT_EQ(run.code, 0);
            EXPECT_TRUE(run.out.contains(QString::fromLatin1(c.outputContains)))
                << run.out.toStdString();
            EXPECT_TRUE(Lines(run.err).isEmpty()) << run.err.toStdString();
        }
    }
}

// What neither the program nor Qt knows is a usage error (2) said in one
// line with the way to the help, as dalmora-cli does, and no window opens;
// Qt's own options (-style) are left to Qt.
TEST(ProgramStart, AnUnknownOptionIsAUsageErrorAndQtsOwnStayQts) {
    struct Case {
        QStringList arguments;
        const char* said;
    };
    const Case cases[] = {
        {{"--bogus"}, "dalmora: unknown option '--bogus'"},
        {{"-style", "Fusion", "-x"}, "dalmora: unknown option '-x'"},
        {{"--lang", "en", "room.ini"}, "dalmora: unexpected argument 'room.ini'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Finished run =
            Start(DALMORA_APP_PATH, c.arguments, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        ASSERT_TRUE(run.finished) << "the window opened";
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(Lines(run.err),
                  (QStringList{QString::fromUtf8(c.said), QStringLiteral("Try 'dalmora --help'.")}))
            << run.err.toStdString();
    }
    // Qt's option alone: the window opens and keeps the program running.
    const Finished window =
        Start(DALMORA_APP_PATH, {QStringLiteral("-style"), QStringLiteral("Fusion")},
              {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    EXPECT_FALSE(window.finished) << window.code << " " << window.err.toStdString();
}

TEST(ProgramStart, WithoutADisplayItSaysSoInOneLineAndFails) {
    const Finished run = Start(DALMORA_APP_PATH, {}, {});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(Lines(run.err),
              QStringList{QStringLiteral("dalmora: no graphical display available (DISPLAY is "
                                         "not set)")});
}

TEST(ProgramStart, ADisplayThatNoServerAnswersIsOneClearLineNotAnAbort) {
    const QString display = FreeDisplay();
    ASSERT_FALSE(display.isEmpty());
    const Finished run = Start(DALMORA_APP_PATH, {}, {"DISPLAY=" + display});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::NormalExit) << "died by a signal: " << run.code;
    EXPECT_EQ(run.code, 1);
    const QStringList lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
    EXPECT_TRUE(lines[0].contains("DISPLAY=" + display)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("no display server answers")));
    EXPECT_FALSE(run.err.contains(QStringLiteral("einstall"))) << run.err.toStdString();
}

TEST(ProgramStart, DemoLooksForADisplayBeforeItStartsAnything) {
    const QString build = QFileInfo(QStringLiteral(DALMORA_APP_PATH)).absoluteDir().filePath("..");
    const Finished run = Start(QStringLiteral("bash"),
                               {QStringLiteral(DALMORA_SOURCE_DIR "/scripts/demo.sh"), build}, {});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("no graphical display"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("xvfb-run"))) << run.err.toStdString();
    // No click instructions for a window that will never show.
    EXPECT_FALSE(run.out.contains(QStringLiteral("传送"))) << run.out.toStdString();
}

} // namespace
