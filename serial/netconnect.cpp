// The name lookup and the TCP connection to a gateway.
#include "serial/netconnect.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dalmora::serial {

namespace {

using Clock = NetClock;

struct Addresses {
    addrinfo* list = nullptr;
    ~Addresses() {
        if (list != nullptr)
            ::freeaddrinfo(list);
    }
};

// The lookup runs on a thread of its own, since getaddrinfo() cannot be given
// a deadline; one that takes too long is left to finish by itself and its
// answer thrown away.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int result = 0;
    int error = 0;
    addrinfo* list = nullptr;
};

// The failure of a lookup that gave no address (EAI_NONAME, EAI_NODATA and
// the rest: no such host).
PortFailure LookupFailure(int result, int error) {
    switch (result) {
    case EAI_AGAIN:
        return {PortError::LookupTimeout};
    case EAI_MEMORY:
        return {PortError::Other, ENOMEM};
    case EAI_SYSTEM:
        return {PortError::Other, error != 0 ? error : EIO};
    default:
        return {PortError::HostNotFound};
    }
}

// The addresses of host:port, the lookup bounded by `deadline`; false with
// the failure set.
bool Resolve(const NetworkPortName& name, Clock::time_point deadline, Addresses& out,
             PortFailure& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;

    // An address needs no name server: answered at once.
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    if (::getaddrinfo(name.host.c_str(), name.port.c_str(), &numeric, &out.list) == 0)
        return true;
    out.list = nullptr;

    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host = name.host, port = name.port, hints] {
            addrinfo* list = nullptr;
            const int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
            const int error = errno;
            const std::lock_guard lock(lookup->mutex);
            if (lookup->abandoned) {
                if (result == 0)
                    ::freeaddrinfo(list);
            } else {
                lookup->result = result;
                lookup->list = result == 0 ? list : nullptr;
                lookup->error = error;
            }
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        failure = {PortError::LookupTimeout};
        return false;
    }

    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        lookup->abandoned = true;
        failure = {PortError::LookupTimeout};
        return false;
    }
    if (lookup->result != 0) {
        failure = LookupFailure(lookup->result, lookup->error);
        return false;
    }
    out.list = lookup->list;
    lookup->list = nullptr;
    return true;
}

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    return text;
}

// A name with several addresses: the next is tried when the one before has
// failed, or has not answered within this time while it goes on trying (the
// connection attempt delay of RFC 8305).
constexpr std::chrono::milliseconds AttemptDelay{250};

// The addresses in the order they are tried: the system's order (RFC 6724),
// the two families taking turns, starting with the family of the first.
std::vector<const addrinfo*> TryingOrder(const addrinfo* list) {
    std::vector<const addrinfo*> first;
    std::vector<const addrinfo*> other;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
        (a->ai_family == list->ai_family ? first : other).push_back(a);
    std::vector<const addrinfo*> order;
    for (std::size_t i = 0; i < first.size() || i < other.size(); ++i) {
        if (i < first.size())
            order.push_back(first[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}

// The error of a connection attempt that has ended (0: connected).
int AttemptError(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        error = errno;
    return error;
}

// The failure of a connection attempt, by its system error.
PortFailure ConnectFailure(int error) {
    switch (error) {
    case ECONNREFUSED:
        return {PortError::ConnectionRefused, error};
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return {PortError::Unreachable, error};
    case ETIMEDOUT:
        return {PortError::ConnectTimeout, error};
    default:
        return {PortError::Other, error};
    }
}

// A connected, non-blocking socket to one of the addresses, all of them tried
// until `deadline`, the next one starting while those before still try; -1
// with `failure` naming the last failure and the address it was of.
int Connect(const addrinfo* list, Clock::time_point deadline, PortFailure& failure) {
    struct Attempt {
        int fd;
        const addrinfo* address;
    };
    const std::vector<const addrinfo*> order = TryingOrder(list);
    std::vector<Attempt> running;
    std::size_t next = 0;
    auto nextStart = Clock::now();
    int lastError = ETIMEDOUT;
    const addrinfo* lastAddress = nullptr;
    const auto failed = [&](const addrinfo* a, int error) {
        lastError = error;
        lastAddress = a;
        nextStart = Clock::now(); // the next address at once
    };
    const auto won = [&](int fd) {
        for (const Attempt& other : running)
            if (other.fd != fd)
                ::close(other.fd);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    };

    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        if (next < order.size() && (running.empty() || now >= nextStart)) {
            const addrinfo* a = order[next++];
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    a->ai_protocol);
            if (fd < 0) {
                failed(a, errno);
                continue;
            }
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
                return won(fd);
            if (errno != EINPROGRESS && errno != EINTR) {
                failed(a, errno);
                ::close(fd);
                continue;
            }
            running.push_back({fd, a});
            nextStart = Clock::now() + AttemptDelay;
            continue;
        }
        if (running.empty())
            break; // every address has failed

        std::vector<pollfd> polls;
        for (const Attempt& attempt : running)
            polls.push_back({attempt.fd, POLLOUT, 0});
        const auto until = next < order.size() ? std::min(deadline, nextStart) : deadline;
        if (::poll(polls.data(), polls.size(), MillisecondsUntil(until)) <= 0)
            continue;
        std::vector<Attempt> still;
        for (std::size_t i = 0; i < running.size(); ++i) {
            if (polls[i].revents == 0) {
                still.push_back(running[i]);
                continue;
            }
            const int error = AttemptError(running[i].fd);
            if (error == 0)
                return won(running[i].fd);
            failed(running[i].address, error);
            ::close(running[i].fd);
        }
        running = std::move(still);
    }
    // Out of time: what still tries has timed out; the failure named is that
    // of the address started last.
    if (!running.empty()) {
        failed(running.back().address, ETIMEDOUT);
        for (const Attempt& attempt : running)
            ::close(attempt.fd);
    }
    failure = ConnectFailure(lastError);
    failure.tried = next;
    failure.addresses = order.size();
    if (lastAddress != nullptr)
        failure.address = AddressText(lastAddress->ai_addr);
    return -1;
}

} // namespace

int MillisecondsUntil(NetClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

bool SendAll(int fd, const std::uint8_t* bytes, std::size_t count, NetClock::time_point deadline,
             std::size_t* sent) {
    std::size_t done = 0;
    bool ok = true;
    while (done < count) {
        const ssize_t w = ::send(fd, bytes + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            errno = EIO;
            ok = false;
            break;
        }
        const int left = MillisecondsUntil(deadline);
        if (left <= 0) {
            errno = ETIMEDOUT;
            ok = false;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR) {
            ok = false;
            break;
        }
    }
    if (sent != nullptr)
        *sent = done;
    return ok;
}

Connection ConnectTo(const NetworkPortName& name) {
    Connection out;
    const auto deadline = Clock::now() + ConnectBound;
    Addresses addresses;
    if (!Resolve(name, deadline, addresses, out.failure))
        return out;
    out.fd = Connect(addresses.list, deadline, out.failure);
    if (out.fd >= 0)
        out.failure = {};
    return out;
}

} // namespace dalmora::serial
