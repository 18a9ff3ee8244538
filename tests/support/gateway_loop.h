// The loop of a gateway that a test plays itself: a listener on a loopback
// address, and the connections it accepts served one after the other, in the
// test's process (GatewayLoop) or in a program of its own
// (dalmora-rogue-gateway).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace dalmora::test {

// A socket that listens on `address`:`port` (IPv4; port 0: any free one),
// with `backlog`; -1 when it cannot be made.
int ListenOn(const char* address, int port, int backlog);
// The port a socket is bound to.
int PortOf(int fd);

// Accepts connections on `listener` and hands each to `serve`, one after the
// other, closing it when `serve` returns; until `stop` holds (asked at least
// every 50 ms) or the listener fails.
void ServeConnections(int listener, const std::function<void(int fd)>& serve,
                      const std::function<bool()>& stop);

// A gateway on 127.0.0.1 served by a thread of the test: `serve` gets each
// connection and `stopping`, which turns true when the gateway is destroyed
// (a serve that waits for its client should ask it).
class GatewayLoop {
public:
    using Serve = std::function<void(int fd, const std::atomic<bool>& stopping)>;
    explicit GatewayLoop(Serve serve);
    ~GatewayLoop();
    GatewayLoop(const GatewayLoop&) = delete;
    GatewayLoop& operator=(const GatewayLoop&) = delete;

    // 0 when it could not listen.
    int port() const { return port_; }
    // "SCHEME://127.0.0.1:PORT".
    std::string url(const char* scheme = "tcp") const;

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace dalmora::test
