// What the outside inputs can reach: the port name the user types, the files
// the user picks and the bytes on the wire. A port name opens its exact
// device or nothing; a settings write creates nothing but its own temporary
// sibling and follows no planted link; nothing ever starts a process.

#include "settings/inifile.h"
#include "tests/field/field_forms.h"
#include "tests/support/hex.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A device that opens nothing and notes the path of every open asked of it.
class RecordingOpens final : public serial::SerialDevice {
public:
    std::vector<std::string> opened;
    serial::OpenedChannel Open(const std::string& path) override {
        opened.push_back(path);
        return {nullptr, {serial::PortError::NoSuchPort, ENOENT}};
    }
};

// Port names with shell syntax, way out of /dev, format directives, control
// characters and sheer length.
QStringList HostileNames() {
    QStringList names = {
        QStringLiteral("../../etc/passwd"),
        QStringLiteral("$(touch /tmp/dalmora-field-x)"),
        QStringLiteral("$(touch dalmora-field-marker)"),
        QStringLiteral("`id>dalmora-field-marker`"),
        QStringLiteral("ttyS0; rm -rf /"),
        QStringLiteral("ttyS0 && touch dalmora-field-marker"),
        QStringLiteral("|touch dalmora-field-marker"),
        QStringLiteral("%s%s%n%x"),
        QStringLiteral("-rf"),
        QStringLiteral(".."),
        QStringLiteral("."),
        QStringLiteral("~root"),
        QStringLiteral("ttyS0\ntouch dalmora-field-marker"),
        QStringLiteral("COM2;id"),
        QStringLiteral("/etc/passwd"),
        QStringLiteral("/dev/../etc/shadow"),
        QString(5000, QLatin1Char('A')),
    };
    // A NUL inside the name would end the path early at the system call.
    names << QStringLiteral("ttyS0") + QChar(0) + QStringLiteral("junk");
    names << QStringLiteral("/dev/ptmx") + QChar(0) + QStringLiteral("/../etc/passwd");
    return names;
}

class OutsideInputs : public FieldForms {
protected:
    void SetUp() override {
        FieldForms::SetUp();
        MakeForms();
    }
};

TEST_F(OutsideInputs, APortNameOpensItsExactDevicePathOrNothing) {
    RecordingOpens device;
    serial::SerialPort.device = &device;
    for (const QString& name : HostileNames()) {
        const std::string typed = name.toStdString();
        SCOPED_TRACE(Hex({reinterpret_cast<const std::uint8_t*>(typed.data()),
                          std::min<std::size_t>(typed.size(), 40)}));
        device.opened.clear();
        boxes.shown.clear();
        form1->COMlist->setEditText(name);
        ASSERT_EQ(form1->COMlist->currentText(), name) << "the box kept the name as typed";
        form1->Button2->click();
        EXPECT_EQ(serial::SerialPort.closed, 1);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "串口打开错误");
        ASSERT_LE(device.opened.size(), 1u);
        if (device.opened.empty())
            continue; // refused before any open
        const std::string& path = device.opened[0];
        // The path the system call sees ends at the first NUL.
        EXPECT_EQ(path.find('\0'), std::string::npos) << "a different device would be opened";
        if (typed.front() == '/') {
            EXPECT_EQ(path, typed);
        } else if (typed.find('/') != std::string::npos) {
            // A relative path: from the current folder, as it stands.
            EXPECT_EQ(path, QDir::currentPath().toStdString() + '/' + typed);
        } else {
            // One name inside /dev ("/dev/.." is a folder, which no open takes).
            EXPECT_EQ(path, "/dev/" + typed);
            EXPECT_EQ(path.find('/', 5), std::string::npos);
        }
    }
}

TEST_F(OutsideInputs, HostilePortNamesOnTheRealDeviceCreateAndRunNothing) {
    QTemporaryDir scratch;
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(scratch.path()));
    const int descriptors = OpenDescriptorCount();
    for (const QString& name : HostileNames()) {
        SCOPED_TRACE(name.left(40).toStdString());
        boxes.shown.clear();
        form1->COMlist->setEditText(name);
        QElapsedTimer clock;
        clock.start();
        form1->Button2->click();
        EXPECT_LT(clock.elapsed(), 200);
        EXPECT_EQ(serial::SerialPort.closed, 1);
        EXPECT_EQ(boxes.shown.size(), 1u);
    }
    QDir::setCurrent(saved);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_TRUE(QDir(scratch.path())
                    .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        << QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/dalmora-field-x")));
}

// ---- Devices and special files are not opened at all ---------------------

// Watches one file for opens by anyone: only the test and the tool know the
// private names these watches are put on.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd_); }
    bool ok() const { return fd_ >= 0; }
    int opens() {
        alignas(inotify_event) char buffer[4096];
        int n = 0;
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                return n;
            for (char* p = buffer; p < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                n += (event->mask & IN_OPEN) != 0;
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int fd_ = -1;
};

TEST_F(OutsideInputs, NonTerminalDevicesAndFifosAreNeverOpened) {
    QTemporaryDir folder;
    const std::string fifo = folder.filePath(QStringLiteral("fifo.ini")).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A private node of the null device: no one else opens it.
    const std::string device = folder.filePath(QStringLiteral("nulldev")).toStdString();
    const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    const int mknodError = errno;

    OpenWatch fifoWatch(fifo);
    ASSERT_TRUE(fifoWatch.ok());
    // Imported as a profile, then typed as the port.
    dialogs.openAnswers.push_back(QString::fromStdString(fifo));
    form1->Button1->click();
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(fifoWatch.opens(), 0) << "the import let in a writer waiting on the FIFO";
    form1->COMlist->setEditText(QString::fromStdString(fifo));
    form1->Button2->click();
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_EQ(fifoWatch.opens(), 0) << "the port let in a writer waiting on the FIFO";

    if (!haveDevice)
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(mknodError);
    OpenWatch deviceWatch(device);
    ASSERT_TRUE(deviceWatch.ok());
    dialogs.openAnswers.push_back(QString::fromStdString(device));
    form1->Button1->click();
    EXPECT_EQ(deviceWatch.opens(), 0) << "the import opened a device";
    form1->COMlist->setEditText(QString::fromStdString(device));
    form1->Button2->click();
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_NE(OpenFailureCause(boxes.shown.back()).find("not a serial device"), std::string::npos)
        << boxes.shown.back().detail;
    EXPECT_EQ(deviceWatch.opens(), 0)
        << "the port opened a device that is no terminal (opening some devices changes them)";
}

// ---- Settings writes ------------------------------------------------------

// Every name created, moved or deleted in a folder while it is watched.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, folder.toLocal8Bit().constData(),
                            IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ATTRIB |
                                IN_CLOSE_WRITE);
    }
    ~FolderWatch() { ::close(fd_); }
    struct Event {
        std::uint32_t mask;
        std::string name;
    };
    std::vector<Event> events() {
        std::vector<Event> out;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                return out;
            for (char* p = buffer; p < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                out.push_back({event->mask, event->len ? std::string(event->name) : ""});
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int fd_ = -1;
};

// Links at the names a careless writer might use for its temporary file, to
// a victim outside the folder, and one to where a victim could be created.
void PlantLinks(const QString& folder, const QString& file, const QString& victim,
                const QString& absentVictim) {
    const QString base = QFileInfo(file).fileName();
    const QStringList names = {
        QLatin1Char('.') + base + QStringLiteral(".tmp"),
        QLatin1Char('.') + base + QStringLiteral(".tmp") + QString::number(::getpid()) +
            QStringLiteral("-0-0"),
        base + QStringLiteral(".tmp"),
        base + QStringLiteral(".new"),
        base + QLatin1Char('~'),
        QLatin1Char('.') + base + QStringLiteral(".swp"),
        base + QStringLiteral(".lock"),
    };
    for (const QString& name : names)
        ASSERT_TRUE(QFile::link(victim, folder + QLatin1Char('/') + name));
    ASSERT_TRUE(
        QFile::link(absentVictim, folder + QStringLiteral("/") + base + QStringLiteral(".bak")));
}

// True for ".BASE.tmp<digits>-<digits>-<digits and small letters>".
bool IsTemporarySibling(std::string_view name, const std::string& base) {
    const std::string prefix = "." + base + ".tmp";
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    auto take = [&name](auto allowed) {
        std::size_t n = 0;
        while (n < name.size() && allowed(name[n]))
            ++n;
        name.remove_prefix(n);
        return n > 0;
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto digitOrSmall = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
    auto dash = [&name] {
        if (name.empty() || name.front() != '-')
            return false;
        name.remove_prefix(1);
        return true;
    };
    return take(digit) && dash() && take(digit) && dash() && take(digitOrSmall) && name.empty();
}

// The events in the folder show only temporary siblings of `base`, each
// created and then renamed to `base`.
void ExpectOnlyTemporarySiblings(const std::vector<FolderWatch::Event>& events,
                                 const std::string& base, int writes) {
    std::set<std::string> created;
    int renamed = 0;
    for (const auto& e : events) {
        SCOPED_TRACE(e.name + " mask " + std::to_string(e.mask));
        if (e.name == base) {
            EXPECT_TRUE((e.mask & (IN_MOVED_TO | IN_ATTRIB)) != 0) << "written only by rename";
            renamed += (e.mask & IN_MOVED_TO) != 0;
            continue;
        }
        EXPECT_TRUE(IsTemporarySibling(e.name, base)) << "an unexpected name was touched";
        if (e.mask & IN_CREATE) {
            EXPECT_TRUE(created.insert(e.name).second) << "a temporary name was used twice";
        }
    }
    EXPECT_EQ(renamed, writes);
    EXPECT_EQ(static_cast<int>(created.size()), writes);
}

TEST_F(OutsideInputs, SettingsWritesTouchOnlyTheNamedFileAndItsTemporarySibling) {
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    const QString absentVictim = outside.filePath(QStringLiteral("created-by-mistake"));
    WriteBytes(victim, "victim");
    PlantLinks(config->folder(), config->settingsPath(), victim, absentVictim);
    QTemporaryDir profiles;
    const QString profile = profiles.filePath(QStringLiteral("room.ini"));
    WriteBytes(profile, "[Option]\r\nOpen=11\r\nClose=22\r\nVideo=33\r\nRgb=44\r\n");
    PlantLinks(profiles.path(), profile, victim, absentVictim);
    const auto before =
        QDir(config->folder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    FolderWatch settingsWatch(config->folder());
    FolderWatch profileWatch(profiles.path());
    // An import stores the port choice (four writes).
    dialogs.openAnswers.push_back(profile);
    form1->Button1->click();
    // An export writes the changed keys into the profile: Open, BaudRate, Parity.
    form1->ParityCheckList->setEditText(QStringLiteral("奇校验"));
    form1->OpenEdit->setText(QStringLiteral("7E 01"));
    dialogs.saveAnswers.push_back(profile);
    form1->Button4->click();
    ASSERT_TRUE(errors.messages.empty()) << errors.messages[0];

    ExpectOnlyTemporarySiblings(settingsWatch.events(), "Dalmora.ini", 4);
    ExpectOnlyTemporarySiblings(profileWatch.events(), "room.ini", 3);
    EXPECT_EQ(ReadBytes(victim), QByteArray("victim"));
    EXPECT_FALSE(QFile::exists(absentVictim));
    auto after =
        QDir(config->folder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(after.size(), before.size() + 1) << after.join(' ').toStdString();
    after.removeAll(QStringLiteral("Dalmora.ini"));
    EXPECT_EQ(after, before);
    for (const QString& name : before)
        EXPECT_TRUE(QFileInfo(config->folder() + QLatin1Char('/') + name).isSymLink());
    EXPECT_TRUE(ReadBytes(profile).contains("Open=7E 01\r\n"));
}

// A file name is free to hold line breaks; stored as the imported profile's
// path it must not add lines, sections or keys to the settings file.
TEST_F(OutsideInputs, AProfileNameCannotAddLinesToTheSettingsFile) {
    QTemporaryDir folder;
    const QString profile =
        folder.filePath(QStringLiteral("room\r\n[Option]\r\nOpen=7E 66\n\rCOM=ttyEvil.ini"));
    WriteBytes(profile, "[Option]\r\nOpen=7E 01\r\n");
    dialogs.openAnswers.push_back(profile);
    form1->Button1->click();
    ASSERT_TRUE(errors.messages.empty());

    const QByteArray stored = ReadBytes(config->settingsPath());
    EXPECT_EQ(stored.count("\r\n"), 5) << stored.toStdString(); // [COM] and its four keys
    EXPECT_EQ(stored.count('\n'), 5);
    EXPECT_EQ(stored.count('\r'), 5);
    const settings::IniFile settings{"Dalmora.ini"};
    EXPECT_EQ(settings.ReadString("Option", "Open", "(none)"), "(none)");
    EXPECT_EQ(settings.ReadString("COM", "COM", "(none)"), "COM1");
    QString flattened = profile;
    flattened.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    EXPECT_EQ(settings.ReadString("COM", "PreFile", ""), flattened.toStdString());
    // A new window starts from the same port and code set.
    form1.reset();
    MakeForms();
    EXPECT_EQ(form1->COMlist->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("0"));
}

// ---- Nothing is ever run ----------------------------------------------------

// Runs in a child under the spawn guard (see RunsNoProgramAndStartsNoProcess
// below): any fork, vfork, non-thread clone or exec kills the process.
class DISABLED_NoSpawn : public FieldForms {};

TEST_F(DISABLED_NoSpawn, EveryPathOfTheOutsideInputs) {
    if (FieldMode() != NoSpawnMode)
        GTEST_SKIP() << "runs only as a guarded child";
    if (!FieldModeError().empty())
        GTEST_SKIP() << "no spawn guard here: " << FieldModeError();
    QTemporaryDir scratch;
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(scratch.path()));
    // A settings file and a profile of hostile texts.
    WriteBytes(config->settingsPath(),
               "[COM]\r\nCOM=$(touch marker-com)\r\nBaudRate=`touch marker-baud`\r\n"
               "[Option]\r\nOpen=7E 01;touch marker-open\r\nRgb=7E 04\r\n");
    const QString profile = scratch.filePath(QStringLiteral("a;b `touch marker-p` $(x).ini"));
    WriteBytes(profile, "[Option]\r\nOpen=7E 01\r\nClose=7E 02\r\nVideo=$(reboot)\r\n"
                        "Rgb=7E 04\r\nParity=|sh\r\n");
    MakeForms();
    for (const QString& name : HostileNames()) {
        form1->COMlist->setEditText(name);
        form1->Button2->click();
    }
    dialogs.openAnswers.push_back(profile);
    form1->Button1->click();
    dialogs.saveAnswers.push_back(scratch.filePath(QStringLiteral("out $(touch marker-e);`id`")));
    form1->Button4->click();

    LoopPty line;
    OpenOn(line);
    form1->VideoEdit->setText(QStringLiteral("7E 03"));
    form1->Button3->click();
    ASSERT_TRUE(line.Send(Bytes("00 00 00 05 00 00 00 04 00 00 00 07 00 00 00 06 00 00 00 08")));
    EXPECT_TRUE(WaitUntil([&] { return Count(DownloadDone, DownloadCaption) == 1; }, 1000ms));
    WithLinkageDialog([&] {
        Form2->Button1->click();
        Form2->Button2->click();
        Form2->Button3->click();
    });
    line.CloseMaster();
    EXPECT_TRUE(WaitUntil([&] { return Count(PortNotOpen, ComError) == 1; }, 1000ms));
    QDir::setCurrent(saved);

    const QStringList made = QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : made)
        EXPECT_FALSE(name.startsWith(QStringLiteral("marker"))) << name.toStdString();
    std::puts("every path ran under the spawn guard");
}

// The guard itself: a program run from the guarded child kills it.
TEST(DISABLED_SpawnGuardControl, AShellCommandIsCaught) {
    if (FieldMode() != NoSpawnMode || !FieldModeError().empty())
        GTEST_SKIP() << "runs only as a guarded child";
    std::puts("running a shell");
    std::fflush(stdout);
    const int status = std::system("true");
    std::printf("the shell ran: status %d\n", status);
}

TEST(SpawnGuard, RunsNoProgramAndStartsNoProcess) {
    const ChildRun control = RunSelf("DISABLED_SpawnGuardControl.*", NoSpawnMode);
    if (control.output.find("no spawn guard here") != std::string::npos ||
        control.output.find("[  SKIPPED ]") != std::string::npos)
        GTEST_SKIP() << "the spawn guard cannot be set up here:\n" << control.output;
    ASSERT_FALSE(control.exited) << "the guard let a shell run:\n" << control.output;
    ASSERT_EQ(control.signal, SIGSYS) << control.output;

    const ChildRun run = RunSelf("DISABLED_NoSpawn.*", NoSpawnMode);
    ASSERT_FALSE(run.timedOut) << run.output;
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal
                            << " (SIGSYS: a process was started)\n"
                            << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("every path ran under the spawn guard"), std::string::npos);
}

} // namespace
} // namespace dalmora::test
