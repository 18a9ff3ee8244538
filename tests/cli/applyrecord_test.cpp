// The apply record of dalmora-cli: apply --skip-if-applied, apply --dry-run
// and state, run as a user runs them against dalmora-sim. What reached the
// controller is counted from the simulator's own log ("<- " before every
// frame it read).
#include "tests/cli/cli_fixture.h"
#include "tests/support/test_main.h"

#include "settings/atomicfile.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::test {
namespace {

constexpr int FramesOfAnApply = 8; // the code set's five, three linkage settings

int FrameCount(SimProcess& sim) {
    // The simulator logs a frame as it reads it; let the log catch up.
    sim.waitForQuiet();
    return static_cast<int>(FramesReceived(sim).size());
}

const char* const RoomProfile = "[Option]\r\nOpen=7E 01 0A\r\nClose=7E 01 0B\r\nVideo=7E 02\r\n"
                                "Rgb=7E 03\r\nBaudRate=9600\r\nParity=0\r\n[Linkage]\r\n"
                                "ShutdownDelay=5\r\nScreenLink=on\r\nProjectorLink=off\r\n";

class ApplyRecordTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        env_.insert(QStringLiteral("XDG_STATE_HOME"), stateHome());
    }

    QString stateHome() const { return root() + QStringLiteral("/state"); }
    QString recordFile() const { return stateHome() + QStringLiteral("/dalmora/applied.json"); }

    QString write(const QString& name, const QByteArray& text) {
        const QString path = root() + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }

    // A simulator behind the link `name` in the test's folder.
    std::unique_ptr<SimProcess> room(const QString& name, std::vector<std::string> faults = {}) {
        faults.insert(faults.begin(), {"--link", (root() + u'/' + name).toStdString()});
        auto sim = std::make_unique<SimProcess>(faults);
        EXPECT_FALSE(sim->devicePath().empty()) << sim->errorOutput();
        return sim;
    }

    Result apply(const QString& port, const QString& profile, QStringList more = {}) {
        return cli(QStringList{QStringLiteral("apply"), QStringLiteral("--port"), port,
                               QStringLiteral("--profile"), profile, QStringLiteral("--json"),
                               QStringLiteral("--timeout"), QStringLiteral("1")} +
                   more);
    }

    QJsonValue recordOf(const QString& port) {
        const Result shown = cli(
            {QStringLiteral("state"), QStringLiteral("--port"), port, QStringLiteral("--json")});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        return shown.json().value(QStringLiteral("record"));
    }
};

TEST_F(ApplyRecordTest, TheSameFramesOnRecordAreNotSentAgainAndOtherFramesAre) {
    auto sim = room(QStringLiteral("room12"));
    const QString port = QStringLiteral("./room12");
    const QString profile = write(QStringLiteral("room12.ini"), RoomProfile);

    const Result first = apply(port, profile, {QStringLiteral("--skip-if-applied")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_FALSE(first.json().value(QStringLiteral("skipped")).toBool());
    EXPECT_TRUE(first.json().value(QStringLiteral("recorded")).toBool());
    EXPECT_EQ(FrameCount(*sim), FramesOfAnApply);
    const QJsonObject record = recordOf(port).toObject();
    EXPECT_EQ(record.value(QStringLiteral("digest")), first.json().value(QStringLiteral("digest")));
    EXPECT_EQ(record.value(QStringLiteral("port")).toString(), root() + QStringLiteral("/room12"));
    EXPECT_EQ(record.value(QStringLiteral("toolVersion")).toString(),
              QStringLiteral(DALMORA_VERSION));
    EXPECT_EQ(record.value(QStringLiteral("values")).toObject().value(QStringLiteral("Open")),
              QStringLiteral("7E 01 0A"));

    // Each case is applied with --skip-if-applied after the one before.
    struct Case {
        const char* what;
        QByteArray profile;
        QString port;
        bool sent;
    };
    const QByteArray same = RoomProfile;
    QByteArray reworded = "; room 12, written by hand\n[Linkage]\nProjectorLink=否\n"
                          "ScreenLink=是\nShutdownDelay=5分钟\n[Option]\nParity=无校验\n"
                          "Rgb=7E 03\nVideo=7E 02\nClose=7E 01 0B\nOpen=7E 01 0A\n"
                          "BaudRate=9600\n";
    QByteArray otherDelay = same;
    otherDelay.replace("ShutdownDelay=5", "ShutdownDelay=6");
    QByteArray otherCode = same;
    otherCode.replace("Video=7E 02", "Video=7E 02 00");
    const Case cases[] = {
        {"the same profile", same, port, false},
        {"the same port by its absolute path", same, root() + QStringLiteral("/room12"), false},
        {"the same values in other words, order and line ends", reworded, port, false},
        {"another shutdown delay", otherDelay, port, true},
        {"that delay again", otherDelay, port, false},
        {"another Video code", otherCode, port, true},
        {"back to the first profile", same, port, true},
    };
    int expected = FramesOfAnApply;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result run = apply(c.port, write(QStringLiteral("case.ini"), c.profile),
                                 {QStringLiteral("--skip-if-applied")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.json().value(QStringLiteral("skipped")).toBool(), !c.sent);
        expected += c.sent ? FramesOfAnApply : 0;
        EXPECT_EQ(FrameCount(*sim), expected);
    }

    // Without --skip-if-applied an apply is sent whatever the record says.
    const Result again = apply(port, profile);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(FrameCount(*sim), expected + FramesOfAnApply);
    // The plain output says why nothing was sent.
    const Result quietSkip =
        cli({QStringLiteral("apply"), QStringLiteral("--port"), port, QStringLiteral("--profile"),
             profile, QStringLiteral("--skip-if-applied")});
    EXPECT_EQ(quietSkip.exitCode, 0);
    EXPECT_TRUE(quietSkip.out.contains(QStringLiteral("nothing was sent"))) << quietSkip.out;
}

TEST_F(ApplyRecordTest, WhatChangesTheControllerDropsThePortsRecord) {
    const QString profile = write(QStringLiteral("room.ini"), RoomProfile);
    const QString port = QStringLiteral("./room");
    struct Case {
        const char* what;
        std::vector<std::string> faults; // of the controller for the step
        QStringList step;
        int exitCode;
    };
    const Case cases[] = {
        {"a setting", {}, {QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("3")}, 0},
        {"a download", {}, {QStringLiteral("download"), QStringLiteral("--profile"), profile}, 0},
        {"an apply whose delay is not confirmed",
         {"--no-answer", "9"},
         {QStringLiteral("apply"), QStringLiteral("--profile"), profile,
          QStringLiteral("--timeout"), QStringLiteral("0.5")},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto sim = room(QStringLiteral("room"));
            ASSERT_EQ(apply(port, profile).exitCode, 0);
            ASSERT_TRUE(recordOf(port).isObject());
        }
        auto sim = room(QStringLiteral("room"), c.faults);
        const Result step = cli(c.step + QStringList{QStringLiteral("--port"), port});
        EXPECT_EQ(step.exitCode, c.exitCode) << step.err;
        EXPECT_TRUE(recordOf(port).isNull());
        const Result skip = apply(port, profile, {QStringLiteral("--skip-if-applied")});
        EXPECT_FALSE(skip.json().value(QStringLiteral("skipped")).toBool());
    }
    // A port that cannot be opened has had nothing sent: its record stays.
    {
        auto sim = room(QStringLiteral("room"));
        ASSERT_EQ(apply(port, profile).exitCode, 0);
    }
    const Result closed = cli({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("3"),
                               QStringLiteral("--port"), root() + QStringLiteral("/room")});
    EXPECT_EQ(closed.exitCode, 4) << closed.err;
    EXPECT_TRUE(recordOf(port).isObject());
}

TEST_F(ApplyRecordTest, ADryRunShowsTheFramesAnApplySendsAndOpensNothing) {
    auto sim = room(QStringLiteral("room"));
    const QString profile = write(QStringLiteral("room.ini"), RoomProfile);
    const Result dry = apply(QStringLiteral("./room"), profile, {QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(FrameCount(*sim), 0);
    EXPECT_FALSE(QFile::exists(SystemLockFile(sim->devicePath())));
    EXPECT_FALSE(dry.json().value(QStringLiteral("sameAsRecord")).toBool());
    const QJsonArray frames = dry.json().value(QStringLiteral("frames")).toArray();

    const Result real = apply(QStringLiteral("./room"), profile);
    ASSERT_EQ(real.exitCode, 0) << real.err;
    QJsonArray sent;
    for (const QJsonValue& step : real.json().value(QStringLiteral("steps")).toArray())
        for (const QJsonValue& frame : step.toObject().value(QStringLiteral("sent")).toArray())
            sent.append(frame);
    EXPECT_EQ(frames, sent);
    EXPECT_EQ(frames.size(), FramesOfAnApply);
    EXPECT_EQ(dry.json().value(QStringLiteral("digest")),
              real.json().value(QStringLiteral("digest")));

    // Now on record: the dry run says so, and the plain text names the frames.
    const Result onRecord =
        cli({QStringLiteral("apply"), QStringLiteral("--dry-run"), QStringLiteral("--port"),
             QStringLiteral("./room"), QStringLiteral("--profile"), profile});
    EXPECT_EQ(onRecord.exitCode, 0);
    EXPECT_TRUE(onRecord.out.contains(QStringLiteral("would send 7E 02 00 09 05 (shutdown delay)")))
        << onRecord.out;
    EXPECT_TRUE(onRecord.out.contains(QStringLiteral("--skip-if-applied would send nothing")))
        << onRecord.out;
    EXPECT_EQ(FrameCount(*sim), FramesOfAnApply);
}

TEST_F(ApplyRecordTest, ADryRunChecksThePortNameWithoutOpeningIt) {
    const QString profile = write(QStringLiteral("room.ini"), RoomProfile);
    write(QStringLiteral("plain-file"), "not a device");
    struct Case {
        QString port;
        int exitCode;
    };
    const Case cases[] = {
        {QStringLiteral("/dev/null"), 0},             // a character device
        {QStringLiteral("tcp://127.0.0.1:9"), 0},     // nobody is asked
        {QStringLiteral("rfc2217://[::1]:3002"), 0},  // nor here
        {QStringLiteral("./no-such-port"), 4},        // nothing there
        {QStringLiteral("./plain-file"), 4},          // no device
        {QStringLiteral("tcp://127.0.0.1"), 4},       // no TCP port
        {QStringLiteral("tcp://127.0.0.1:70000"), 4}, // beyond 65535
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        const Result dry = apply(c.port, profile, {QStringLiteral("--dry-run")});
        EXPECT_EQ(dry.exitCode, c.exitCode) << dry.err;
        if (c.exitCode != 0)
            EXPECT_EQ(dry.json().value(QStringLiteral("error")).toString(),
                      QStringLiteral("bad-port-name"));
    }
    // A profile that cannot be sent fails the dry run as it fails an apply.
    const Result bad = apply(QStringLiteral("/dev/null"),
                             write(QStringLiteral("bad.ini"), "[Option]\nOpen=7E 0G\n"),
                             {QStringLiteral("--dry-run")});
    EXPECT_EQ(bad.exitCode, 3);
}

TEST_F(ApplyRecordTest, ConcurrentAppliesOnDifferentPortsAllKeepTheirRecord) {
    constexpr int Rooms = 8;
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < Rooms; ++i)
        sims.push_back(room(QStringLiteral("room%1").arg(i)));
    write(QStringLiteral("room.ini"), RoomProfile);
    QMap<QString, QString> vars{{QStringLiteral("XDG_STATE_HOME"), stateHome()}};
    const Result all = shell(QStringLiteral("for i in $(seq 0 %1); do "
                                            "\"$CLI\" apply --port ./room$i --profile room.ini "
                                            "--quiet & done; wait")
                                 .arg(Rooms - 1),
                             vars);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const Result state = cli({QStringLiteral("state"), QStringLiteral("--json")});
    ASSERT_EQ(state.exitCode, 0) << state.err;
    EXPECT_EQ(state.json().value(QStringLiteral("records")).toArray().size(), Rooms) << state.out;
    EXPECT_EQ(QDir(stateHome() + QStringLiteral("/dalmora")).entryList(QDir::Files),
              QStringList{QStringLiteral("applied.json")});
}

TEST_F(ApplyRecordTest, TheRecordLivesInTheStateFolderAndABrokenOneStopsTheSkip) {
    auto sim = room(QStringLiteral("room"));
    const QString profile = write(QStringLiteral("room.ini"), RoomProfile);
    // A setting or a download where no apply was recorded leaves nothing behind.
    ASSERT_EQ(cli({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("3"),
                   QStringLiteral("--port"), QStringLiteral("./room")})
                  .exitCode,
              0);
    ASSERT_EQ(cli({QStringLiteral("download"), QStringLiteral("--profile"), profile,
                   QStringLiteral("--port"), QStringLiteral("./room")})
                  .exitCode,
              0);
    EXPECT_FALSE(QFileInfo::exists(stateHome()));
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/home/.local")));
    // Without XDG_STATE_HOME: under the home folder.
    env_.remove(QStringLiteral("XDG_STATE_HOME"));
    env_.insert(QStringLiteral("XDG_STATE_HOME"), QString());
    ASSERT_EQ(apply(QStringLiteral("./room"), profile).exitCode, 0);
    EXPECT_TRUE(QFile::exists(root() + QStringLiteral("/home/.local/state/dalmora/applied.json")));
    EXPECT_FALSE(QFile::exists(recordFile()));

    env_.insert(QStringLiteral("XDG_STATE_HOME"), stateHome());
    ASSERT_EQ(apply(QStringLiteral("./room"), profile).exitCode, 0);
    ASSERT_TRUE(QFile::exists(recordFile()));
    const int sent = FrameCount(*sim);

    // A record file that is no record: nothing is skipped on its word, nothing sent.
    QFile broken(recordFile());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("{\"ports\": [half");
    broken.close();
    const Result skip =
        apply(QStringLiteral("./room"), profile, {QStringLiteral("--skip-if-applied")});
    EXPECT_EQ(skip.exitCode, 1);
    EXPECT_EQ(skip.json().value(QStringLiteral("error")).toString(),
              QStringLiteral("record-unreadable"));
    EXPECT_EQ(FrameCount(*sim), sent);
    const Result state = cli({QStringLiteral("state")});
    EXPECT_EQ(state.exitCode, 1);
    EXPECT_TRUE(state.err.contains(QStringLiteral("no record file"))) << state.err;
}

// The record file is read and written as the settings files are. Anything
// but a regular file at its name is no record: a FIFO there is refused at
// once by every command that reads or changes the record (a reader that
// opened it would wait for a writer that never comes), and it stays a FIFO.
TEST_F(ApplyRecordTest, AFifoAtTheRecordsNameIsRefusedAtOnce) {
    auto sim = room(QStringLiteral("room"));
    const QString profile = write(QStringLiteral("room.ini"), RoomProfile);
    ASSERT_EQ(apply(QStringLiteral("./room"), profile).exitCode, 0);
    ASSERT_TRUE(QFile::remove(recordFile()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(recordFile()).constData(), 0600), 0);
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
        QString error; // the JSON's "error" of a failure
        int framesSent;
    };
    const QString port = QStringLiteral("./room");
    const Case cases[] = {
        {"state", {QStringLiteral("state")}, 1, QStringLiteral("record-unreadable"), 0},
        {"a dry run",
         {QStringLiteral("apply"), QStringLiteral("--dry-run"), QStringLiteral("--port"), port,
          QStringLiteral("--profile"), profile},
         0,
         {},
         0},
        {"an apply that would skip on the record's word",
         {QStringLiteral("apply"), QStringLiteral("--skip-if-applied"), QStringLiteral("--port"),
          port, QStringLiteral("--profile"), profile},
         1,
         QStringLiteral("record-unreadable"),
         0},
        {"a setting, which drops the port's record",
         {QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("3"),
          QStringLiteral("--port"), port},
         0,
         {},
         1},
    };
    int sent = FramesOfAnApply;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result run = cli(c.args + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_LT(run.ms, 5000);
        EXPECT_TRUE(run.err.contains(QStringLiteral("is no regular file"))) << run.err;
        if (!c.error.isEmpty()) {
            EXPECT_EQ(run.json().value(QStringLiteral("error")).toString(), c.error);
        }
        sent += c.framesSent;
        EXPECT_EQ(FrameCount(*sim), sent);
    }
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(recordFile()).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// Another program that holds the record's lock for longer than the lock wait
// of the settings files: a setting waits that long, no longer, then goes
// ahead and says that the record could not be changed. The holder locks the
// file and its folder both, as any writer of the record may lock either.
TEST_F(ApplyRecordTest, ALockHeldLongerThanTheWaitIsGivenUpWithAWarning) {
    auto sim = room(QStringLiteral("room"));
    const QString profile = write(QStringLiteral("room.ini"), RoomProfile);
    ASSERT_EQ(apply(QStringLiteral("./room"), profile).exitCode, 0);
    const int file = ::open(QFile::encodeName(recordFile()).constData(), O_RDONLY | O_CLOEXEC);
    const int folder =
        ::open(QFile::encodeName(stateHome() + QStringLiteral("/dalmora")).constData(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(file, LOCK_EX), 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    const Result set = cli({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("3"),
                            QStringLiteral("--port"), QStringLiteral("./room")});
    ::close(file);
    ::close(folder);
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_GE(set.ms, settings::ini::LockWait);
    EXPECT_LT(set.ms, settings::ini::LockWait + 4000);
    EXPECT_TRUE(set.err.contains(QStringLiteral("locked by another program"))) << set.err;
    EXPECT_EQ(FrameCount(*sim), FramesOfAnApply + 1);

    // Once the lock is let go the record is written again.
    ASSERT_EQ(apply(QStringLiteral("./room"), profile).exitCode, 0);
    EXPECT_TRUE(recordOf(QStringLiteral("./room")).isObject());
}

// A writer of the record killed after it wrote its new file in full and
// before it renamed it over the old one: the old record stands whole, and
// the next writer takes away what the killed one left.
TEST_F(ApplyRecordTest, AWriterKilledBeforeItsRenameLeavesTheOldRecordAndNoTrace) {
    auto sim = room(QStringLiteral("room"));
    const QString port = QStringLiteral("./room");
    const QString profile = write(QStringLiteral("room.ini"), RoomProfile);
    const Result first = apply(port, profile);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    QFile record(recordFile());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray before = record.readAll();
    record.close();

    QByteArray other = RoomProfile;
    other.replace("ShutdownDelay=5", "ShutdownDelay=6");
    env_.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(DALMORA_KILL_AT_RENAME_PATH));
    env_.insert(QStringLiteral("DALMORA_KILL_AT_RENAME"), QStringLiteral("/applied.json"));
    // In a sanitized build the preloaded library stands before the
    // sanitizer's runtime, which the runtime refuses unless told otherwise.
    const QString sanitizer = env_.value(QStringLiteral("ASAN_OPTIONS"));
    env_.insert(QStringLiteral("ASAN_OPTIONS"),
                sanitizer + (sanitizer.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    const Result killed = apply(port, write(QStringLiteral("other.ini"), other));
    env_.remove(QStringLiteral("LD_PRELOAD"));
    env_.remove(QStringLiteral("DALMORA_KILL_AT_RENAME"));
    if (sanitizer.isEmpty())
        env_.remove(QStringLiteral("ASAN_OPTIONS"));
    else
        env_.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer);
    EXPECT_TRUE(killed.crashed) << killed.err;
    // It died as it dropped the port's record, before it sent anything.
    EXPECT_EQ(FrameCount(*sim), FramesOfAnApply);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(record.readAll(), before);
    record.close();
    EXPECT_EQ(recordOf(port).toObject().value(QStringLiteral("digest")),
              first.json().value(QStringLiteral("digest")));

    ASSERT_EQ(apply(port, profile).exitCode, 0);
    const QDir folder(stateHome() + QStringLiteral("/dalmora"));
    EXPECT_EQ(
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("applied.json")});
}

} // namespace
} // namespace dalmora::test

int main(int argc, char** argv) {
    return dalmora::test::RunCoreTests(argc, argv);
}
