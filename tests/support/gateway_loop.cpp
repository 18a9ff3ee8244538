/*
 * Socket helpers for the in-process GatewayLoop and the standalone rogue gateway. ListenOn makes a
 * loopback listener and PortOf reports the port the system chose. ServeConnections polls in 50 ms
 * steps, checking its stop condition between waits, and serves each connection to completion
 * before accepting the next. GatewayLoop runs this on its own thread; its destructor raises
 * stopping_ before joining.
 */
#include "tests/support/gateway_loop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dalmora::test {

int ListenOn(const char* address, int port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

void ServeConnections(int listener, const std::function<void(int fd)>& serve,
                      const std::function<bool()>& stop) {
    pollfd p{listener, POLLIN, 0};
    while (!stop()) {
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // ECONNABORTED is a client that left before accept; like EINTR and EAGAIN, it goes
            // back to polling.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            return;
        }
        serve(fd);
        ::close(fd);
    }
}

GatewayLoop::GatewayLoop(Serve serve) : listener_(ListenOn("127.0.0.1", 0, 8)) {
    if (listener_ < 0)
        return;
    port_ = PortOf(listener_);
    thread_ = std::thread([this, serve = std::move(serve)] {
        ServeConnections(
            listener_, [&](int fd) { serve(fd, stopping_); }, [this] { return stopping_.load(); });
    });
}

GatewayLoop::~GatewayLoop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

std::string GatewayLoop::url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

} // namespace dalmora::test
