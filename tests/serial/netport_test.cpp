// The port behind a serial-over-IP gateway: a real ser2net bridging a
// pseudo-terminal (the test plays the controller on its master side), and
// stand-ins for gateways that refuse, hang or cannot be found.
#include "serial/netport.h"
#include "serial/serialport.h"
#include "tests/support/gateway.h"
#include "tests/support/hex.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dalmora::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Url(const char* scheme, int port) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

// Every byte value, 0xFF most of all, since Telnet escapes it.
std::vector<std::uint8_t> AllBytes() {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i));
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0x7E, 0xFF});
    return bytes;
}

// What ReadPort delivers until `count` bytes came, the port went away or the
// time is up.
std::vector<std::uint8_t> ReadUntil(SerialPortRecord& port, std::size_t count,
                                    milliseconds limit = milliseconds(2000)) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count && !port.lost && Clock::now() < deadline) {
        ReadPort(port);
        got.insert(got.end(), port.rxBuffer.begin(), port.rxBuffer.begin() + port.rxCount);
        if (port.rxCount == 0)
            std::this_thread::sleep_for(milliseconds(10));
    }
    return got;
}

class NetPortTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (port.closed == 0)
            TogglePort(port, "");
    }
    SerialPortRecord port;
};

TEST(NetworkPortName, TakesTcpAndRfc2217UrlsWithEveryKindOfHost) {
    struct Case {
        const char* name;
        bool valid;
        bool rfc2217;
        const char* host;
        const char* port;
    };
    const std::vector<Case> cases{
        {"tcp://127.0.0.1:3001", true, false, "127.0.0.1", "3001"},
        {"rfc2217://gateway.example:4001", true, true, "gateway.example", "4001"},
        {"RFC2217://[::1]:4001", true, true, "::1", "4001"},
        {"tcp://[fe80::1%eth0]:65535", true, false, "fe80::1%eth0", "65535"},
        {"tcp://host-1.local:1/", true, false, "host-1.local", "1"},
        {"tcp://127.0.0.1", false, false, "", ""},
        {"tcp://127.0.0.1:", false, false, "", ""},
        {"tcp://127.0.0.1:0", false, false, "", ""},
        {"tcp://127.0.0.1:65536", false, false, "", ""},
        {"tcp://127.0.0.1:080", false, false, "", ""},
        {"tcp://127.0.0.1:+80", false, false, "", ""},
        {"tcp://:4001", false, false, "", ""},
        {"tcp://::1:4001", false, false, "", ""},
        {"tcp://[127.0.0.1]:4001", false, false, "", ""},
        {"tcp://[::1:4001", false, false, "", ""},
        {"tcp://host:4001/path", false, false, "", ""},
        {"tcp://ho st:4001", false, false, "", ""},
        {"rfc2217://host:4001?x", false, false, "", ""},
        {"telnet://host:23", false, false, "", ""},
        {"ttyUSB0", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseNetworkPortName(c.name);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(parsed->rfc2217, c.rfc2217);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        // Stored and opened as typed.
        EXPECT_EQ(DevicePathFor(c.name), c.name);
    }
    // A malformed URL still goes to the network device, which names it.
    EXPECT_EQ(DevicePathFor("tcp://host"), "tcp://host");
    EXPECT_EQ(DevicePathFor("telnet://host:23"), "");
}

TEST_F(NetPortTest, Rfc2217SetsTheLineToThePortsSettingsAndCarriesEveryByte) {
    PtyPair pty;
    // The gateway's own line is 9600 baud, even parity, 7 data bits, 2 stop
    // bits, hardware flow control. (A pseudo-terminal always keeps 8 data
    // bits without parity; the speed, the stop bits and the flow control show
    // what the gateway was told.)
    Ser2NetGateway gateway(pty.path(), Ser2NetGateway::Mode::Rfc2217, "9600e72,rtscts");
    ASSERT_TRUE(gateway.ok()) << gateway.log();
    TogglePort(port, gateway.url());
    ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath) << "\n"
                              << gateway.log();

    // The master side of a pseudo-terminal shows the line of the device.
    termios line{};
    ASSERT_EQ(::tcgetattr(pty.master(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), speed_t{B38400});
    EXPECT_EQ(::cfgetispeed(&line), speed_t{B38400});
    EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t{0});
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), tcflag_t{0});
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), tcflag_t{0});

    const auto bytes = AllBytes();
    WritePort(port, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    EXPECT_EQ(Hex(pty.Receive(bytes.size(), milliseconds(2000))), Hex(bytes));
    ASSERT_TRUE(pty.Send(bytes));
    EXPECT_EQ(Hex(ReadUntil(port, bytes.size())), Hex(bytes));
    EXPECT_FALSE(port.lost);
}

TEST_F(NetPortTest, ARawConnectionLeavesTheGatewaysLineAsItIs) {
    PtyPair pty;
    Ser2NetGateway gateway(pty.path(), Ser2NetGateway::Mode::Raw, "9600e72,rtscts");
    ASSERT_TRUE(gateway.ok()) << gateway.log();
    TogglePort(port, gateway.url());
    ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);

    const auto bytes = AllBytes();
    WritePort(port, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    EXPECT_EQ(Hex(pty.Receive(bytes.size(), milliseconds(2000))), Hex(bytes));
    ASSERT_TRUE(pty.Send(bytes));
    EXPECT_EQ(Hex(ReadUntil(port, bytes.size())), Hex(bytes));

    termios line{};
    ASSERT_EQ(::tcgetattr(pty.master(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), speed_t{B9600});
    EXPECT_EQ(line.c_cflag & (CSTOPB | CRTSCTS), tcflag_t{CSTOPB | CRTSCTS});
}

TEST_F(NetPortTest, AGatewayOpensWithAnEmptyReceiveQueue) {
    // The gateway opens its side of the line when the connection comes and
    // passes on what waited there in its own time: still not new.
    for (const auto mode : {Ser2NetGateway::Mode::Rfc2217, Ser2NetGateway::Mode::Raw}) {
        PtyPair pty;
        Ser2NetGateway gateway(pty.path(), mode);
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        // A late answer to an earlier run waits on the line before the open.
        ASSERT_TRUE(pty.Send(Bytes("7E 01 00 05 7E 01 00 04")));
        TogglePort(port, gateway.url());
        ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
        EXPECT_EQ(Hex(ReadUntil(port, 1, milliseconds(300))), "");
        ASSERT_TRUE(pty.Send(Bytes("7E 01 00 07")));
        EXPECT_EQ(Hex(ReadUntil(port, 4)), "7E 01 00 07");
        TogglePort(port, "");
    }
}

TEST_F(NetPortTest, AGatewayThatGoesAwayIsAPortThatHungUp) {
    for (const auto mode : {Ser2NetGateway::Mode::Raw, Ser2NetGateway::Mode::Rfc2217}) {
        PtyPair pty;
        Ser2NetGateway gateway(pty.path(), mode);
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        TogglePort(port, gateway.url());
        ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
        ReadPort(port);
        EXPECT_FALSE(port.lost);

        gateway.kill();
        const auto start = Clock::now();
        ReadUntil(port, 1, milliseconds(2000));
        EXPECT_TRUE(port.lost);
        EXPECT_LT(SecondsSince(start), 0.5);
        // A frame written now goes nowhere and says so too.
        const auto frame = Bytes("7E 01 00 05");
        port.lost = false;
        WritePort(port, 4, frame.data());
        EXPECT_TRUE(port.lost);
        TogglePort(port, "");
        EXPECT_EQ(port.closed, 1);
    }
}

// A Telnet server that agrees to the COM-PORT-OPTION and then answers the
// line settings with 9600 baud: a gateway whose line cannot take them.
class StubbornGateway {
public:
    StubbornGateway() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), len) != 0 ||
            ::listen(listener_, 1) != 0)
            return;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &len);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StubbornGateway() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    void serve() {
        pollfd p{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 50) == 0) {
        }
        if (stop_)
            return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        const auto agree = Bytes("FF FD 2C FF FD 00 FF FB 00");
        ::send(fd, agree.data(), agree.size(), MSG_NOSIGNAL);
        // Waits for the five commands (each ends in IAC SE), then answers.
        std::size_t ends = 0;
        std::uint8_t last = 0;
        std::uint8_t b = 0;
        pollfd q{fd, POLLIN, 0};
        while (!stop_ && ends < 5) {
            if (::poll(&q, 1, 50) <= 0)
                continue;
            if (::recv(fd, &b, 1, 0) != 1)
                break;
            if (last == 0xFF && b == 0xF0)
                ++ends;
            last = b;
        }
        const auto answers =
            Bytes("FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 "
                  "FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0 FF FA 2C 69 01 FF F0");
        ::send(fd, answers.data(), answers.size(), MSG_NOSIGNAL);
        while (!stop_ && ::poll(&q, 1, 50) >= 0)
            if ((q.revents & POLLIN) != 0 && ::recv(fd, &b, 1, 0) <= 0)
                break;
        ::close(fd);
    }

    int listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(NetPortTest, AFailedOpenNamesItsCauseWithinItsBound) {
    SilentListener silent;
    StubbornGateway stubborn;
    PtyPair pty;
    Ser2NetGateway plainTelnet(pty.path(), Ser2NetGateway::Mode::Telnet);
    ASSERT_TRUE(plainTelnet.ok()) << plainTelnet.log();
    const int nobody = FreeTcpPort();
    struct Case {
        std::string name;
        std::string says;
        double atLeast;
        double atMost;
    };
    const std::vector<Case> cases{
        {Url("tcp", nobody), "was refused: nothing listens on port", 0, 0.5},
        {Url("rfc2217", nobody), "was refused", 0, 0.5},
        {"tcp://dalmora-gateway.invalid:4001",
         "No such host: the name dalmora-gateway.invalid of tcp://dalmora-gateway.invalid:4001 "
         "was not found.",
         0, 2.3},
        {Url("rfc2217", silent.port()),
         "accepted the connection but did not answer the RFC 2217 negotiation within 1 s", 0.9,
         1.5},
        {Url("rfc2217", stubborn.port()), "refused the line settings (38400 baud", 0, 1.5},
        {plainTelnet.url(), "refused the COM-PORT-OPTION", 0, 1.5},
        {"tcp://127.0.0.1:4001:5", "Not a valid gateway address", 0, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        TogglePort(port, c.name);
        const double took = SecondsSince(start);
        EXPECT_EQ(port.closed, 1);
        EXPECT_EQ(port.status, PortOpenFailed);
        const std::string says = DescribeOpenError(port.lastError, port.lastPath);
        EXPECT_NE(says.find(c.says), std::string::npos) << says;
        EXPECT_GE(took, c.atLeast);
        EXPECT_LE(took, c.atMost);
    }
}

TEST_F(NetPortTest, AnAddressThatDoesNotAnswerTimesOutWithinTheBound) {
    // TEST-NET-1: reserved for documentation, routed nowhere. Depending on the
    // machine's network the connection times out, has no route or is refused
    // by a firewall at once; never later than the bound.
    const auto start = Clock::now();
    TogglePort(port, "tcp://192.0.2.1:4001");
    const double took = SecondsSince(start);
    EXPECT_EQ(port.closed, 1);
    const std::string says = DescribeOpenError(port.lastError, port.lastPath);
    EXPECT_TRUE(says.find("timed out: no answer from 192.0.2.1 within 2 s") != std::string::npos ||
                says.find("No route to 192.0.2.1") != std::string::npos ||
                says.find("tcp://192.0.2.1:4001 was refused") != std::string::npos)
        << says;
    EXPECT_LE(took, 2.3);
}

TEST_F(NetPortTest, ARawGatewayThatNeverAnswersOpensAndStaysQuiet) {
    SilentListener silent;
    TogglePort(port, Url("tcp", silent.port()));
    ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
    const auto frame = Bytes("7E 01 00 05");
    WritePort(port, 4, frame.data());
    EXPECT_EQ(Hex(ReadUntil(port, 1, milliseconds(200))), "");
    EXPECT_FALSE(port.lost);
}

TEST_F(NetPortTest, ReachesIpv6AddressesAndHostNames) {
    // A listener on the IPv6 loopback address, where the machine has one.
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), len) != 0 ||
        ::listen(listener, 1) != 0) {
        if (listener >= 0)
            ::close(listener);
        GTEST_SKIP() << "no IPv6 loopback address on this machine";
    }
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len);
    const int v6port = ntohs(address.sin6_port);

    TogglePort(port, "tcp://[::1]:" + std::to_string(v6port));
    ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const auto frame = Bytes("7E 02 00 09 05");
    WritePort(port, static_cast<std::uint32_t>(frame.size()), frame.data());
    std::uint8_t got[5] = {};
    EXPECT_EQ(::recv(peer, got, sizeof got, MSG_WAITALL), 5);
    EXPECT_EQ(Hex(got), "7E 02 00 09 05");
    ::close(peer);
    EXPECT_TRUE(ReadUntil(port, 1, milliseconds(500)).empty());
    EXPECT_TRUE(port.lost); // the other side closed
    TogglePort(port, "");
    ::close(listener);

    // A host name goes through the name lookup.
    SilentListener v4;
    TogglePort(port, "tcp://localhost:" + std::to_string(v4.port()));
    EXPECT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
}

TEST_F(NetPortTest, ALocalDeviceStillOpensThroughTheSameRecord) {
    PtyPair pty;
    TogglePort(port, pty.path());
    ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
    const auto frame = Bytes("7E 01 00 FF");
    WritePort(port, 4, frame.data());
    EXPECT_EQ(Hex(pty.Receive(4)), "7E 01 00 FF");
}

} // namespace
} // namespace dalmora::test
