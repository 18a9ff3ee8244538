// Serial-over-IP gateways for tests: a real ser2net (version 4) bridging a
// device (the simulator's or a test's pseudo-terminal) to a free TCP port on
// 127.0.0.1, and the stand-ins for a gateway that cannot be reached or that
// never answers.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dalmora::test {

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int FreeTcpPort();

// ser2net in the foreground, started for the test and stopped at the end.
class Ser2NetGateway {
public:
    // Raw: plain TCP. Rfc2217: Telnet with the COM-PORT-OPTION. Telnet:
    // Telnet without it, a gateway that refuses to take line settings.
    enum class Mode { Raw, Rfc2217, Telnet };
    // Bridges `device`; its line starts with `line` (ser2net's notation,
    // "9600e72": 9600 baud, even parity, 7 data bits, 2 stop bits), which an
    // RFC 2217 client then changes. Waits until ser2net listens; ok() says
    // whether it did.
    // With `kickOldUser`, a second client takes the line from the first;
    // without, ser2net turns it away ("Port already in use").
    Ser2NetGateway(std::string device, Mode mode, std::string line = "9600e72",
                   bool kickOldUser = true);
    ~Ser2NetGateway();
    Ser2NetGateway(const Ser2NetGateway&) = delete;
    Ser2NetGateway& operator=(const Ser2NetGateway&) = delete;

    bool ok() const { return listening_; }
    int port() const { return port_; }
    // "tcp://127.0.0.1:PORT", or "rfc2217://127.0.0.1:PORT" for both Telnet
    // modes.
    std::string url() const;
    // What ser2net printed (its log), for failure messages.
    std::string log() const;
    // Ends ser2net at once (SIGKILL), as a gateway that loses power; its
    // connections are closed by the system.
    void kill();

    static constexpr const char* Binary = "/usr/sbin/ser2net";

private:
    bool waitUntilListening(std::chrono::milliseconds timeout);
    void stop();

    std::string folder_;
    Mode mode_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool listening_ = false;
};

// A TCP port on 127.0.0.1 that accepts connections (the system completes
// them) and never sends a byte: a gateway that hangs.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// dalmora-rogue-gateway (tests/support/rogue_gateway_main.cpp) as a child
// process: a gateway that closes every connection at once, with a text, or
// floods Telnet commands without data. Stopped at the end.
class RogueGateway {
public:
    // The program's arguments, e.g. {"close", "--text", "Port already in
    // use\r\n"} or {"flood", "--rfc2217"}. Waits until it listens; port() is
    // 0 when it did not start.
    explicit RogueGateway(std::vector<std::string> args);
    ~RogueGateway();
    RogueGateway(const RogueGateway&) = delete;
    RogueGateway& operator=(const RogueGateway&) = delete;

    int port() const { return port_; }
    // "tcp://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT".
    std::string url(const char* scheme = "tcp") const;

    static constexpr const char* Binary = DALMORA_ROGUE_GATEWAY_PATH;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace dalmora::test
