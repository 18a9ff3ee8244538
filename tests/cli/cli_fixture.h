// The command line's tests run dalmora-cli as a user runs it: a child process
// with its own settings folder and home, and the caller's environment
// (its default port among it) kept out.
#pragma once

#include "tests/support/simprocess.h"
#include "tests/support/temp_config.h"
#include "tools/cli/language.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// QString in test messages and in gtest's own reports, as text.
inline std::ostream& operator<<(std::ostream& os, const QString& text) {
    return os << text.toStdString();
}
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace dalmora::test {

inline std::string Repeat(const std::string& item, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += item;
    return out;
}

struct Result {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
    qint64 ms = 0;

    QJsonObject json() const {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
        EXPECT_TRUE(doc.isObject()) << out.toStdString();
        return doc.object();
    }
};

// The lock file of a device in the system's lock folder.
inline QString SystemLockFile(const std::string& device) {
    const QString path = QString::fromStdString(device);
    return QStringLiteral("/var/lock/LCK..") + path.section(u'/', -1);
}

// A lock file's text as minicom writes it: the PID in ten columns, a newline.
inline QString LockText(qint64 pid) {
    return QStringLiteral("%1\n").arg(pid, 10);
}

// A PID that no process has: one of a child that has ended and been reaped.
inline pid_t DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A program that the system shows as "minicom": a copy of sleep under that name.
class FakeMinicom {
public:
    explicit FakeMinicom(const QString& folder) {
        const QString program = folder + QStringLiteral("/minicom");
        QFile::remove(program);
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        process_.start(program, {QStringLiteral("60")});
        process_.waitForStarted(5000);
        // The exec has happened once /proc shows the new name.
        const QString comm = QStringLiteral("/proc/%1/comm").arg(pid());
        for (int i = 0; i < 200; ++i) {
            QFile file(comm);
            if (file.open(QIODevice::ReadOnly) && file.readAll() == "minicom\n")
                break;
            QThread::msleep(5);
        }
    }
    ~FakeMinicom() { stop(); }
    FakeMinicom(const FakeMinicom&) = delete;
    FakeMinicom& operator=(const FakeMinicom&) = delete;
    qint64 pid() const { return process_.processId(); }
    void stop() {
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

// The caller's languages stay out of the tests too: the suites read the
// tool's English (its texts as the JSON object carries them, the design's
// headlines in the window's English); the language suite runs the commands
// in Chinese, the tool's default, and with a test's own LANG.
// (LANGUAGE names the language: a locale such as en_US.UTF-8 may not be
// installed, and the shell tools of a test need C.UTF-8's character set.)
inline void KeepLanguageOut(QProcessEnvironment& env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
}

// A design's Chinese message as the tool prints it in English.
inline QString English(const char* chinese) {
    for (const cli::MessageText& message : cli::EnglishMessages())
        if (std::string_view(message.chinese) == chinese)
            return QString::fromUtf8(message.english);
    ADD_FAILURE() << "no English for " << chinese;
    return {};
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    QString root() const { return root_.path(); }
    QString configDir() const { return root_.path() + QStringLiteral("/config"); }
    QString settingsPath() const { return configDir() + QStringLiteral("/Dalmora.ini"); }
    QString stateDir() const { return root_.path() + QStringLiteral("/state"); }

    void start(QProcess& process, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        // The apply record of each test is its own, never the caller's.
        env.insert(QStringLiteral("XDG_STATE_HOME"), stateDir());
        env.insert(QStringLiteral("HOME"), root() + QStringLiteral("/home"));
        // The caller's own default port stays out of the tests; a test sets it.
        env.remove(QStringLiteral("DALMORA_PORT"));
        KeepLanguageOut(env);
        for (auto it = env_.cbegin(); it != env_.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(root());
        process.start(QStringLiteral(DALMORA_CLI_PATH), args);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    static Result finish(QProcess& process, const QElapsedTimer& clock, int timeoutMs = 15000) {
        Result result;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "dalmora-cli did not end within " << timeoutMs << " ms";
        }
        result.ms = clock.elapsed();
        result.crashed = process.exitStatus() != QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    Result cli(const QStringList& args) {
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process, args);
        return finish(process, clock);
    }

    // `download --port DEVICE [more] --timeout 1`: the failure cases wait briefly.
    Result download(SimProcess& sim, QStringList more = {}) {
        const std::string& device = sim.devicePath();
        EXPECT_FALSE(device.empty()) << sim.errorOutput();
        return cli(QStringList{QStringLiteral("download"), QStringLiteral("--port"),
                               QString::fromStdString(device)} +
                   more);
    }

    // `bash -c SCRIPT bash ARGS...` in the test's folder, with CLI (the
    // tool), the settings folder and `vars` in its environment; standard
    // output and standard error apart.
    Result shell(const QString& script, const QMap<QString, QString>& vars = {},
                 const QStringList& args = {}, int timeoutMs = 120000) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        // The apply record of each test is its own, never the caller's.
        env.insert(QStringLiteral("XDG_STATE_HOME"), stateDir());
        env.insert(QStringLiteral("HOME"), root() + QStringLiteral("/home"));
        env.remove(QStringLiteral("DALMORA_PORT"));
        KeepLanguageOut(env);
        env.insert(QStringLiteral("CLI"), QStringLiteral(DALMORA_CLI_PATH));
        for (auto it = vars.cbegin(); it != vars.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(root());
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral("bash"),
                      QStringList{QStringLiteral("-c"), script, QStringLiteral("bash")} + args);
        EXPECT_TRUE(process.waitForStarted(5000));
        return finish(process, clock, timeoutMs);
    }

    QTemporaryDir root_;
    QMap<QString, QString> env_; // variables that cli() sets besides
};

// ------------------------------------------------- profiles and frames

struct CodeSet {
    std::string open = "7E 01";
    std::string close;
    std::string video = "A 0B";
    std::string rgb = "12 34";
    std::string baud = "9600";
    std::string parity = NoParityGbk;
};

// An [Option] section as the window writes it: CRLF lines, GBK values.
inline std::string OptionSection(const CodeSet& set) {
    return "[Option]\r\nOpen=" + set.open + "\r\nClose=" + set.close + "\r\nVideo=" + set.video +
           "\r\nRgb=" + set.rgb + "\r\nBaudRate=" + set.baud + "\r\nParity=" + set.parity + "\r\n";
}

// The five frames that CodeSet{} downloads: parity "无校验" is index 2, baud 9600 index 1.
inline const std::vector<std::string> DefaultSetFrames{"7E 03 00 05 7E 01", "7E 01 00 04",
                                                       "7E 03 00 07 0A 0B", "7E 03 00 06 12 34",
                                                       "7E 03 00 08 02 01"};

inline std::string ReadBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const QString& path, const std::string& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path.toStdString();
}

// The frames the simulator received, in order, from its "<- 7E .. = meaning" lines.
inline std::vector<std::string> FramesReceived(SimProcess& sim) {
    std::vector<std::string> frames;
    static const QRegularExpression line(QStringLiteral("^<- ([0-9A-F ]+?) = "),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromStdString(sim.output()));
    while (it.hasNext())
        frames.push_back(it.next().captured(1).toStdString());
    return frames;
}

inline const std::string MinutesGbk = "\xB7\xD6\xD6\xD3"; // 分钟
inline const std::string YesGbk = "\xCA\xC7";             // 是
inline const std::string NoGbk = "\xB7\xF1";              // 否

// A [Linkage] section as a profile holds it.
inline std::string LinkageSection(const std::string& delay, const std::string& screen,
                                  const std::string& projector) {
    return "[Linkage]\r\nShutdownDelay=" + delay + "\r\nScreenLink=" + screen +
           "\r\nProjectorLink=" + projector + "\r\n";
}

// The room of these tests: the code set CodeSet{}, 5 minutes, screen on, projector off.
inline const std::string RoomLinkage = LinkageSection("5" + MinutesGbk, "on", NoGbk);
inline const std::vector<std::string> RoomSettingFrames{"7E 02 00 09 05", "7E 02 00 0A 01",
                                                        "7E 02 00 0B 00"};

inline std::vector<std::string> Joined(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline QStringList Frames(const std::vector<std::string>& frames) {
    QStringList list;
    for (const std::string& frame : frames)
        list.append(QString::fromStdString(frame));
    return list;
}

inline QStringList Texts(const QJsonArray& array) {
    QStringList list;
    for (const QJsonValue& value : array)
        list.append(value.toString());
    return list;
}

class ApplyTest : public CliTest {
protected:
    QString roomFile() const { return root() + QStringLiteral("/room.ini"); }
    void writeRoom(const std::string& linkage) {
        WriteBytes(roomFile(), OptionSection(CodeSet{}) + linkage);
    }
    // `apply --port DEVICE --profile room.ini --timeout 0.5 [more]`.
    Result apply(const std::string& device, QStringList more = {}) {
        EXPECT_FALSE(device.empty());
        return cli(QStringList{QStringLiteral("apply"), QStringLiteral("--port"),
                               QString::fromStdString(device), QStringLiteral("--profile"),
                               QStringLiteral("room.ini"), QStringLiteral("--timeout"),
                               QStringLiteral("0.5")} +
                   more);
    }
    Result profile(const QStringList& args) { return cli(QStringList{"profile"} + args); }
};

} // namespace dalmora::test
