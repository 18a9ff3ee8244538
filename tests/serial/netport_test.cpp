// The port behind a serial-over-IP gateway: a real ser2net bridging a
// pseudo-terminal (the test plays the controller on its master side), and
// stand-ins for gateways that refuse, hang or cannot be found.
#include "serial/netconnect.h"
#include "serial/portname.h"
#include "serial/serialport.h"
#include "tests/support/build_slowdown.h"
#include "tests/support/gateway.h"
#include "tests/support/gateway_loop.h"
#include "tests/support/hex.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/sockios.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <span>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
std::vector<std::uint8_t> ReadUntil(serial::SerialPortRecord& port, std::size_t count,
                                    milliseconds limit = milliseconds(2000)) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + limit;
    while (got.size() < count && !port.lost && Clock::now() < deadline) {
        serial::ReadPort(port);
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
            serial::TogglePort(port, "");
    }
    serial::SerialPortRecord port;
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
        const auto parsed = serial::ParseNetworkPortName(c.name);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(parsed->rfc2217, c.rfc2217);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        // Stored and opened as typed.
        EXPECT_EQ(serial::DevicePathFor(c.name), c.name);
    }
    // A malformed URL still goes to the network device, which names it.
    EXPECT_EQ(serial::DevicePathFor("tcp://host"), "tcp://host");
    EXPECT_EQ(serial::DevicePathFor("telnet://host:23"), "");
}

TEST_F(NetPortTest, Rfc2217SetsTheLineToThePortsSettingsAndCarriesEveryByte) {
    PtyPair pty;
    // The gateway's own line is 9600 baud, even parity, 7 data bits, 2 stop
    // bits, hardware flow control. (A pseudo-terminal always keeps 8 data
    // bits without parity; the speed, the stop bits and the flow control show
    // what the gateway was told.)
    Ser2NetGateway gateway(pty.path(), Ser2NetGateway::Mode::Rfc2217, "9600e72,rtscts");
    ASSERT_TRUE(gateway.ok()) << gateway.log();
    serial::TogglePort(port, gateway.url());
    ASSERT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath) << "\n"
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
    serial::WritePort(port, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    EXPECT_EQ(Hex(pty.Receive(bytes.size(), milliseconds(2000))), Hex(bytes));
    ASSERT_TRUE(pty.Send(bytes));
    EXPECT_EQ(Hex(ReadUntil(port, bytes.size())), Hex(bytes));
    EXPECT_FALSE(port.lost);
}

TEST_F(NetPortTest, ARawConnectionLeavesTheGatewaysLineAsItIs) {
    PtyPair pty;
    Ser2NetGateway gateway(pty.path(), Ser2NetGateway::Mode::Raw, "9600e72,rtscts");
    ASSERT_TRUE(gateway.ok()) << gateway.log();
    serial::TogglePort(port, gateway.url());
    ASSERT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);

    const auto bytes = AllBytes();
    serial::WritePort(port, static_cast<std::uint32_t>(bytes.size()), bytes.data());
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
        serial::TogglePort(port, gateway.url());
        ASSERT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);
        EXPECT_EQ(Hex(ReadUntil(port, 1, milliseconds(300))), "");
        ASSERT_TRUE(pty.Send(Bytes("7E 01 00 07")));
        EXPECT_EQ(Hex(ReadUntil(port, 4)), "7E 01 00 07");
        serial::TogglePort(port, "");
    }
}

TEST_F(NetPortTest, AGatewayThatGoesAwayIsAPortThatHungUp) {
    for (const auto mode : {Ser2NetGateway::Mode::Raw, Ser2NetGateway::Mode::Rfc2217}) {
        PtyPair pty;
        Ser2NetGateway gateway(pty.path(), mode);
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        serial::TogglePort(port, gateway.url());
        ASSERT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);
        serial::ReadPort(port);
        EXPECT_FALSE(port.lost);

        gateway.kill();
        const auto start = Clock::now();
        ReadUntil(port, 1, milliseconds(2000));
        EXPECT_TRUE(port.lost);
        EXPECT_LT(SecondsSince(start), 0.5);
        // A frame written now goes nowhere and says so too.
        const auto frame = Bytes("7E 01 00 05");
        port.lost = false;
        serial::WritePort(port, 4, frame.data());
        EXPECT_TRUE(port.lost);
        serial::TogglePort(port, "");
        EXPECT_EQ(port.closed, 1);
    }
}

// A Telnet server that agrees to the COM-PORT-OPTION and then answers the
// line settings with 9600 baud: a gateway whose line cannot take them.
void ServeStubbornly(int fd, const std::atomic<bool>& stopping) {
    const auto agree = Bytes("FF FD 2C FF FD 00 FF FB 00");
    ::send(fd, agree.data(), agree.size(), MSG_NOSIGNAL);
    // Waits for the five commands (each ends in IAC SE), then answers.
    std::size_t ends = 0;
    std::uint8_t last = 0;
    std::uint8_t b = 0;
    pollfd q{fd, POLLIN, 0};
    while (!stopping && ends < 5) {
        if (::poll(&q, 1, 50) <= 0)
            continue;
        if (::recv(fd, &b, 1, 0) != 1)
            break;
        if (last == 0xFF && b == 0xF0)
            ++ends;
        last = b;
    }
    const auto answers = Bytes("FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 "
                               "FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0 FF FA 2C 69 01 FF F0");
    ::send(fd, answers.data(), answers.size(), MSG_NOSIGNAL);
    while (!stopping && ::poll(&q, 1, 50) >= 0)
        if ((q.revents & POLLIN) != 0 && ::recv(fd, &b, 1, 0) <= 0)
            break;
}

TEST_F(NetPortTest, AFailedOpenNamesItsCauseWithinItsBound) {
    SilentListener silent;
    GatewayLoop stubborn(ServeStubbornly);
    ASSERT_NE(stubborn.port(), 0);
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
        serial::TogglePort(port, c.name);
        const double took = SecondsSince(start);
        EXPECT_EQ(port.closed, 1);
        EXPECT_EQ(port.status, serial::PortOpenFailed);
        const std::string says = serial::DescribeOpenError(port.lastError, port.lastPath);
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
    serial::TogglePort(port, "tcp://192.0.2.1:4001");
    const double took = SecondsSince(start);
    EXPECT_EQ(port.closed, 1);
    const std::string says = serial::DescribeOpenError(port.lastError, port.lastPath);
    EXPECT_TRUE(says.find("timed out: no answer from 192.0.2.1 within 2 s") != std::string::npos ||
                says.find("No route to 192.0.2.1") != std::string::npos ||
                says.find("tcp://192.0.2.1:4001 was refused") != std::string::npos)
        << says;
    EXPECT_LE(took, 2.3);
}

TEST_F(NetPortTest, ARawGatewayThatNeverAnswersOpensAndStaysQuiet) {
    SilentListener silent;
    serial::TogglePort(port, Url("tcp", silent.port()));
    ASSERT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);
    const auto frame = Bytes("7E 01 00 05");
    serial::WritePort(port, 4, frame.data());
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

    serial::TogglePort(port, "tcp://[::1]:" + std::to_string(v6port));
    ASSERT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const auto frame = Bytes("7E 02 00 09 05");
    serial::WritePort(port, static_cast<std::uint32_t>(frame.size()), frame.data());
    std::uint8_t got[5] = {};
    EXPECT_EQ(::recv(peer, got, sizeof got, MSG_WAITALL), 5);
    EXPECT_EQ(Hex(got), "7E 02 00 09 05");
    ::close(peer);
    EXPECT_TRUE(ReadUntil(port, 1, milliseconds(500)).empty());
    EXPECT_TRUE(port.lost); // the other side closed
    serial::TogglePort(port, "");
    ::close(listener);

    // A host name goes through the name lookup.
    SilentListener v4;
    serial::TogglePort(port, "tcp://localhost:" + std::to_string(v4.port()));
    EXPECT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);
}

TEST_F(NetPortTest, AGatewayThatClosesTheConnectionDuringTheOpenIsAFailedOpen) {
    // ser2net closes a connection at once, with a line of its own, when its
    // device is missing or another client holds the line.
    const std::string missing = "/dev/dalmora-no-such-adapter";
    Ser2NetGateway missingRaw(missing, Ser2NetGateway::Mode::Raw, "38400n81");
    Ser2NetGateway missingTelnet(missing, Ser2NetGateway::Mode::Rfc2217, "38400n81");
    PtyPair line;
    Ser2NetGateway taken(line.path(), Ser2NetGateway::Mode::Raw, "38400n81", false);
    for (const Ser2NetGateway* g : {&missingRaw, &missingTelnet, &taken})
        ASSERT_TRUE(g->ok()) << g->log();
    serial::SerialPortRecord first;
    serial::TogglePort(first, taken.url());
    ASSERT_EQ(first.closed, 0) << serial::DescribeOpenError(first.lastError, first.lastPath);
    // Gateways of no known make: one that says nothing, one that greets as a
    // Telnet gateway and then turns the client away.
    RogueGateway mute({"close"});
    RogueGateway telnet({"close", "--rfc2217", "--text", "Port's device already in use\r\n"});
    RogueGateway noisy({"close", "--text", std::string("\x01\x7E\xFF\x00 \r\n", 6)});
    ASSERT_NE(mute.port(), 0);

    struct Case {
        std::string name;
        std::string says;
    };
    const std::vector<Case> cases{
        {missingRaw.url(), "The gateway at " + missingRaw.url() +
                               " closed the connection during the open; it said: \"Device open "
                               "failure: Value or file not found\"."},
        {missingTelnet.url(), "it said: \"Device open failure: Value or file not found\"."},
        {taken.url(), "closed the connection during the open; it said: \"Port already in use\"."},
        {mute.url(), "The gateway at " + mute.url() +
                         " closed the connection during the open (its device may be missing or "
                         "in use by another client)."},
        {telnet.url("rfc2217"), "it said: \"Port's device already in use\"."},
        // Bytes that are no text are not shown as its words.
        {noisy.url(), "closed the connection during the open (its device may be missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        serial::TogglePort(port, c.name);
        const double took = SecondsSince(start);
        EXPECT_EQ(port.closed, 1);
        EXPECT_EQ(port.status, serial::PortOpenFailed);
        const std::string says = serial::DescribeOpenError(port.lastError, port.lastPath);
        EXPECT_NE(says.find(c.says), std::string::npos) << says;
        EXPECT_LT(took, 1.0);
        // The gateway's words belong to that open only.
        EXPECT_EQ(serial::DescribeOpenError({serial::PortError::ConnectionRefused, ECONNREFUSED},
                                            port.lastPath)
                      .find("said"),
                  std::string::npos);
        if (port.closed == 0)
            serial::TogglePort(port, "");
    }
    // The first client still has the line.
    const auto frame = Bytes("7E 01 00 05");
    serial::WritePort(first, 4, frame.data());
    EXPECT_EQ(Hex(line.Receive(4, milliseconds(2000))), "7E 01 00 05");
    serial::TogglePort(first, "");
}

TEST_F(NetPortTest, WhatArrivedBeforeTheGatewayWentAwayIsStillRead) {
    for (const auto mode : {Ser2NetGateway::Mode::Raw, Ser2NetGateway::Mode::Rfc2217}) {
        PtyPair pty;
        Ser2NetGateway gateway(pty.path(), mode, "38400n81");
        SCOPED_TRACE(gateway.url());
        ASSERT_TRUE(gateway.ok()) << gateway.log();
        serial::TogglePort(port, gateway.url());
        ASSERT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);
        // An answer is on its way to us, unread, when the gateway dies; the
        // frames written after that fail.
        ASSERT_TRUE(pty.Send(Bytes("7E 01 00 05")));
        std::this_thread::sleep_for(milliseconds(200));
        gateway.kill();
        const auto frame = Bytes("7E 03 00 04 7E 02");
        for (int i = 0; i < 20 && !port.lost; ++i) {
            serial::WritePort(port, static_cast<std::uint32_t>(frame.size()), frame.data());
            std::this_thread::sleep_for(milliseconds(20));
        }
        ASSERT_TRUE(port.lost);
        // The next poll, as the receiver's tick runs it, still delivers it.
        serial::ReadPort(port);
        EXPECT_EQ(Hex(std::span(port.rxBuffer).first(port.rxCount)), "7E 01 00 05");
        serial::TogglePort(port, "");
    }
}

TEST_F(NetPortTest, AFloodOfTelnetCommandsHoldsNoOpenAndNoReadForLong) {
    // Each gateway floods for four seconds, then stays quiet: a port that
    // cannot get away from the flood shows in the times. The flood comes
    // during the open, or once the port is open and read.
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases{
        {{"flood", "--rfc2217", "--seconds", "4"}, "rfc2217"},
        {{"flood", "--rfc2217", "--kind", "do", "--deaf", "--seconds", "4"}, "rfc2217"},
        {{"flood", "--rfc2217", "--wait", "0.4", "--seconds", "4"}, "rfc2217"},
        {{"flood", "--rfc2217", "--kind", "do", "--deaf", "--wait", "0.4", "--seconds", "4"},
         "rfc2217"},
        {{"flood", "--seconds", "4"}, "tcp"},
    };
    for (const auto& [args, scheme] : cases) {
        RogueGateway gateway(args);
        ASSERT_NE(gateway.port(), 0);
        std::string what;
        for (const std::string& a : args)
            what += a + " ";
        SCOPED_TRACE(what + gateway.url(scheme));
        const auto start = Clock::now();
        serial::TogglePort(port, gateway.url(scheme));
        const double openTook = SecondsSince(start);
        ASSERT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);
        // Its answers time-bounded: the settle of the open, no more.
        EXPECT_LT(openTook, 1.0 * BuildSlowdown);

        double longestRead = 0;
        int reads = 0;
        const auto end = Clock::now() + milliseconds(1000);
        while (Clock::now() < end) {
            const auto before = Clock::now();
            serial::ReadPort(port);
            longestRead = std::max(longestRead, SecondsSince(before));
            ++reads;
            std::this_thread::sleep_for(milliseconds(10));
        }
        ::testing::Test::RecordProperty(what + "open-ms", static_cast<int>(openTook * 1000));
        ::testing::Test::RecordProperty(what + "longest-read-us",
                                        static_cast<int>(longestRead * 1e6));
        EXPECT_LT(longestRead, 0.1);
        EXPECT_GE(reads, 50);
        EXPECT_FALSE(port.lost);
        // The answers to a gateway that does not read them pile up nowhere:
        // what the connection still holds unsent stays a few KiB, so that
        // the next frame is taken at once, whole.
        ASSERT_TRUE(port.channel);
        int unsent = -1;
        ASSERT_EQ(::ioctl(port.channel->WaitHandle(), SIOCOUTQNSD, &unsent), 0);
        ::testing::Test::RecordProperty(what + "unsent-bytes", unsent);
        EXPECT_LT(unsent, 16384);
        const auto frame = Bytes("7E 02 00 09 05");
        const auto before = Clock::now();
        const serial::IoResult written = port.channel->Write(frame.data(), frame.size());
        const double writeTook = SecondsSince(before);
        EXPECT_FALSE(written.failed());
        EXPECT_EQ(written.count, frame.size());
        EXPECT_LT(writeTook, 0.1 * BuildSlowdown);
        serial::TogglePort(port, "");
    }
}

// ------------------------------------------- a name with several addresses

// Runs `body` in a child process with a network of its own (only the
// loopback interface, up) and `hosts` as its /etc/hosts; what it returns, or
// "skip: WHY" where the system gives no such namespaces.
std::string InPrivateNetwork(const std::string& hosts, const std::function<std::string()>& body) {
    char file[] = "/tmp/dalmora-hosts-XXXXXX";
    const int fd = ::mkstemp(file);
    if (fd < 0 || ::write(fd, hosts.data(), hosts.size()) != static_cast<ssize_t>(hosts.size()))
        return "skip: no scratch file";
    ::close(fd);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return "skip: no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const auto reply = [&](const std::string& text) {
            const ssize_t ignored = ::write(pipe[1], text.data(), text.size());
            (void)ignored;
            ::_exit(0);
        };
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
            // Without the rights of the superuser: as root of a user namespace.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
                reply("skip: no private network namespace (" + std::string(strerror(errno)) + ")");
            const auto put = [](const char* path, const std::string& text) {
                FILE* f = std::fopen(path, "w");
                if (f != nullptr) {
                    std::fputs(text.c_str(), f);
                    std::fclose(f);
                }
            };
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(file, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            reply("skip: /etc/hosts cannot be replaced (" + std::string(strerror(errno)) + ")");
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
        if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0)
            reply("skip: no loopback interface");
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
        if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0)
            reply("skip: the loopback interface cannot be brought up");
        ::close(s);
        reply(body());
    }
    ::close(pipe[1]);
    std::string out;
    char buffer[1024];
    ssize_t r = 0;
    while ((r = ::read(pipe[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(r));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::unlink(file);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child process failed";
    return out;
}

// A black hole at address:port: a listener whose queue is full, so that the
// system drops every further attempt to connect without an answer, as a
// dead host does.
int BlackHole(const char* address, int port) {
    const int fd = ListenOn(address, port, 0);
    if (fd < 0)
        return -1;
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(PortOf(fd)));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// The addresses the system gives for `host`, in its order.
std::string AddressesOf(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string out;
    if (::getaddrinfo(host, "1", &hints, &list) != 0)
        return "none";
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text,
                    sizeof text);
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    ::freeaddrinfo(list);
    return out;
}

TEST(NetworkPortAddresses, EveryAddressOfANameIsTriedWithinTheBound) {
    // The system sorts the addresses of a name: 127.0.0.1 (the loopback
    // interface's own) comes before 127.0.0.2, whatever the file's order.
    const std::string hosts = "127.0.0.2 gateway.test refused.test late.test\n"
                              "127.0.0.1 gateway.test refused.test late.test\n";
    const std::string report = InPrivateNetwork(hosts, [] {
        std::ostringstream out;
        out << AddressesOf("gateway.test") << "\n";
        const auto attempt = [&](const std::string& url, int live) {
            serial::SerialPortRecord port;
            const auto start = Clock::now();
            serial::TogglePort(port, url);
            const double took = SecondsSince(start);
            pollfd p{live, POLLIN, 0};
            const bool reached = live >= 0 && ::poll(&p, 1, 0) == 1;
            out << (port.closed == 0 ? "open" : "failed") << " " << took << " "
                << (reached ? "reached" : "-") << " "
                << serial::DescribeOpenError(port.lastError, port.lastPath) << "\n";
            if (port.closed == 0)
                serial::TogglePort(port, "");
        };
        // The first address is dead, the second answers.
        const int dead = BlackHole("127.0.0.1", 0);
        const int live = ListenOn("127.0.0.2", PortOf(dead), 4);
        attempt("tcp://gateway.test:" + std::to_string(PortOf(dead)), live);
        // Both refuse: the refusal of the second is the cause named.
        const int probe = ListenOn("127.0.0.1", 0, 0);
        const int nobody = PortOf(probe);
        ::close(probe);
        attempt("tcp://refused.test:" + std::to_string(nobody), -1);
        // The first refuses, the second never answers.
        const int hole = BlackHole("127.0.0.2", 0);
        const int closedPort = ListenOn("127.0.0.1", PortOf(hole), 0);
        ::close(closedPort);
        attempt("tcp://late.test:" + std::to_string(PortOf(hole)), -1);
        return out.str();
    });
    if (report.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << report;
    std::istringstream lines(report);
    std::string order;
    std::getline(lines, order);
    ASSERT_EQ(order, "127.0.0.1 127.0.0.2") << report;

    struct Expected {
        const char* outcome;
        double atMost;
        const char* reached;
        std::string says;
    };
    const std::vector<Expected> expected{
        {"open", 1.0, "reached", ""},
        {"failed", 1.0, "-", "was refused: nothing listens on port"},
        {"failed", 2.3, "-", "timed out: no answer from late.test within 2 s"},
    };
    for (const Expected& e : expected) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << report;
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string outcome;
        double took = 0;
        std::string reached;
        fields >> outcome >> took >> reached;
        EXPECT_EQ(outcome, e.outcome);
        EXPECT_LE(took, e.atMost);
        EXPECT_EQ(reached, e.reached);
        EXPECT_NE(line.find(e.says), std::string::npos);
    }
    // A failure names the address whose failure it was, the last one tried.
    EXPECT_NE(report.find("(127.0.0.2, the last of the 2 addresses of refused.test)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("(127.0.0.2, the last of the 2 addresses of late.test)"),
              std::string::npos)
        << report;
}

TEST_F(NetPortTest, ALocalDeviceStillOpensThroughTheSameRecord) {
    PtyPair pty;
    serial::TogglePort(port, pty.path());
    ASSERT_EQ(port.closed, 0) << serial::DescribeOpenError(port.lastError, port.lastPath);
    const auto frame = Bytes("7E 01 00 FF");
    serial::WritePort(port, 4, frame.data());
    EXPECT_EQ(Hex(pty.Receive(4)), "7E 01 00 FF");
}

} // namespace
} // namespace dalmora::test
