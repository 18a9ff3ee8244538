// The channels below the port record: the line settings each transport puts
// on its line, and the observing layer that the recorders build on.
#include "serial/channel.h"
#include "serial/observeddevice.h"
#include "serial/serialport.h"
#include "tests/support/gateway_loop.h"
#include "tests/support/hex.h"
#include "tests/support/pty_pair.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <vector>

namespace dalmora::test {
namespace {

// A local line takes the speed and the stop bits it is given (a
// pseudo-terminal keeps 8 data bits without parity whatever it is told), and
// refuses a speed the system has no code for.
TEST(LocalChannel, PutsTheGivenSpeedAndStopBitsOnTheLine) {
    // Each case pairs the settings asked for with the termios speed constant and stop-bit flag
    // expected when read back through the master end.
    struct Case {
        serial::LineSettings line;
        speed_t speed;
        bool twoStopBits;
    };
    // ControllerLine is expected to give B38400 with one stop bit.
    const Case cases[] = {
        {serial::ControllerLine, B38400, false},
        {{9600, 8, serial::Parity::None, 2}, B9600, true},
        {{115200, 8, serial::Parity::None, 1}, B115200, false},
        {{1200, 8, serial::Parity::None, 2}, B1200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.baud);
        PtyPair pty;
        serial::OpenedChannel opened = serial::LocalSerialDevice().Open(pty.path());
        ASSERT_TRUE(opened.channel) << serial::DescribeOpenError(opened.failure, pty.path());
        // Configure returns a PortFailure that tests false on success.
        EXPECT_FALSE(opened.channel->Configure(c.line));
        termios t{};
        ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
        EXPECT_EQ(::cfgetospeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        // Hardware flow control must stay off for every case.
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        opened.channel->Close();
    }

    PtyPair pty;
    serial::OpenedChannel opened = serial::LocalSerialDevice().Open(pty.path());
    ASSERT_TRUE(opened.channel);
    // 12345 has no B constant, so Configure reports SettingsRefused carrying EINVAL.
    const serial::PortFailure odd = opened.channel->Configure({12345, 8, serial::Parity::None, 1});
    EXPECT_EQ(odd.kind, serial::PortError::SettingsRefused);
    EXPECT_EQ(odd.system, EINVAL);
}

// An RFC 2217 gateway that agrees to the option, answers every setting with
// the value asked for, and keeps the bytes it received.
class EchoingRfc2217 {
public:
    // loop_ is declared after mutex_ and received_, so it is torn down before the buffer and mutex
    // that serve uses.
    EchoingRfc2217()
        : loop_([this](int fd, const std::atomic<bool>& stopping) { serve(fd, stopping); }) {}
    std::string url() const { return loop_.url("rfc2217"); }
    bool listening() const { return loop_.port() != 0; }
    std::vector<std::uint8_t> received() {
        const std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve(int fd, const std::atomic<bool>& stopping) {
        // Sent once, unprompted, as soon as the connection is accepted.
        const auto agree = Bytes("FF FD 2C FF FD 00 FF FB 00");
        ::send(fd, agree.data(), agree.size(), MSG_NOSIGNAL);
        std::vector<std::uint8_t> command; // from IAC SB to IAC SE
        std::uint8_t b = 0;
        pollfd p{fd, POLLIN, 0};
        while (!stopping) {
            // The 50 ms timeout lets the stopping flag be checked while the client is quiet.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // A closed peer (recv returns 0) or an error ends serving.
            if (::recv(fd, &b, 1, 0) != 1)
                return;
            {
                const std::lock_guard lock(mutex_);
                received_.push_back(b);
            }
            // Outside a command only an IAC (0xFF) starts collecting; every byte is still kept in
            // received_.
            if (command.empty() && b != 0xFF)
                continue;
            command.push_back(b);
            // Anything but IAC SB, e.g. IAC WILL, is dropped after two bytes.
            if (command.size() == 2 && command[1] != 0xFA) {
                command.clear(); // not a subnegotiation
                continue;
            }
            // A subnegotiation ends at IAC SE; the size check keeps the header of IAC SB 44 and a
            // command byte.
            if (command.size() >= 4 && command[command.size() - 2] == 0xFF && b == 0xF0) {
                // IAC SB 44 cmd value... IAC SE: the same back, cmd + 100.
                std::vector<std::uint8_t> answer = command;
                // Byte 3 is the command, so SET-BAUDRATE 01 comes back as 0x65 (101).
                answer[3] = static_cast<std::uint8_t>(answer[3] + 100);
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                command.clear();
            }
        }
    }

    std::mutex mutex_;
    std::vector<std::uint8_t> received_;
    GatewayLoop loop_;
};

TEST(Rfc2217Channel, SendsEachLineSettingAsItsComPortCommand) {
    struct Case {
        serial::LineSettings line;
        const char* commands; // SET-BAUDRATE .. SET-CONTROL, in this order
    };
    // The baud goes as four big-endian bytes: 38400 is 00 00 96 00, 9600 is 00 00 25 80, 115200 is
    // 00 01 C2 00.
    const Case cases[] = {
        {serial::ControllerLine,
         "FF FA 2C 01 00 00 96 00 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0 "
         "FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0"},
        {{9600, 7, serial::Parity::Even, 2},
         "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 07 FF F0 FF FA 2C "
         "03 03 FF F0 FF FA 2C 04 02 FF F0 FF FA 2C 05 01 FF F0"},
        {{115200, 8, serial::Parity::Odd, 1},
         "FF FA 2C 01 00 01 C2 00 FF F0 FF FA 2C 02 08 FF F0 FF FA "
         "2C 03 02 FF F0 FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0"},
        {{4800, 8, serial::Parity::Mark, 1},
         "FF FA 2C 01 00 00 12 C0 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C "
         "03 04 FF F0 FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0"},
        {{2400, 5, serial::Parity::Space, 1},
         "FF FA 2C 01 00 00 09 60 FF F0 FF FA 2C 02 05 FF F0 FF FA "
         "2C 03 05 FF F0 FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        EchoingRfc2217 gateway;
        ASSERT_TRUE(gateway.listening());
        serial::OpenedChannel opened = serial::NetworkSerialDevice().Open(gateway.url());
        ASSERT_TRUE(opened.channel) << serial::DescribeOpenError(opened.failure, gateway.url());
        const serial::PortFailure failure = opened.channel->Configure(c.line);
        EXPECT_FALSE(failure) << serial::DescribeOpenError(failure, gateway.url());
        // The settings follow the client's option offer; the open's purge
        // (command 12) follows them.
        const std::string wire = Hex(gateway.received());
        // Starting at the first SET-BAUDRATE skips the option negotiation sent before it.
        const auto at = wire.find("FF FA 2C 01");
        ASSERT_NE(at, std::string::npos) << wire;
        // Only as many characters as the expected string are compared, so later commands such as
        // the purge do not matter here.
        EXPECT_EQ(wire.substr(at, std::string(c.commands).size()), c.commands) << wire;
        // The purge is looked for only after the settings.
        EXPECT_NE(wire.find("FF FA 2C 0C 01 FF F0", at), std::string::npos) << wire;
        opened.channel->Close();
    }
}

// Records what the hooks saw, as words.
class Watcher final : public serial::ObservedDevice {
public:
    using serial::ObservedDevice::ObservedDevice;
    std::vector<std::string> seen;

private:
    void Opened(const std::string& path, const serial::PortFailure& failure) override {
        seen.push_back("opened " + path + (failure ? " failed" : ""));
    }
    void Polling() override { seen.push_back("polling"); }
    void Purging() override { seen.push_back("purging"); }
    void Received(const std::uint8_t* bytes, std::size_t count) override {
        seen.push_back("received " + Hex({bytes, count}));
    }
    void Writing(const std::uint8_t* bytes, std::size_t count) override {
        seen.push_back("writing " + Hex({bytes, count}));
    }
    void Written(std::size_t count, const serial::IoResult& result) override {
        // Shown as bytes actually written over bytes asked for.
        seen.push_back("written " + std::to_string(result.count) + "/" + std::to_string(count));
    }
    void Closing() override { seen.push_back("closing"); }
};

// Fails every open with a null channel and Busy/EBUSY.
class FailingOpen final : public serial::SerialDevice {
public:
    serial::OpenedChannel Open(const std::string&) override {
        return {nullptr, {serial::PortError::Busy, EBUSY}};
    }
};

TEST(ObservedDevice, EachCallReachesTheRealChannelOnceAndTheHooksSeeIt) {
    WireDevice wire;
    Watcher watcher(wire);
    serial::SerialPortRecord port;
    port.device = &watcher;
    // A path opens the port and an empty path closes it; closed 0 means the open succeeded.
    serial::TogglePort(port, "/dev/fake");
    ASSERT_EQ(port.closed, 0);
    wire.Receive(Bytes("00 00 00 01"));
    serial::ReadPort(port);
    // The four bytes queued on the fake wire reach the record in one read.
    EXPECT_EQ(port.rxCount, 4u);
    const auto frame = Bytes("7E 03 00 05 7E 01");
    serial::WritePort(port, static_cast<std::uint32_t>(frame.size()), frame.data());
    serial::TogglePort(port, "");
    EXPECT_EQ(watcher.seen, (std::vector<std::string>{
                                "opened /dev/fake", "purging", "polling", "received 00 00 00 01",
                                "writing 7E 03 00 05 7E 01", "written 6/6", "closing"}));
    // Open, configure, purge, count, read, hung-up check, write, close: one
    // call each on the real line.
    EXPECT_EQ(wire.writes, std::vector<std::string>{"7E 03 00 05 7E 01"});
    EXPECT_EQ(wire.systemCalls, 7);

    FailingOpen busy;
    Watcher failing(busy);
    // Calling Open on the watcher directly still fires the Opened hook, marked as failed.
    EXPECT_EQ(failing.Open("/dev/ttyS0").failure.kind, serial::PortError::Busy);
    EXPECT_EQ(failing.seen, std::vector<std::string>{"opened /dev/ttyS0 failed"});
}

TEST(ObservedDevice, AChannelOutlivesItsWatcherAndAnOpenChannelCanBeWatchedLater) {
    WireDevice wire;
    serial::SerialPortRecord port;
    port.device = &wire;
    serial::TogglePort(port, "/dev/fake");
    ASSERT_EQ(port.closed, 0);
    const auto frame = Bytes("7E 01 00 05");
    {
        Watcher late(wire);
        // Observe wraps the already open channel and hands back the wrapper, which then replaces
        // the port's channel.
        port.channel = late.Observe(std::move(port.channel));
        serial::WritePort(port, static_cast<std::uint32_t>(frame.size()), frame.data());
        // Only the write hooks are seen, since the open and purge happened before watching began.
        EXPECT_EQ(late.seen, (std::vector<std::string>{"writing 7E 01 00 05", "written 4/4"}));
    }
    // The watcher is gone: the channel goes on, unwatched.
    serial::WritePort(port, static_cast<std::uint32_t>(frame.size()), frame.data());
    // Closing after the watcher is gone still reaches the wire once, giving closed 1.
    serial::TogglePort(port, "");
    EXPECT_EQ(wire.writes, (std::vector<std::string>{"7E 01 00 05", "7E 01 00 05"}));
    EXPECT_EQ(port.closed, 1);
}

} // namespace
} // namespace dalmora::test
