// The port logic over a recording device: which device calls each operation
// makes, and what it does with their results.
#include "serial/serialport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <termios.h>
#include <vector>

namespace dalmora {
namespace {

// Logs every call as text and answers from scripted results.
class RecordingDevice final : public SerialDevice {
public:
    struct ReadResult {
        long result;
        int error;
    };

    std::vector<std::string> calls;

    int openResult = 7;
    int openError = 0;
    bool getOk = true;
    termios reported{};
    bool setOk = true;
    int setError = 0;
    termios applied{};
    long waiting = 0;
    int waitingError = 0;
    bool hungUp = false;
    std::deque<ReadResult> reads; // when empty, a read delivers everything asked
    long writeResult = -2;        // -2: everything asked
    int writeError = 0;

    int Open(const std::string& path) override {
        calls.push_back("Open " + path);
        errno = openError;
        return openResult;
    }
    bool GetCommState(int fd, termios& tio) override {
        calls.push_back("GetCommState " + std::to_string(fd));
        if (getOk)
            tio = reported;
        else
            errno = EIO;
        return getOk;
    }
    bool SetCommState(int fd, const termios& tio) override {
        calls.push_back("SetCommState " + std::to_string(fd));
        applied = tio;
        errno = setError;
        return setOk;
    }
    long WaitingBytes(int fd) override {
        calls.push_back("WaitingBytes " + std::to_string(fd));
        errno = waitingError;
        return waiting;
    }
    bool HungUp(int fd) override {
        calls.push_back("HungUp " + std::to_string(fd));
        return hungUp;
    }
    void PurgeInput(int fd) override { calls.push_back("PurgeInput " + std::to_string(fd)); }
    long Read(int fd, std::uint8_t* buffer, std::size_t count) override {
        calls.push_back("Read " + std::to_string(fd) + " " + std::to_string(count));
        long n = static_cast<long>(count);
        errno = 0;
        if (!reads.empty()) {
            n = reads.front().result;
            errno = reads.front().error;
            reads.pop_front();
        }
        for (long i = 0; i < n; ++i)
            buffer[i] = static_cast<std::uint8_t>(nextByte++);
        return n;
    }
    long Write(int fd, const std::uint8_t* bytes, std::size_t count) override {
        calls.push_back("Write " + std::to_string(fd) + " " + std::to_string(count));
        written.assign(bytes, bytes + count);
        errno = writeError;
        return writeResult == -2 ? static_cast<long>(count) : writeResult;
    }
    void Close(int fd) override { calls.push_back("Close " + std::to_string(fd)); }

    std::vector<std::uint8_t> written;
    unsigned nextByte = 0;
};

using Calls = std::vector<std::string>;

class PortLogic : public ::testing::Test {
protected:
    RecordingDevice device;
    SerialPortRecord port;

    void SetUp() override { port.device = &device; }

    void Open() {
        TogglePort(port, "/dev/ttyUSB0");
        ASSERT_EQ(port.closed, 0);
        device.calls.clear();
    }
};

TEST_F(PortLogic, ClosedPortReadsAndWritesWithoutAnyCall) {
    const std::uint8_t frame[] = {0x7E, 0x03, 0x00, 0x05};
    port.rxCount = 9;
    ReadPort(port);
    WritePort(port, sizeof frame, frame);
    EXPECT_EQ(port.rxCount, 0u);
    EXPECT_EQ(device.calls, Calls{});

    // After a failed open the port is just as closed.
    device.openResult = -1;
    device.openError = ENOENT;
    TogglePort(port, "COM3");
    device.calls.clear();
    port.rxCount = 9;
    ReadPort(port);
    WritePort(port, sizeof frame, frame);
    EXPECT_EQ(port.rxCount, 0u);
    EXPECT_EQ(device.calls, Calls{});
}

TEST_F(PortLogic, WriteOfNothingMakesNoCallEvenWhenOpen) {
    Open();
    const std::uint8_t byte = 1;
    WritePort(port, 0, &byte);
    EXPECT_EQ(device.calls, Calls{});
}

TEST_F(PortLogic, OpenThenCloseWithAnyName) {
    TogglePort(port, "COM1");
    // The receive queue is emptied once the line is set: nothing from before counts.
    EXPECT_EQ(device.calls,
              (Calls{"Open /dev/ttyS0", "GetCommState 7", "SetCommState 7", "PurgeInput 7"}));
    EXPECT_EQ(port.closed, 0);
    EXPECT_EQ(port.status, PortOk);
    EXPECT_EQ(port.handle, 7);
    EXPECT_EQ(port.lastError, 0);
    EXPECT_EQ(port.lastPath, "/dev/ttyS0");

    device.calls.clear();
    TogglePort(port, "not looked at");
    EXPECT_EQ(device.calls, Calls{"Close 7"});
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(port.status, PortOk);
    EXPECT_EQ(port.lastPath, "/dev/ttyS0");
}

TEST_F(PortLogic, FailedOpenRecordsWhyAndWhere) {
    device.openResult = -1;
    device.openError = EACCES;
    TogglePort(port, "ttyUSB1");
    EXPECT_EQ(device.calls, Calls{"Open /dev/ttyUSB1"});
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError, EACCES);
    EXPECT_EQ(port.lastPath, "/dev/ttyUSB1");
}

TEST_F(PortLogic, RefusedLineSettingsReleaseTheDevice) {
    device.setOk = false;
    device.setError = EINVAL;
    TogglePort(port, "/dev/ttyUSB0");
    EXPECT_EQ(device.calls,
              (Calls{"Open /dev/ttyUSB0", "GetCommState 7", "SetCommState 7", "Close 7"}));
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError, EINVAL);

    // The next press opens again rather than closing.
    device.setOk = true;
    device.calls.clear();
    TogglePort(port, "/dev/ttyUSB0");
    EXPECT_EQ(port.closed, 0);
    EXPECT_EQ(port.status, PortOk);
    EXPECT_EQ(port.lastError, 0);
}

TEST_F(PortLogic, NamesThatMapToNoDeviceFailWithoutAnOpen) {
    TogglePort(port, "");
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError, ENOENT);
    TogglePort(port, "telnet://host:23");
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError, EINVAL);
    TogglePort(port, std::string_view("ttyUSB0\0/x", 10));
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError, EINVAL);
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(device.calls, Calls{});
}

// The line comes out the same from the driver's settings, however odd, and
// from nothing at all when they cannot be read.
void ExpectLine(const termios& t) {
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(cfgetispeed(&t), B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(PortLogic, LineSettingsFromTheDriversOwn) {
    termios& t = device.reported;
    t.c_iflag = IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    TogglePort(port, "/dev/ttyUSB0");
    ExpectLine(device.applied);
    // A setting the line does not depend on stays as the driver had it.
    EXPECT_NE(device.applied.c_cflag & HUPCL, 0u);
}

TEST_F(PortLogic, LineSettingsFromNothingWhenTheyCannotBeRead) {
    device.getOk = false;
    TogglePort(port, "/dev/ttyUSB0");
    EXPECT_EQ(port.closed, 0);
    ExpectLine(device.applied);
}

TEST_F(PortLogic, AFullReceiveQueueIsDiscardedWhole) {
    for (const long waiting : {4096L, 4097L, 100000L}) {
        SCOPED_TRACE(waiting);
        Open();
        device.waiting = waiting;
        port.rxCount = 5;
        ReadPort(port);
        EXPECT_EQ(device.calls, (Calls{"WaitingBytes 7", "PurgeInput 7"}));
        EXPECT_EQ(port.rxCount, 0u);
        EXPECT_FALSE(port.lost);
        TogglePort(port, "");
    }
}

TEST_F(PortLogic, ReadsAskOnlyForWhatIsStillMissing) {
    Open();
    device.waiting = 10;
    device.reads = {{4, 0}, {6, 0}};
    ReadPort(port);
    EXPECT_EQ(device.calls, (Calls{"WaitingBytes 7", "Read 7 10", "Read 7 6"}));
    ASSERT_EQ(port.rxCount, 10u);
    for (std::uint8_t i = 0; i < 10; ++i)
        EXPECT_EQ(port.rxBuffer[i], i);
}

TEST_F(PortLogic, ReadsThatStopShortDeliverWhatCame) {
    struct Case {
        const char* what;
        RecordingDevice::ReadResult second;
        bool hungUp;
        bool lost;
    };
    const Case cases[] = {
        {"would block", {-1, EAGAIN}, false, false},
        {"end of input", {0, 0}, false, false},
        {"end of input after a hang-up", {0, 0}, true, true},
        {"device gone", {-1, EIO}, false, true},
        {"adapter removed", {-1, ENODEV}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        device.waiting = 10;
        device.hungUp = c.hungUp;
        device.reads = {{4, 0}, c.second};
        ReadPort(port);
        int readCalls = 0;
        for (const auto& call : device.calls)
            readCalls += call.rfind("Read ", 0) == 0;
        EXPECT_EQ(readCalls, 2);
        EXPECT_EQ(port.rxCount, 4u);
        EXPECT_EQ(port.lost, c.lost);
        TogglePort(port, "");
        EXPECT_FALSE(port.lost);
    }
}

TEST_F(PortLogic, DeviceThatWentAwayIsNoticedByTheStatusQuery) {
    struct Case {
        const char* what;
        long waiting;
        int error;
        bool hungUp;
        bool lost;
    };
    const Case cases[] = {
        {"nothing waiting", 0, 0, false, false},
        {"nothing waiting, hung up", 0, 0, true, true},
        {"query fails with EIO", -1, EIO, false, true},
        {"query fails with ENXIO", -1, ENXIO, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        device.waiting = c.waiting;
        device.waitingError = c.error;
        device.hungUp = c.hungUp;
        port.rxCount = 3;
        ReadPort(port);
        EXPECT_EQ(port.rxCount, 0u);
        EXPECT_EQ(port.lost, c.lost);
        for (const auto& call : device.calls)
            EXPECT_EQ(call.rfind("Read ", 0), std::string::npos) << call;
        TogglePort(port, "");
    }
}

TEST_F(PortLogic, WriteIsOneCallAndOnlyAFailedDeviceIsNoticed) {
    const std::uint8_t frame[] = {0x7E, 0x04, 0x00, 0x09, 0x1E};
    Open();
    device.writeResult = 2; // short: not retried
    WritePort(port, sizeof frame, frame);
    EXPECT_EQ(device.calls, Calls{"Write 7 5"});
    EXPECT_EQ(device.written, std::vector<std::uint8_t>(std::begin(frame), std::end(frame)));
    EXPECT_FALSE(port.lost);

    device.writeResult = -1;
    device.writeError = EIO;
    WritePort(port, sizeof frame, frame);
    EXPECT_TRUE(port.lost);
    EXPECT_EQ(port.closed, 0);

    TogglePort(port, "");
    EXPECT_FALSE(port.lost);
}

TEST(DevicePathFor, MapsTypedNamesToDevices) {
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM10", "/dev/ttyS9"},
        {"COM256", "/dev/ttyS255"},
        {"COM0", "/dev/COM0"},
        {"COM", "/dev/COM"},
        {"COM01", "/dev/COM01"},
        {"COM1a", "/dev/COM1a"},
        {"COM-1", "/dev/COM-1"},
        {"COM+1", "/dev/COM+1"},
        {"com1", "/dev/com1"},
        {"COM99999999999999999999999", "/dev/COM99999999999999999999999"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
        {"", ""},
        {"telnet://host:23", ""},
        {"x-y+z.1://room12", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DevicePathFor(c.name), c.path) << "name: " << c.name;
}

TEST(DescribeOpenError, NamesTheCause) {
    struct Case {
        int error;
        const char* path;
        const char* text;
    };
    const Case cases[] = {
        {ENOENT, "/dev/ttyUSB7", "No such device: /dev/ttyUSB7."},
        {ENOENT, "", "No serial port was named."},
        {EINVAL, "",
         "Not a valid port name: give a device name (ttyUSB0), a path, or a gateway as "
         "tcp://HOST:PORT or rfc2217://HOST:PORT."},
        {EBUSY, "/dev/ttyS0", "/dev/ttyS0 is busy: it is in use by another program."},
        {ENOTTY, "/tmp/x", "/tmp/x is not a serial device."},
        {EISDIR, "/dev/pts", "/dev/pts is a folder, not a serial device."},
        {EIO, "/dev/ttyS3", "/dev/ttyS3 does not respond (input/output error)."},
        {ELOOP, "/dev/loop", "Cannot open /dev/loop: Too many levels of symbolic links."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeOpenError(c.error, c.path), c.text) << c.error;
}

} // namespace
} // namespace dalmora
