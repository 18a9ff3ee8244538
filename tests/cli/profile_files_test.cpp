// Profiles as installers meet them: misspelt keys, file names in GBK, a
// profile on standard input, several writers of one file at once, writers
// killed mid-way, a home folder that is not set, and a file of 16 MiB. Each
// runs dalmora-cli as a shell runs it.

#include "tests/cli/cli_fixture.h"
#include "tests/support/temp_config.h"

#include <QFile>
#include <QJsonArray>
#include <QThread>

#include <filesystem>
#include <set>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// environ is passed to posix_spawn in Measure, so the tool runs with the test's environment.
extern char** environ;

namespace dalmora::test {
namespace {

namespace fs = std::filesystem;

// Valid values for every [Option] key, with CR LF lines, as a base that tests extend.
const std::string ValidOption = "[Option]\r\nOpen=7E 01\r\nClose=7E 02\r\nVideo=7E 03\r\n"
                                "Rgb=7E 04\r\nBaudRate=9600\r\nParity=0\r\n";

class ProfileFiles : public CliTest {
protected:
    // The name is appended as bytes, so GBK names reach the file system unchanged.
    std::string file(const std::string& name) const { return root().toStdString() + "/" + name; }

    // Names in the test's folder, as bytes.
    std::set<std::string> entries() const {
        // Dot files are listed too, so leftover temporary files show in the set;
        // directory_iterator skips "." and "..".
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root().toStdString()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// "<- " is the marker the simulator's output puts before frames it received, the same marker the
// other tests search for.
bool SentNothing(SimProcess& sim) {
    sim.waitForQuiet();
    return sim.output().find("<- ") == std::string::npos;
}

// ---- [Linkage] is ours ------------------------------------------------------

TEST_F(ProfileFiles, AMisspeltLinkageKeyIsRefusedByShowSetAndApplyBeforeAnythingIsSent) {
    // nearest is the setting the error must suggest, even for a short or spaced misspelling.
    struct Case {
        std::string line;
        QString key;
        QString nearest;
    };
    const Case cases[] = {
        {"ShutdownDelya=5", "ShutdownDelya", "ShutdownDelay"},
        {"Screenlnk=on", "Screenlnk", "ScreenLink"},
        {"Projector Link=off", "Projector Link", "ProjectorLink"},
        {"screen=on", "screen", "ScreenLink"},
    };
    // One simulator for all cases: its output accumulates, so SentNothing checks that no case ever
    // sent a frame.
    SimProcess sim({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The other two settings are right: the room would be half configured.
        const std::string text = ValidOption + "[Linkage]\r\nShutdownDelay=5\r\n" + c.line + "\r\n";
        WriteBytes(file("room.ini"), text);
        const QString path = root() + QStringLiteral("/room.ini");

        const Result show = cli({"profile", "show", "room.ini"});
        EXPECT_EQ(show.exitCode, 3) << show.err;
        const QString named = QStringLiteral("'%1' in [Linkage] of %2 is no linkage setting; the "
                                             "nearest is %3")
                                  .arg(c.key, path, c.nearest);
        EXPECT_TRUE(show.err.contains(named)) << show.err;

        // A change to an [Option] key is refused too, since the whole file is checked first.
        const Result set = cli({"profile", "set", "room.ini", "Open", "7E 09"});
        EXPECT_EQ(set.exitCode, 3) << set.err;
        EXPECT_TRUE(set.err.contains(named)) << set.err;
        EXPECT_EQ(ReadBytes(file("room.ini")), text) << "the file is left as it was";

        const Result apply =
            cli({"apply", "--quiet", "--port", QString::fromStdString(sim.devicePath()),
                 "--profile", "room.ini", "--timeout", "1"});
        EXPECT_EQ(apply.exitCode, 3) << apply.err;
        EXPECT_TRUE(apply.err.contains(named)) << apply.err;
        EXPECT_TRUE(apply.err.contains(QLatin1String("Nothing was sent."))) << apply.err;
        EXPECT_TRUE(SentNothing(sim)) << sim.output();
    }

    // Letter case is no misspelling: the key reads as the setting it names.
    WriteBytes(file("room.ini"), ValidOption + "[Linkage]\r\nscreenlink=on\r\n");
    const Result show = cli({"profile", "show", "room.ini"});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_TRUE(show.out.contains(QStringLiteral("ScreenLink=on"))) << show.out;
}

TEST_F(ProfileFiles, UnknownKeysOfOptionAndComAreNamedOnStandardErrorAndKept) {
    // COM under [COM] is read and not named; Port, Opne and Comment are unknown. Unknown keys here
    // only warn and exit 0, unlike those of [Linkage].
    const std::string text =
        "[COM]\r\nCOM=ttyS1\r\nPort=ttyS2\r\n" + ValidOption + "Opne=7E 05\r\nComment=room 12\r\n";
    WriteBytes(file("room.ini"), text);
    const Result show = cli({"profile", "show", "room.ini"});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_TRUE(show.out.contains(QStringLiteral("Open=7E 01"))) << show.out;
    for (const char* expected :
         {"[Option] of %1 holds the key 'Opne', which no tool reads (the nearest key is Open)",
          "[Option] of %1 holds the key 'Comment'", "[COM] of %1 holds the key 'Port'"})
        EXPECT_TRUE(show.err.contains(QString::fromLatin1(expected).arg(root() + "/room.ini")))
            << expected << "\n"
            << show.err;
    EXPECT_FALSE(show.err.contains(QLatin1String("'COM'"))) << show.err;

    const Result json = cli({"profile", "show", "room.ini", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    // The three unknown keys: Port, Opne and Comment.
    EXPECT_EQ(json.json()[QStringLiteral("ignoredKeys")].toArray().size(), 3);

    // Kept: a write elsewhere leaves them byte for byte.
    ASSERT_EQ(cli({"profile", "set", "room.ini", "Close", "7E 0C"}).exitCode, 0);
    std::string expected = text;
    // "Close=7E 02" is 11 bytes; only that span changes.
    expected.replace(expected.find("Close=7E 02"), 11, "Close=7E 0C");
    EXPECT_EQ(ReadBytes(file("room.ini")), expected);
}

// ---- Names as people type them ----------------------------------------------

// 会议室.ini and 报告厅.ini as GBK bytes, made by iconv as a GBK terminal types them.
const std::string MeetingRoomGbk = "\xBB\xE1\xD2\xE9\xCA\xD2.ini";
const std::string LectureHallGbk = "\xB1\xA8\xB8\xE6\xCC\xFC.ini";

TEST_F(ProfileFiles, GbkFileNamesAreUsedByteForByteAndStayTwoFiles) {
    SimProcess sim({});
    const QTemporaryDir applyRecords; // the apply record, away from the folder listed
    // $CLI is the tool's path in the fixture's environment. Each step exits with its own code from
    // 10 to 17, so a failure names its step. Initialising $b without --force must succeed, showing
    // that the two GBK names stay two files.
    const Result r = shell(QStringLiteral(R"sh(
set -u
a="$(printf '会议室' | iconv -t GBK).ini"
b="$(printf '报告厅' | iconv -t GBK).ini"
"$CLI" profile init "$a" --quiet || exit 10
"$CLI" profile init "$b" --quiet || exit 11     # another room: no --force needed
"$CLI" profile init --force "$b" --quiet || exit 12
for kv in "Open=7E 01 0A" "Close=7E 01 0B" "Video=7E 02 01" "Rgb=7E 02 02" "ScreenLink=on"; do
    "$CLI" profile set "$a" "${kv%%=*}" "${kv#*=}" --quiet || exit 13
done
"$CLI" profile show "$a" --quiet || exit 14
"$CLI" profile show "$b" --quiet 2>/dev/null; [ $? -eq 3 ] || exit 15   # still the defaults
"$CLI" apply --port "$PORT" --profile "$a" --timeout 2 --quiet || exit 16
# The settings folder named by the environment, in GBK too.
export XDG_CONFIG_HOME="$PWD/$(printf '配置' | iconv -t GBK)"
mkdir "$XDG_CONFIG_HOME" && cp "$a" "$XDG_CONFIG_HOME/Dalmora.ini"
"$CLI" download --port "$PORT" --timeout 2 --quiet || exit 17
)sh"),
                           {{QStringLiteral("PORT"), QString::fromStdString(sim.devicePath())},
                            {QStringLiteral("XDG_STATE_HOME"), applyRecords.path()}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();

    const std::string config = "\xC5\xE4\xD6\xC3"; // 配置
    // The folder holds exactly the two profiles and the settings folder: no temporary file and no
    // apply record.
    EXPECT_EQ(entries(), (std::set<std::string>{MeetingRoomGbk, LectureHallGbk, config}));
    const std::string meeting = ReadBytes(file(MeetingRoomGbk));
    EXPECT_NE(meeting.find("Open=7E 01 0A\r\n"), std::string::npos) << meeting;
    EXPECT_NE(meeting.find("ScreenLink=on\r\n"), std::string::npos) << meeting;
    const std::string hall = ReadBytes(file(LectureHallGbk));
    EXPECT_NE(hall.find("Open=0\r\n"), std::string::npos) << hall;
    // The room's frames, then the same code set again from Dalmora.ini.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 0A 01"));
    // Each hit moves at one byte on, so every occurrence is counted: one from apply and one from
    // download.
    std::size_t downloads = 0;
    for (std::size_t at = 0;
         (at = sim.output().find("<- 7E 04 00 05 7E 01 0A", at)) != std::string::npos; ++at)
        ++downloads;
    EXPECT_EQ(downloads, 2u) << sim.output();
}

TEST_F(ProfileFiles, MessagesShowTheBytesOfANameThatIsNoUtf8) {
    // The name is not UTF-8, so the message prints each of its bytes as a \xHH escape after the
    // folder's path, and the missing file exits 1.
    const Result r = shell(QStringLiteral("\"$CLI\" profile show \"$(printf '会议室' | iconv -t "
                                          "GBK).ini\""));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("%1/\\xBB\\xE1\\xD2\\xE9\\xCA\\xD2.ini: no such file").arg(root())))
        << r.err;
}

TEST_F(ProfileFiles, ADashReadsTheProfileFromStandardInputAndWritesNothing) {
    WriteBytes(file("room.ini"), ValidOption + "[Linkage]\r\nShutdownDelay=5\r\n");
    const auto before = entries();
    const Result show = shell(QStringLiteral("\"$CLI\" profile show - < room.ini"));
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_TRUE(show.out.contains(QStringLiteral("Open=7E 01"))) << show.out;
    EXPECT_TRUE(show.out.contains(QStringLiteral("ShutdownDelay=5"))) << show.out;

    // A pipe is no file to stat, lock or replace.
    SimProcess sim({});
    const QTemporaryDir applyRecords; // the apply record, away from the folder listed
    // cat makes standard input a pipe rather than a redirected file.
    const Result apply = shell(QStringLiteral("cat room.ini | \"$CLI\" apply --port \"$PORT\" "
                                              "--profile - --timeout 2 --json"),
                               {{QStringLiteral("PORT"), QString::fromStdString(sim.devicePath())},
                                {QStringLiteral("XDG_STATE_HOME"), applyRecords.path()}});
    ASSERT_EQ(apply.exitCode, 0) << apply.err;
    // The code set's file is reported as "standard input" instead of a path.
    EXPECT_EQ(apply.json()[QStringLiteral("codeSet")].toObject()[QStringLiteral("file")].toString(),
              QStringLiteral("standard input"));
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 09 05"));

    // A misspelt [Linkage] key read from standard input is named with "standard input" where a
    // path would stand.
    const Result badLinkage =
        shell(QStringLiteral("printf '[Linkage]\\nScreenlnk=on\\n' | \"$CLI\" profile show -"));
    EXPECT_EQ(badLinkage.exitCode, 3);
    EXPECT_TRUE(
        badLinkage.err.contains(QStringLiteral("'Screenlnk' in [Linkage] of standard input")))
        << badLinkage.err;

    // set and init on "-" have no file to write, so both are usage errors with exit 2.
    for (const char* sub : {"set - Open 01", "init -"}) {
        const Result r = shell(QStringLiteral("\"$CLI\" profile %1 < room.ini").arg(sub));
        EXPECT_EQ(r.exitCode, 2) << sub << r.err;
    }
    EXPECT_EQ(entries(), before) << "nothing written beside it";
}

// ---- Writers at the same time -----------------------------------------------

// Pairs of writers started together on different keys of one file, from a
// shell loop; each pair's two changes must both be in the file.
TEST_F(ProfileFiles, TwoHundredPairsOfParallelWritersLoseNoChange) {
    // Each round rewrites room.ini with Open and Close only, then starts two writers in the
    // background and waits for each. v is i mod 256 as two hex digits, and each grep demands the
    // whole line, ending in CR.
    const Result r = shell(QStringLiteral(R"sh(
lost=0; failed=0
for i in $(seq 1 200); do
    printf '[Option]\r\nOpen=0\r\nClose=0\r\n' > room.ini
    v=$(printf '%02X' $((i % 256)))
    "$CLI" profile set room.ini Open "7E $v" --quiet & p1=$!
    "$CLI" profile set room.ini Close "7E 0$((i % 10))" --quiet & p2=$!
    wait $p1 || failed=$((failed + 1))
    wait $p2 || failed=$((failed + 1))
    grep -q "^Open=7E $v"$'\r'"\$" room.ini || lost=$((lost + 1))
    grep -q "^Close=7E 0$((i % 10))"$'\r'"\$" room.ini || lost=$((lost + 1))
done
echo "lost=$lost failed=$failed"
)sh"),
                           {}, {}, 240000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("lost=0 failed=0")) << r.err;
    // After 400 writes only room.ini is left.
    EXPECT_EQ(entries(), std::set<std::string>{"room.ini"}) << "no temporary file left";
}

TEST_F(ProfileFiles, SixWritersAtOnceKeepAllSixChanges) {
    // Thirty rounds: init --force resets the file, six writers change six different keys at once,
    // and all six lines must then stand in the file.
    const Result r = shell(QStringLiteral(R"sh(
lost=0
for i in $(seq 1 30); do
    "$CLI" profile init --force room.ini --quiet
    for kv in "Open=7E 0$((i % 10))" "Close=7E 1$((i % 10))" "Video=7E 2$((i % 10))" \
              "Rgb=7E 3$((i % 10))" "BaudRate=19200" "ShutdownDelay=$((i % 9 + 1))"; do
        "$CLI" profile set room.ini "${kv%%=*}" "${kv#*=}" --quiet &
    done
    wait
    for kv in "Open=7E 0$((i % 10))" "Close=7E 1$((i % 10))" "Video=7E 2$((i % 10))" \
              "Rgb=7E 3$((i % 10))" "BaudRate=19200" "ShutdownDelay=$((i % 9 + 1))"; do
        grep -q "^$kv"$'\r'"\$" room.ini || lost=$((lost + 1))
    done
done
echo "lost=$lost"
)sh"),
                           {}, {}, 240000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("lost=0")) << r.err;
}

// A writer killed between writing its new file and renaming it leaves
// ".NAME.tmp<pid>-..."; the next write of that file takes it away. A
// temporary file of a process that still runs stays.
TEST_F(ProfileFiles, TemporaryFilesOfAKilledWriterGoWithTheNextWrite) {
    WriteBytes(file("room.ini"), ValidOption);
    WriteBytes(file("other.ini"), ValidOption);
    // A real writer killed mid-way: its process is gone, its PID free.
    QProcess writer;
    writer.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(writer.waitForStarted());
    const qint64 dead = writer.processId();
    writer.kill();
    writer.waitForFinished();
    const std::string stale = ".room.ini.tmp" + std::to_string(dead) + "-0-k1lled";
    // live uses the test's own PID, which still runs, so its file must stay; otherStale belongs to
    // other.ini, which this write does not touch.
    const std::string live = ".room.ini.tmp" + std::to_string(::getpid()) + "-3-runn1ng";
    const std::string otherStale = ".other.ini.tmp" + std::to_string(dead) + "-0-k1lled";
    for (const std::string& name : {stale, live, otherStale})
        WriteBytes(file(name), "[Option]\r\nOpen=half");

    const Result r = cli({"profile", "set", "room.ini", "Open", "7E 0A"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(entries(), (std::set<std::string>{"room.ini", "other.ini", live, otherStale}));
}

// ---- Without a home folder ----------------------------------------------------

TEST_F(ProfileFiles, WithoutHomeTheSettingsFolderComesFromThePasswordDatabase) {
    // The password database's home for the test's user is the folder expected when HOME is of no
    // use.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const QString expected = QString::fromLocal8Bit(entry->pw_dir) + "/.config/Dalmora.ini";
    // HOME unset, empty and relative must each fall back to the password database.
    for (const char* home : {"unset HOME", "export HOME=", "export HOME=relative"}) {
        SCOPED_TRACE(home);
        // The port does not exist, but the JSON still names the settings file looked for.
        const Result r = shell(QStringLiteral("unset XDG_CONFIG_HOME; %1; \"$CLI\" download "
                                              "--port /nonexistent/ttyX --json")
                                   .arg(QLatin1String(home)));
        // No Dalmora.ini there: the download names the file it looked for.
        EXPECT_EQ(r.json()[QStringLiteral("profile")].toString(), expected) << r.out;
    }
}

TEST_F(ProfileFiles, WithoutAnyHomeFolderTheSettingsAreRefusedInOneLine) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the tool as a user without a password entry";
    // Counts up from 54321 to the first uid with no password entry.
    uid_t nobody = 54321;
    while (::getpwuid(nobody) != nullptr)
        ++nobody;
    // The fixture's folder is opened to others so the new uid can reach it.
    ASSERT_EQ(::chmod(root().toLocal8Bit().constData(), 0755), 0);
    const Result r = shell(QStringLiteral("unset XDG_CONFIG_HOME HOME; exec setpriv --reuid %1 "
                                          "--regid %1 --clear-groups \"$CLI\" download --port "
                                          "/nonexistent/ttyX")
                               .arg(nobody));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Exactly two lines: the reason and what was not done.
    EXPECT_EQ(r.err.count(u'\n'), 2) << r.err; // the line and what was not done
    EXPECT_TRUE(r.err.contains(QStringLiteral("no folder for Dalmora.ini"))) << r.err;
    // No path is built from an empty home such as "//.config".
    EXPECT_FALSE(r.err.contains(QLatin1String("//.config"))) << r.err;
}

// ---- Large files --------------------------------------------------------------

// CPU time and peak memory of one run of the tool.
struct Usage {
    // status stays -1 when the spawn or the wait fails, or when the child did not exit normally.
    int status = -1;
    double cpuSeconds = 0;
    long maxRssKiB = 0;
};

// posix_spawn, unlike spawnp, runs args[0] as a path with no PATH search. Output goes to
// /dev/null, and posix_spawn_file_actions_addchdir_np, a glibc extension, sets the working folder.
// wait4 reports usage for this child alone.
Usage Measure(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    Usage usage;
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return usage;
    rusage used{};
    int status = 0;
    if (::wait4(pid, &status, 0, &used) != pid)
        return usage;
    usage.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // User and system time are summed, the microseconds separately and then divided by 1e6.
    usage.cpuSeconds = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    // In KiB on Linux.
    usage.maxRssKiB = used.ru_maxrss;
    return usage;
}

// 16 MiB of blank lines once took a minute of CPU and 1.4 GiB: each read
// parsed the whole file again into large line records.
TEST_F(ProfileFiles, SixteenMebibytesOfBlankLinesAreReadOnceAndCheaply) {
    // Blank lines fill the file after the [Option] section.
    std::string text = ValidOption;
    text.resize(16u * 1024u * 1024u, '\n'); // the largest file that is read
    WriteBytes(file("big.ini"), text);
    // empty.ini gives the tool's own memory as a baseline; the bounds below apply to the figures
    // above it.
    WriteBytes(file("empty.ini"), ValidOption);
    const std::string cli = DALMORA_CLI_PATH;
    const std::string folder = root().toStdString();
    const Usage empty = Measure({cli, "profile", "show", "empty.ini"}, folder);
    const Usage show = Measure({cli, "profile", "show", "big.ini"}, folder);
    const Usage set = Measure({cli, "profile", "set", "big.ini", "Rgb", "7E 05"}, folder);
    // RecordProperty writes the figures into the test report.
    RecordProperty("show_cpu_ms", std::to_string(static_cast<long>(show.cpuSeconds * 1000)));
    RecordProperty("show_rss_kib_above_empty", std::to_string(show.maxRssKiB - empty.maxRssKiB));
    RecordProperty("set_cpu_ms", std::to_string(static_cast<long>(set.cpuSeconds * 1000)));
    RecordProperty("set_rss_kib_above_empty", std::to_string(set.maxRssKiB - empty.maxRssKiB));
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(set.status, 0);
    // Generous bounds (sanitizer builds run this too); the figures of the
    // release build are in `make bench`.
    EXPECT_LT(show.cpuSeconds, 5.0);
    EXPECT_LT(set.cpuSeconds, 5.0);
    // 200 * 1024 KiB is 200 MiB above the baseline.
    EXPECT_LT(show.maxRssKiB - empty.maxRssKiB, 200 * 1024);
    EXPECT_LT(set.maxRssKiB - empty.maxRssKiB, 200 * 1024);
    // set must have written the new Rgb line into the large file.
    EXPECT_NE(ReadBytes(file("big.ini")).find("Rgb=7E 05\r\n"), std::string::npos);
}

} // namespace
} // namespace dalmora::test
