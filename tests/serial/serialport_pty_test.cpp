// The port on real terminal devices: a pseudo-terminal stands in for the
// serial line, its master side for the controller at the other end.
#include "serial/serialport.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dalmora::serial {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int OpenDescriptors() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned step) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * step);
    return bytes;
}

// Reads from fd until `count` bytes came or the time is up.
std::vector<std::uint8_t> ReadAll(int fd, std::size_t count, milliseconds limit) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + limit;
    std::uint8_t chunk[4096];
    while (got.size() < count && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r <= 0)
            break;
        got.insert(got.end(), chunk, chunk + r);
    }
    return got;
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(w, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(w);
    }
}

class PtyPort : public ::testing::Test {
protected:
    test::PtyPair pty;
    int master = -1;
    int slave = -1; // the test's own view of the line, for settings and counts
    std::string path;
    SerialPortRecord port;

    void SetUp() override {
        master = pty.master();
        slave = pty.toolEnd();
        path = pty.path();
        // The controller's writes below wait while the line is full.
        ASSERT_EQ(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) & ~O_NONBLOCK), 0);
        // Start from a line that is wrong in every respect the port cares for.
        termios t{};
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        t.c_iflag |= IXON | IXOFF | ICRNL;
        t.c_oflag |= OPOST | ONLCR;
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
        t.c_cflag |= HUPCL;
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    }

    void TearDown() override {
        if (port.closed == 0)
            TogglePort(port, "");
    }

    void OpenPort() {
        TogglePort(port, path);
        ASSERT_EQ(port.status, PortOk) << DescribeOpenError(port.lastError, port.lastPath);
        ASSERT_EQ(port.closed, 0);
    }

    // Waits until the line holds `count` received bytes.
    void AwaitWaiting(int count) {
        const auto deadline = Clock::now() + milliseconds(2000);
        int n = 0;
        while (Clock::now() < deadline) {
            ASSERT_EQ(::ioctl(slave, FIONREAD, &n), 0);
            if (n >= count)
                break;
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_EQ(n, count);
    }

    int Exclusive() {
        int on = -1;
        EXPECT_EQ(::ioctl(slave, TIOCGEXCL, &on), 0);
        return on;
    }
};

TEST_F(PtyPort, OpenSetsTheLineAndCloseReleasesIt) {
    OpenPort();
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B38400);
    EXPECT_EQ(::cfgetispeed(&t), B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    // A setting the line does not depend on stays as the driver had it.
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    EXPECT_EQ(Exclusive(), 1);
    EXPECT_EQ(port.lastError.kind, PortError::None);
    EXPECT_EQ(port.lastPath, path);

    const int descriptors = OpenDescriptors();
    TogglePort(port, "whatever");
    EXPECT_EQ(port.status, PortOk);
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(OpenDescriptors(), descriptors - 1);
    // The terminal is no longer held: not exclusive, and free to lock.
    EXPECT_EQ(Exclusive(), 0);
    const int other = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);

    OpenPort(); // and the port opens again
}

TEST_F(PtyPort, BytesPassUnalteredBothWays) {
    OpenPort();
    const std::vector<std::uint8_t> all = Pattern(256, 1); // 0x00, 0x0A, 0x0D, 0x11, 0x13, 0x7F...

    WriteAll(master, all);
    AwaitWaiting(256);
    ReadPort(port);
    ASSERT_EQ(port.rxCount, 256u);
    EXPECT_EQ(std::vector<std::uint8_t>(port.rxBuffer.begin(), port.rxBuffer.begin() + 256), all);

    WritePort(port, static_cast<std::uint32_t>(all.size()), all.data());
    EXPECT_EQ(ReadAll(master, all.size(), milliseconds(2000)), all);
    // Nothing was echoed back.
    ReadPort(port);
    EXPECT_EQ(port.rxCount, 0u);
    EXPECT_FALSE(port.lost);
}

TEST_F(PtyPort, FullestQueueIsDeliveredWhole) {
    OpenPort();
    const std::vector<std::uint8_t> bytes = Pattern(MaxRxDelivered, 7);
    WriteAll(master, bytes);
    AwaitWaiting(static_cast<int>(MaxRxDelivered));
    ReadPort(port);
    ASSERT_EQ(port.rxCount, MaxRxDelivered);
    EXPECT_EQ(
        std::vector<std::uint8_t>(port.rxBuffer.begin(), port.rxBuffer.begin() + MaxRxDelivered),
        bytes);
    ReadPort(port);
    EXPECT_EQ(port.rxCount, 0u);
}

TEST_F(PtyPort, OpeningEmptiesTheReceiveQueue) {
    // The line as an earlier run left it: raw.
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    // Five acknowledgements of an earlier run, come while nobody listened.
    std::vector<std::uint8_t> old;
    for (std::uint8_t type : {5, 4, 7, 6, 8})
        old.insert(old.end(), {0x7E, 0x01, 0x00, type});
    WriteAll(master, old);
    AwaitWaiting(static_cast<int>(old.size()));

    OpenPort();
    for (int tick = 0; tick < 5; ++tick) {
        ReadPort(port);
        ASSERT_EQ(port.rxCount, 0u) << "tick " << tick;
    }
    // What comes after the open is read.
    const std::vector<std::uint8_t> fresh{0x7E, 0x01, 0x00, 0x09};
    WriteAll(master, fresh);
    AwaitWaiting(4);
    ReadPort(port);
    ASSERT_EQ(port.rxCount, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(port.rxBuffer.begin(), port.rxBuffer.begin() + 4), fresh);
}

// A terminal never reports more than MaxRxDelivered bytes waiting; the rest of
// a larger flood waits in the driver. A queue at that limit is delivered only
// when nothing more is behind it.
TEST_F(PtyPort, QueueAtTheTerminalsLimitIsDeliveredOnlyWhenNothingMoreWaits) {
    struct Case {
        std::size_t sent;
        bool delivered;
    };
    // What a flood below leaves past the terminal's limit begins with 0xF9.
    constexpr std::uint8_t Marker = 0x7E;
    OpenPort();
    for (const Case c : {Case{4095, true}, Case{4096, false}, Case{5000, false}}) {
        SCOPED_TRACE(c.sent);
        const std::vector<std::uint8_t> bytes = Pattern(c.sent, 7);
        // All of it is in the driver: the controller's write returns once the
        // pseudo-terminal holds every byte, and the line's queue is then at
        // the terminal's limit (the rest waits behind it).
        WriteAll(master, bytes);
        AwaitWaiting(static_cast<int>(MaxRxDelivered));
        const auto start = Clock::now();
        ReadPort(port);
        RecordProperty("limit_tick_ms_" + std::to_string(c.sent),
                       std::to_string(SecondsSince(start) * 1000));
        EXPECT_LT(SecondsSince(start), 0.1);
        if (c.delivered) {
            ASSERT_EQ(port.rxCount, MaxRxDelivered);
            EXPECT_EQ(std::vector<std::uint8_t>(port.rxBuffer.begin(),
                                                port.rxBuffer.begin() + MaxRxDelivered),
                      bytes);
        } else {
            EXPECT_EQ(port.rxCount, 0u);
        }
        // Nothing of it is left for the next tick. The driver passes bytes on
        // in order, so once a marker sent after the flood is on the line,
        // whatever was left of the flood is there too, before it.
        ReadPort(port);
        EXPECT_EQ(port.rxCount, 0u);
        WriteAll(master, {Marker});
        AwaitWaiting(1);
        ReadPort(port);
        ASSERT_EQ(port.rxCount, 1u);
        EXPECT_EQ(port.rxBuffer[0], Marker);
    }
    // The line is still read afterwards.
    WriteAll(master, {0x7E, 0x01, 0x00, 0x0B});
    AwaitWaiting(4);
    ReadPort(port);
    EXPECT_EQ(port.rxCount, 4u);
    EXPECT_FALSE(port.lost);
}

TEST_F(PtyPort, PortHeldElsewhereIsBusy) {
    OpenPort();
    SerialPortRecord second;
    TogglePort(second, path);
    EXPECT_EQ(second.status, PortOpenFailed);
    EXPECT_EQ(second.closed, 1);
    EXPECT_EQ(second.lastError.kind, PortError::Busy);
    EXPECT_NE(DescribeOpenError(second.lastError, second.lastPath).find("busy"), std::string::npos);
    TogglePort(port, "");

    // Another program that locks the port keeps it from us as well.
    const int other = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    TogglePort(second, path);
    EXPECT_EQ(second.status, PortOpenFailed);
    EXPECT_EQ(second.lastError.kind, PortError::Busy);
    // Refused without touching that program's terminal.
    EXPECT_EQ(Exclusive(), 0);
    ::close(other);
    TogglePort(second, path);
    EXPECT_EQ(second.status, PortOk);
    TogglePort(second, "");
}

TEST_F(PtyPort, OtherSideHangingUpIsNoticedPromptly) {
    OpenPort();
    pty.CloseMaster();
    master = -1;

    auto start = Clock::now();
    ReadPort(port);
    EXPECT_LT(SecondsSince(start), 0.1);
    EXPECT_EQ(port.rxCount, 0u);
    EXPECT_TRUE(port.lost);

    start = Clock::now();
    const std::uint8_t frame[] = {0x7E, 0x03, 0x00, 0x0A};
    for (int i = 0; i < 1000; ++i) {
        ReadPort(port);
        WritePort(port, sizeof frame, frame);
        ASSERT_EQ(port.rxCount, 0u);
    }
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_TRUE(port.lost);
    EXPECT_EQ(port.closed, 0);

    TogglePort(port, "");
    EXPECT_EQ(port.closed, 1);
    EXPECT_FALSE(port.lost);
}

TEST_F(PtyPort, StalledLineHoldsAWriteForAboutOneSecond) {
    OpenPort();
    // Nobody reads the other side, so the transmit queue fills up.
    const std::vector<std::uint8_t> block = Pattern(16384, 3);
    double stalled = 0;
    for (int i = 0; i < 64 && stalled < 0.5; ++i) {
        const auto start = Clock::now();
        WritePort(port, static_cast<std::uint32_t>(block.size()), block.data());
        stalled = SecondsSince(start);
    }
    RecordProperty("stalled_write_seconds", std::to_string(stalled));
    EXPECT_GE(stalled, 0.9);
    EXPECT_LE(stalled, 1.5);
    EXPECT_FALSE(port.lost);
}

TEST_F(PtyPort, WriteWaitsOutAShortStallAndSendsEverything) {
    OpenPort();
    const std::vector<std::uint8_t> block = Pattern(256 * 1024, 13);
    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        std::this_thread::sleep_for(milliseconds(150));
        received = ReadAll(master, block.size(), milliseconds(3000));
    });
    const auto start = Clock::now();
    WritePort(port, static_cast<std::uint32_t>(block.size()), block.data());
    const double took = SecondsSince(start);
    reader.join();
    EXPECT_GE(took, 0.1);
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(received.size(), block.size());
    EXPECT_TRUE(received == block);
}

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/serialport-test-XXXXXX";
        path_ = ::mkdtemp(name) ? name : "";
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(PortOnNonTerminal, FailsAtOnceWithTheCause) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "/file";
    const std::string fifo = dir.path() + "/fifo";
    const std::string folder = dir.path() + "/folder";
    ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

    struct Case {
        std::string name;
        PortError error;
        const char* words;
    };
    const Case cases[] = {
        {file, PortError::NotSerial, "not a serial device"},
        {fifo, PortError::NotSerial, "not a serial device"},
        {folder, PortError::IsFolder, "folder"},
        {"/dev/null", PortError::NotSerial, "not a serial device"},
        {dir.path() + "/missing", PortError::NoSuchPort, "No such device"},
        {"", PortError::NoName, "No serial port was named"},
        {"telnet://host:23", PortError::BadName, "Not a valid port name"},
    };
    const int descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPortRecord port;
        const auto start = Clock::now();
        TogglePort(port, c.name);
        EXPECT_LT(SecondsSince(start), 0.2);
        EXPECT_EQ(port.status, PortOpenFailed);
        EXPECT_EQ(port.closed, 1);
        EXPECT_EQ(port.lastError.kind, c.error);
        EXPECT_NE(DescribeOpenError(port.lastError, port.lastPath).find(c.words), std::string::npos)
            << DescribeOpenError(port.lastError, port.lastPath);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Names as people type them, as other serial programs take them: a relative
// path from the current folder, and a bare name that only the current folder
// has (a link that dalmora-sim --link made there). A bare name that /dev has
// is /dev's.
TEST(PortNames, RelativeNamesAreTakenFromTheCurrentFolder) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const test::PtyPair pty(test::PtyPair::ToolEnd::Released);
    const std::string device = pty.path();
    const int master = pty.master();
    const std::string here = dir.path();
    std::filesystem::create_directory(here + "/links");
    std::filesystem::create_symlink(device, here + "/room12");
    std::filesystem::create_symlink(device, here + "/links/room12");
    std::filesystem::create_symlink(device, here + "/null"); // /dev/null wins
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(here.c_str()), 0);
    struct Back {
        const char* to;
        ~Back() { (void)::chdir(to); }
    } back{before};

    struct Case {
        std::string name;
        std::string path;
    };
    const Case cases[] = {
        {"./room12", here + "/room12"},
        {"links/room12", here + "/links/room12"},
        {"./links/room12", here + "/links/room12"},
        {".//room12", here + "/room12"},
        {"room12", here + "/room12"},
        {"../" + std::filesystem::path(here).filename().string() + "/room12",
         here + "/../" + std::filesystem::path(here).filename().string() + "/room12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DevicePathFor(c.name), c.path);
        // The name reaches the device: a frame written arrives at the far end.
        SerialPortRecord port;
        TogglePort(port, c.name);
        ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
        EXPECT_EQ(port.lastPath, c.path);
        const std::uint8_t frame[] = {0x7E, 0x01, 0x00, 0x05};
        WritePort(port, sizeof frame, frame);
        EXPECT_EQ(ReadAll(master, sizeof frame, milliseconds(500)),
                  std::vector<std::uint8_t>(std::begin(frame), std::end(frame)));
        TogglePort(port, "");
    }

    EXPECT_EQ(DevicePathFor("null"), "/dev/null");
    // Nowhere at all: the device that /dev would have, for the message.
    EXPECT_EQ(DevicePathFor("ttyNone12"), "/dev/ttyNone12");
    SerialPortRecord port;
    TogglePort(port, "links/none");
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(DescribeOpenError(port.lastError, port.lastPath),
              "No such device: " + here + "/links/none.");
}

TEST(DescribeOpenError, PermissionNamesTheOwningGroupWhenUserIsNotInIt) {
    TempDir dir;
    const std::string device = dir.path() + "/ttyUSB0";
    ASSERT_EQ(::close(::creat(device.c_str(), 0600)), 0);

    // A device of one's own group gets no group advice.
    EXPECT_EQ(DescribeOpenError({PortError::PermissionDenied, EACCES}, device),
              "Permission denied for " + device + ".");

    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the file a foreign group needs the superuser";
    const group* g = ::getgrnam("dialout");
    if (g == nullptr)
        GTEST_SKIP() << "no group 'dialout' here";
    ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), g->gr_gid), 0);
    EXPECT_EQ(DescribeOpenError({PortError::PermissionDenied, EACCES}, device),
              "Permission denied for " + device + ". Your user is not in the group 'dialout' " +
                  "that owns " + device +
                  "; add it (sudo usermod -aG dialout $USER) and log out and in again.");
}

} // namespace
} // namespace dalmora::serial
