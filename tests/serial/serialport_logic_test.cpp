// The port logic over a recording device: which device calls each operation
// makes, and what it does with their results.
#include "serial/localchannel.h"
#include "serial/portfailure.h"
#include "serial/serialport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dalmora::serial {
namespace {

// Logs every call as text and answers from scripted results.
class RecordingDevice final : public SerialDevice {
public:
    // Every device and channel operation appends one entry here: "Open" with the path, "Read" and
    // "Write" with the byte count, the rest by name alone. Tests compare the whole list, so they
    // clear it after any setup whose calls don't matter.
    std::vector<std::string> calls;

    // Open succeeds while this holds no failure. Once it is set, Open returns no channel together
    // with this failure, and the port must stay closed.
    PortFailure openFailure;
    // Configure returns this as it stands. The default value means the line was accepted, and
    // assigning {} again restores success.
    PortFailure setFailure;
    // Configure overwrites this with the settings the port asked for, so a test can compare it
    // with ControllerLine.
    LineSettings applied{0, 0, Parity::Space, 0};
    // This is the answer to every BytesWaiting query. It is either a count of waiting bytes or a
    // failure, which lets a test script a device that has disappeared.
    IoResult waiting = IoResult::Done(0);
    bool hungUp = false;
    std::deque<IoResult> reads;          // when empty, a read delivers everything asked
    std::optional<IoResult> writeResult; // nothing: everything asked

    // The channel it hands out keeps a reference back to this device. The device must therefore
    // outlive the port that holds the channel, which the fixture ensures by owning both.
    OpenedChannel Open(const std::string& path) override {
        calls.push_back("Open " + path);
        if (openFailure)
            return {nullptr, openFailure};
        return {std::make_unique<Line>(*this), {}};
    }

    // Each Write replaces this with the bytes it was given, whatever result is scripted, so it
    // holds only the last write.
    std::vector<std::uint8_t> written;
    // Read fills buffers from this running counter, which carries across calls. After reads of 4
    // and then 6 bytes, the buffer holds 0 through 9 in order.
    unsigned nextByte = 0;

private:
    // This is the channel Open returns. Each method logs itself on the owning device and answers
    // from that device's fields, so tests steer it without touching the channel.
    class Line final : public Channel {
    public:
        explicit Line(RecordingDevice& d) : d_(d) {}
        PortFailure Configure(const LineSettings& line) override {
            d_.calls.push_back("Configure");
            d_.applied = line;
            return d_.setFailure;
        }
        IoResult BytesWaiting() override {
            d_.calls.push_back("BytesWaiting");
            return d_.waiting;
        }
        bool HungUp() override {
            d_.calls.push_back("HungUp");
            return d_.hungUp;
        }
        void Purge() override { d_.calls.push_back("Purge"); }
        // Each call takes the next scripted result, or delivers the full count once the script is
        // used up. Only r.count bytes are filled, so a short or failed answer leaves the rest of
        // the buffer as it was.
        IoResult Read(std::uint8_t* buffer, std::size_t count) override {
            d_.calls.push_back("Read " + std::to_string(count));
            IoResult r = IoResult::Done(count);
            if (!d_.reads.empty()) {
                r = d_.reads.front();
                d_.reads.pop_front();
            }
            for (std::size_t i = 0; i < r.count; ++i)
                buffer[i] = static_cast<std::uint8_t>(d_.nextByte++);
            return r;
        }
        IoResult Write(const std::uint8_t* bytes, std::size_t count) override {
            d_.calls.push_back("Write " + std::to_string(count));
            d_.written.assign(bytes, bytes + count);
            return d_.writeResult ? *d_.writeResult : IoResult::Done(count);
        }
        void Close() override { d_.calls.push_back("Close"); }
        // The port records this value as its handle when the open succeeds; the open-and-close
        // test checks for 7 there.
        int WaitHandle() const override { return 7; }

    private:
        RecordingDevice& d_;
    };
};

using Calls = std::vector<std::string>;

// A port wired to a RecordingDevice, so each test sees exactly which device calls an operation
// made and how the port reacted to scripted results.
class PortLogic : public ::testing::Test {
protected:
    RecordingDevice device;
    SerialPortRecord port;

    void SetUp() override { port.device = &device; }

    // Opens the port and then clears the log, so later expectations see only the calls made by the
    // operation under test. The ASSERT inside returns from this helper only, not from the test.
    void Open() {
        TogglePort(port, "/dev/ttyUSB0");
        ASSERT_EQ(port.closed, 0);
        device.calls.clear();
    }
};

// Even closed, ReadPort resets rxCount to zero, so a stale count never reads as fresh input.
TEST_F(PortLogic, ClosedPortReadsAndWritesWithoutAnyCall) {
    const std::uint8_t frame[] = {0x7E, 0x03, 0x00, 0x05};
    port.rxCount = 9;
    ReadPort(port);
    WritePort(port, sizeof frame, frame);
    EXPECT_EQ(port.rxCount, 0u);
    EXPECT_EQ(device.calls, Calls{});

    // After a failed open the port is just as closed.
    device.openFailure = {PortError::NoSuchPort, ENOENT};
    // The failed open is logged as an Open call, then cleared. The point is that nothing
    // afterwards reaches the device.
    TogglePort(port, "COM3");
    device.calls.clear();
    port.rxCount = 9;
    ReadPort(port);
    WritePort(port, sizeof frame, frame);
    EXPECT_EQ(port.rxCount, 0u);
    EXPECT_EQ(device.calls, Calls{});
}

// A zero-length write returns before the device is asked, even on an open port.
TEST_F(PortLogic, WriteOfNothingMakesNoCallEvenWhenOpen) {
    Open();
    const std::uint8_t byte = 1;
    WritePort(port, 0, &byte);
    EXPECT_EQ(device.calls, Calls{});
}

TEST_F(PortLogic, OpenThenCloseWithAnyName) {
    // COM1 is translated to /dev/ttyS0: COM numbers count from one, ttyS numbers from zero.
    TogglePort(port, "COM1");
    // The receive queue is emptied once the line is set: nothing from before counts.
    EXPECT_EQ(device.calls, (Calls{"Open /dev/ttyS0", "Configure", "Purge"}));
    EXPECT_EQ(port.closed, 0);
    EXPECT_EQ(port.status, PortOk);
    EXPECT_EQ(port.handle, 7);
    EXPECT_EQ(port.lastError.kind, PortError::None);
    EXPECT_EQ(device.applied, ControllerLine);
    EXPECT_EQ(port.lastPath, "/dev/ttyS0");

    device.calls.clear();
    // While the port is open, toggling closes it and ignores the name. lastPath keeps the path
    // that was opened.
    TogglePort(port, "not looked at");
    EXPECT_EQ(device.calls, Calls{"Close"});
    EXPECT_EQ(port.handle, -1);
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(port.status, PortOk);
    EXPECT_EQ(port.lastPath, "/dev/ttyS0");
}

TEST_F(PortLogic, FailedOpenRecordsWhyAndWhere) {
    device.openFailure = {PortError::PermissionDenied, EACCES};
    // A bare name gets /dev/ in front, and that full path is what reaches Open and lastPath.
    TogglePort(port, "ttyUSB1");
    EXPECT_EQ(device.calls, Calls{"Open /dev/ttyUSB1"});
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError.kind, PortError::PermissionDenied);
    EXPECT_EQ(port.lastError.system, EACCES);
    EXPECT_EQ(port.lastPath, "/dev/ttyUSB1");
}

// After Open succeeds but Configure refuses, the port closes the channel it just got. The handle
// goes back to -1 and the port counts as closed, so the next toggle opens again.
TEST_F(PortLogic, RefusedLineSettingsReleaseTheDevice) {
    device.setFailure = {PortError::SettingsRefused, EINVAL};
    TogglePort(port, "/dev/ttyUSB0");
    EXPECT_EQ(device.calls, (Calls{"Open /dev/ttyUSB0", "Configure", "Close"}));
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError.kind, PortError::SettingsRefused);
    EXPECT_EQ(port.handle, -1);

    // The next press opens again rather than closing.
    device.setFailure = {};
    device.calls.clear();
    TogglePort(port, "/dev/ttyUSB0");
    EXPECT_EQ(port.closed, 0);
    EXPECT_EQ(port.status, PortOk);
    EXPECT_EQ(port.lastError.kind, PortError::None);
}

// These names are rejected before any device call. Empty gives NoName. An unknown scheme gives
// BadName, and so does a name whose ten characters include an embedded NUL byte.
TEST_F(PortLogic, NamesThatMapToNoDeviceFailWithoutAnOpen) {
    TogglePort(port, "");
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError.kind, PortError::NoName);
    TogglePort(port, "telnet://host:23");
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError.kind, PortError::BadName);
    TogglePort(port, std::string_view("ttyUSB0\0/x", 10));
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.lastError.kind, PortError::BadName);
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(device.calls, Calls{});
}

// At every count tried, from 4096 upwards, ReadPort makes no Read call. It purges the whole queue
// and delivers nothing, and the port is not marked lost.
TEST_F(PortLogic, AFullReceiveQueueIsDiscardedWhole) {
    for (const std::size_t waiting : {4096u, 4097u, 100000u}) {
        SCOPED_TRACE(waiting);
        Open();
        device.waiting = IoResult::Done(waiting);
        port.rxCount = 5;
        ReadPort(port);
        EXPECT_EQ(device.calls, (Calls{"BytesWaiting", "Purge"}));
        EXPECT_EQ(port.rxCount, 0u);
        EXPECT_FALSE(port.lost);
        // This closes the port, so the next iteration's Open starts fresh.
        TogglePort(port, "");
    }
}

// The first read asks for everything waiting, and later reads ask only for the remainder. With 10
// waiting and 4 delivered, the second read asks for 10 - 4 = 6.
TEST_F(PortLogic, ReadsAskOnlyForWhatIsStillMissing) {
    Open();
    device.waiting = IoResult::Done(10);
    device.reads = {IoResult::Done(4), IoResult::Done(6)};
    ReadPort(port);
    EXPECT_EQ(device.calls, (Calls{"BytesWaiting", "Read 10", "Read 6"}));
    ASSERT_EQ(port.rxCount, 10u);
    for (std::uint8_t i = 0; i < 10; ++i)
        EXPECT_EQ(port.rxBuffer[i], i);
}

// In each case the second read stops short, and the first read's 4 bytes are still delivered. Lost
// is set only when the failure kind is Unplugged or the channel reports a hang-up, not for EAGAIN
// or a plain zero.
TEST_F(PortLogic, ReadsThatStopShortDeliverWhatCame) {
    struct Case {
        const char* what;
        IoResult second;
        bool hungUp;
        bool lost;
    };
    const Case cases[] = {
        {"would block", IoResult::Failed(PortError::Other, EAGAIN), false, false},
        {"end of input", IoResult::Done(0), false, false},
        {"end of input after a hang-up", IoResult::Done(0), true, true},
        {"device gone", IoResult::Failed(PortError::Unplugged, EIO), false, true},
        {"adapter removed", IoResult::Failed(PortError::Unplugged, ENODEV), false, true},
        {"another failure after a hang-up", IoResult::Failed(PortError::Other, EINTR), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        device.waiting = IoResult::Done(10);
        device.hungUp = c.hungUp;
        device.reads = {IoResult::Done(4), c.second};
        ReadPort(port);
        // Counts the entries starting with "Read ", since BytesWaiting and HungUp may also be
        // logged.
        int readCalls = 0;
        for (const auto& call : device.calls)
            readCalls += call.rfind("Read ", 0) == 0;
        EXPECT_EQ(readCalls, 2);
        EXPECT_EQ(port.rxCount, 4u);
        EXPECT_EQ(port.lost, c.lost);
        // Closing clears the lost flag, so the next case starts clean.
        TogglePort(port, "");
        EXPECT_FALSE(port.lost);
    }
}

// When the status query reports nothing waiting or fails, no Read is attempted and rxCount drops
// to zero. Lost follows the same rule as for reads: an Unplugged failure, or a hang-up reported by
// HungUp.
TEST_F(PortLogic, DeviceThatWentAwayIsNoticedByTheStatusQuery) {
    struct Case {
        const char* what;
        IoResult waiting;
        bool hungUp;
        bool lost;
    };
    const Case cases[] = {
        {"nothing waiting", IoResult::Done(0), false, false},
        {"nothing waiting, hung up", IoResult::Done(0), true, true},
        {"query finds the device gone (EIO)", IoResult::Failed(PortError::Unplugged, EIO), false,
         true},
        {"query finds the device gone (ENXIO)", IoResult::Failed(PortError::Unplugged, ENXIO),
         false, true},
        {"query fails otherwise", IoResult::Failed(PortError::Other, EINTR), false, false},
        {"query fails otherwise, hung up", IoResult::Failed(PortError::Other, EINTR), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        device.waiting = c.waiting;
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

// A write is exactly one Write call with the whole frame. A short count or EAGAIN is not retried
// and leaves the port as it was. Only an Unplugged failure sets lost, and even then the port stays
// open until toggled.
TEST_F(PortLogic, WriteIsOneCallAndOnlyAFailedDeviceIsNoticed) {
    const std::uint8_t frame[] = {0x7E, 0x04, 0x00, 0x09, 0x1E};
    Open();
    device.writeResult = IoResult::Done(2); // short: not retried
    WritePort(port, sizeof frame, frame);
    EXPECT_EQ(device.calls, Calls{"Write 5"});
    EXPECT_EQ(device.written, std::vector<std::uint8_t>(std::begin(frame), std::end(frame)));
    EXPECT_FALSE(port.lost);

    device.writeResult = IoResult::Failed(PortError::Other, EAGAIN);
    WritePort(port, sizeof frame, frame);
    EXPECT_FALSE(port.lost);

    device.writeResult = IoResult::Failed(PortError::Unplugged, EIO);
    WritePort(port, sizeof frame, frame);
    EXPECT_TRUE(port.lost);
    EXPECT_EQ(port.closed, 0);

    TogglePort(port, "");
    EXPECT_FALSE(port.lost);
}

// COM followed by a plain decimal number from 1 (1, 10, 256 here) maps to /dev/ttyS with that
// number minus one. Any other plain name, including malformed or overflowing COM forms, just gains
// /dev/. Absolute paths pass through unchanged. Empty names and names with a scheme map to an
// empty path.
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

// The message is chosen by the failure: the system error for local opens, or the kind for naming
// failures. The path is woven in. ELOOP has no message of its own and falls back to "Cannot open"
// with the system's text, and an empty failure gives an empty string.
TEST(DescribeOpenError, NamesTheCause) {
    struct Case {
        PortFailure failure;
        const char* path;
        const char* text;
    };
    const Case cases[] = {
        {LocalOpenFailure(ENOENT), "/dev/ttyUSB7", "No such device: /dev/ttyUSB7."},
        {LocalOpenFailure(ENXIO), "/dev/ttyUSB7", "No such device: /dev/ttyUSB7."},
        {{PortError::NoName}, "", "No serial port was named."},
        {{PortError::BadName},
         "",
         "Not a valid port name: give a device name (ttyUSB0), a path, or a gateway as "
         "tcp://HOST:PORT or rfc2217://HOST:PORT."},
        {LocalOpenFailure(EBUSY), "/dev/ttyS0",
         "/dev/ttyS0 is busy: it is in use by another program."},
        {LocalOpenFailure(ENOTTY), "/tmp/x", "/tmp/x is not a serial device."},
        {LocalOpenFailure(EISDIR), "/dev/pts", "/dev/pts is a folder, not a serial device."},
        {LocalOpenFailure(ENOTDIR), "/dev/null/x",
         "No such device: /dev/null/x (a part of the path is not a folder)."},
        {LocalOpenFailure(EIO), "/dev/ttyS3", "/dev/ttyS3 does not respond (input/output error)."},
        {LocalOpenFailure(EINVAL), "/dev/ttyS4",
         "/dev/ttyS4 does not accept the line settings (38400 baud, 8 data bits, no parity, one "
         "stop bit)."},
        {LocalOpenFailure(ELOOP), "/dev/loop",
         "Cannot open /dev/loop: Too many levels of symbolic links."},
        {{}, "/dev/ttyS0", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeOpenError(c.failure, c.path), c.text) << c.path;
}

// Every kind of failure, in the order of PortError, with the words of a trace.
TEST(FailureWords, GivesEachKindItsWordsAndTheSystemsTextFirst) {
    struct Case {
        PortError kind;
        const char* words;
    };
    const Case cases[] = {
        {PortError::None, "no failure"},
        {PortError::NoName, "no name"},
        {PortError::BadName, "not a valid name"},
        {PortError::BadGatewayName, "not a valid name"},
        {PortError::NoSuchPort, "no such device"},
        {PortError::PathNotFolder, "failed"},
        {PortError::PermissionDenied, "failed"},
        {PortError::Busy, "failed"},
        {PortError::NotSerial, "failed"},
        {PortError::IsFolder, "failed"},
        {PortError::NotResponding, "failed"},
        {PortError::SettingsRefused, "line settings refused"},
        {PortError::HostNotFound, "no such host"},
        {PortError::LookupTimeout, "no answer from the name server"},
        {PortError::ConnectionRefused, "failed"},
        {PortError::Unreachable, "failed"},
        {PortError::ConnectTimeout, "failed"},
        {PortError::GatewaySilent, "no answer to the RFC 2217 negotiation"},
        {PortError::OptionRefused, "COM-PORT-OPTION refused"},
        {PortError::GatewayClosed, "the gateway closed the connection"},
        {PortError::Unplugged, "the device is gone"},
        {PortError::Other, "failed"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.words);
        // This stops the loop if the table's order drifts from PortError's values, so each kind is
        // checked against its own words.
        ASSERT_EQ(static_cast<std::size_t>(c.kind), i) << "the table follows PortError";
        EXPECT_EQ(FailureWords({c.kind}), c.words);
        // The system's error says it better where there is one.
        EXPECT_EQ(FailureWords({c.kind, EACCES}), "Permission denied");
    }
}

// A kind that belongs to the other sort of port, or to an open channel, is
// told by the system's error: "cannot open" a device, "cannot connect to" a
// gateway.
TEST(DescribeOpenError, AKindOfTheOtherSortOfPortFallsBackToTheSystemsError) {
    // Other appears in both lists, so with a system error present it always falls back to the
    // system's text. Unplugged is tried only against a device path.
    const PortError localKinds[] = {PortError::NoSuchPort,       PortError::PathNotFolder,
                                    PortError::PermissionDenied, PortError::Busy,
                                    PortError::NotSerial,        PortError::IsFolder,
                                    PortError::NotResponding,    PortError::Other};
    const PortError gatewayKinds[] = {PortError::HostNotFound,      PortError::LookupTimeout,
                                      PortError::ConnectionRefused, PortError::Unreachable,
                                      PortError::ConnectTimeout,    PortError::GatewaySilent,
                                      PortError::OptionRefused,     PortError::GatewayClosed,
                                      PortError::Unplugged,         PortError::Other};
    for (const PortError kind : gatewayKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(DescribeOpenError({kind, ENODEV}, "/dev/ttyS2"),
                  "Cannot open /dev/ttyS2: No such device.");
    }
    for (const PortError kind : localKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(DescribeOpenError({kind, ENODEV}, "tcp://gw:3001"),
                  "Cannot connect to tcp://gw:3001: No such device.");
    }
}

} // namespace
} // namespace dalmora::serial
