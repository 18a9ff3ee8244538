// The serial device over a TCP connection to a serial-over-IP gateway: raw,
// or Telnet with the COM-PORT-OPTION (RFC 2217). Non-blocking throughout; the
// waits of the open are bounded by ConnectBound and AnswerBound, a write by
// about one second, as on a terminal.
#include "serial/netport.h"

#include "serial/telnetcodec.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace dalmora {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TcpScheme = "tcp://";
constexpr std::string_view Rfc2217Scheme = "rfc2217://";

// How long one Write may wait for a stalled connection before it gives up.
constexpr std::chrono::milliseconds WriteDeadline{1000};
// What one poll takes into the receive queue at most: well beyond the 4096
// bytes at which the channel discards the queue, and no more.
constexpr std::size_t PumpLimit = 16384;
// What one poll takes from the connection at most, in bytes and in time,
// whatever they carry: Telnet commands without data fill no queue, and a
// gateway that sends nothing else must not keep a poll reading.
constexpr std::size_t PumpBytes = 16384;
constexpr std::chrono::milliseconds PumpTime{5};
// Telnet answers waiting to go out at most: a gateway that asks for more than
// it reads gets no more answers, and a poll never waits to send them.
constexpr std::size_t PendingLimit = 4096;
// What is kept of the bytes that come during the open, for the words of a
// gateway that then closes the connection.
constexpr std::size_t HeardLimit = 240;
// After the open's purge a gateway may still deliver what the line held before:
// it opens its serial device when the connection comes, in its own time, and
// passes on what was waiting there. Until the connection has been quiet this
// long (and at most SettleBound in all) what arrives is the line's old traffic.
constexpr std::chrono::milliseconds SettleQuiet{150};
constexpr std::chrono::milliseconds SettleBound{500};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// "2" for two seconds, "1.5" for one and a half.
std::string Seconds(std::chrono::milliseconds time) {
    const auto ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0)
        text += "." + std::to_string((ms % 1000) / 100);
    return text;
}

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// ------------------------------------------------------------ name lookup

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
    addrinfo* list = nullptr;
};

int LookupError(int result) {
    switch (result) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return ENOENT;
    case EAI_AGAIN:
        return EAGAIN;
    case EAI_MEMORY:
        return ENOMEM;
    case EAI_SYSTEM:
        return errno != 0 ? errno : EIO;
    default:
        return ENOENT;
    }
}

// The addresses of host:port, the lookup bounded by `deadline`; false with
// errno set (ENOENT: no such name, EAGAIN: no answer in time).
bool Resolve(const NetworkPortName& name, Clock::time_point deadline, Addresses& out) {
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
                if (result == EAI_SYSTEM)
                    errno = error;
            }
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        errno = EAGAIN;
        return false;
    }

    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        lookup->abandoned = true;
        errno = EAGAIN;
        return false;
    }
    if (lookup->result != 0) {
        errno = LookupError(lookup->result);
        return false;
    }
    out.list = lookup->list;
    lookup->list = nullptr;
    return true;
}

// ---------------------------------------------------- why an open failed

// What a failed open learnt beyond its error number: the words a gateway
// sent before it closed the connection, and which of a name's addresses
// failed last. Kept for the last failed open of each gateway URL, for
// DescribeNetworkOpenError().
struct OpenFailure {
    int error = 0;
    std::string words;   // the gateway's own text, one line
    std::string address; // the address whose failure is the cause
    std::size_t tried = 0;
    std::size_t addresses = 0;
};

std::mutex failuresMutex;
std::map<std::string, OpenFailure>& Failures() {
    static std::map<std::string, OpenFailure> failures;
    return failures;
}

void NoteFailure(const std::string& name, OpenFailure failure) {
    const std::lock_guard lock(failuresMutex);
    auto& failures = Failures();
    // A handful of gateways at most; the table never grows without end.
    if (failures.size() >= 64 && failures.count(name) == 0)
        failures.clear();
    failures[name] = std::move(failure);
}

void ForgetFailure(const std::string& name) {
    const std::lock_guard lock(failuresMutex);
    Failures().erase(name);
}

std::optional<OpenFailure> FailureOf(const std::string& name, int error) {
    const std::lock_guard lock(failuresMutex);
    const auto it = Failures().find(name);
    if (it == Failures().end() || it->second.error != error)
        return std::nullopt;
    return it->second;
}

// What a gateway sent before it closed the connection, as one line of its
// words; empty when it is no text (the line's old traffic, or nothing).
std::string WordsOf(std::string_view heard) {
    std::string words;
    bool space = false;
    for (const char ch : heard) {
        const auto u = static_cast<unsigned char>(ch);
        if (u == '\r' || u == '\n' || u == '\t' || u == ' ') {
            space = !words.empty();
            continue;
        }
        if (u < 0x20 || u >= 0x7F)
            return {};
        if (space)
            words += ' ';
        space = false;
        words += ch;
    }
    return words;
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

// ---------------------------------------------------------------- connect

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

// A connected, non-blocking socket to one of the addresses, all of them tried
// until `deadline`, the next one starting while those before still try; -1
// with errno set to the last failure, which `failure` names.
int Connect(const addrinfo* list, Clock::time_point deadline, OpenFailure& failure) {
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
    failure.tried = next;
    failure.addresses = order.size();
    if (lastAddress != nullptr)
        failure.address = AddressText(lastAddress->ai_addr);
    errno = lastError;
    return -1;
}

// Sends all of `bytes` by `deadline`; false with errno set (EIO when the
// connection is gone).
bool SendAll(int fd, const std::uint8_t* bytes, std::size_t count, Clock::time_point deadline,
             std::size_t* sent = nullptr) {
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

// ------------------------------------------------------------- the device

struct Connection {
    int fd = -1;
    bool rfc2217 = false;
    std::string name; // the URL it was opened by
    TelnetCodec codec;
    // Received data not yet read: data[head..].
    std::vector<std::uint8_t> data;
    std::size_t head = 0;
    // Telnet answers and commands not yet sent: they go out before the next
    // data, and never make a read wait.
    std::vector<std::uint8_t> pending;
    bool closed = false; // the gateway ended the connection: nothing more comes
    bool broken = false; // a send failed for good: nothing more goes
    // From the open to the first poll: what comes is the line's old traffic
    // or, when the gateway closes the connection, its words of refusal.
    bool settling = true;
    bool settled = false; // the open's purge and settle are done
    std::string heard;    // the end of what came while settling
    Clock::time_point answerDeadline;
    termios line{};

    std::size_t waiting() const { return data.size() - head; }
    void dropData() {
        data.clear();
        head = 0;
    }
};

// The value of a COM-PORT-OPTION reply as a number (big-endian).
std::uint32_t ValueOf(const std::vector<std::uint8_t>& value) {
    std::uint32_t n = 0;
    for (const std::uint8_t b : value)
        n = (n << 8) | b;
    return n;
}

std::uint32_t BaudOf(speed_t speed) {
    struct Pair {
        speed_t code;
        std::uint32_t baud;
    };
    static constexpr Pair table[] = {
        {B1200, 1200},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
        {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    };
    for (const Pair& p : table)
        if (p.code == speed)
            return p.baud;
    return 38400;
}

class NetworkDevice final : public SerialDevice {
public:
    bool Owns(int fd) {
        const std::lock_guard lock(mutex_);
        return connections_.count(fd) != 0;
    }

    int Open(const std::string& path) override {
        const auto name = ParseNetworkPortName(path);
        if (!name) {
            errno = EDESTADDRREQ;
            return -1;
        }
        ForgetFailure(path);
        const auto start = Clock::now();
        Addresses addresses;
        if (!Resolve(*name, start + ConnectBound, addresses))
            return -1;
        OpenFailure failure;
        const int fd = Connect(addresses.list, start + ConnectBound, failure);
        if (fd < 0) {
            failure.error = errno;
            NoteFailure(path, failure);
            errno = failure.error;
            return -1;
        }

        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->rfc2217 = name->rfc2217;
        c->name = path;
        c->answerDeadline = Clock::now() + AnswerBound;
        ::cfmakeraw(&c->line);
        ::cfsetispeed(&c->line, B38400);
        ::cfsetospeed(&c->line, B38400);
        if (c->rfc2217) {
            const std::vector<std::uint8_t> offer = c->codec.Offer();
            if (!Send(*c, offer.data(), offer.size(), c->answerDeadline)) {
                Refused(*c, errno);
                ::close(fd);
                return -1;
            }
            const bool answered =
                Await(*c, [&] { return c->codec.comPortAccepted() || c->codec.comPortRefused(); });
            if (!c->codec.comPortAccepted()) {
                Refused(*c, c->codec.comPortRefused() ? EPROTONOSUPPORT
                            : c->closed               ? ECONNRESET
                            : answered                ? EPROTONOSUPPORT
                                                      : ETIME);
                ::close(fd);
                return -1;
            }
        }
        const std::lock_guard lock(mutex_);
        connections_[fd] = std::move(c);
        return fd;
    }

    bool GetCommState(int fd, termios& tio) override {
        Connection* c = Find(fd);
        if (c == nullptr) {
            errno = EBADF;
            return false;
        }
        tio = c->line;
        return true;
    }

    bool SetCommState(int fd, const termios& tio) override {
        Connection* c = Find(fd);
        if (c == nullptr) {
            errno = EBADF;
            return false;
        }
        c->line = tio;
        // A raw connection: the gateway's own settings apply. The open's
        // settle comes here, where a gateway that turns the client away still
        // makes the open fail.
        if (!c->rfc2217)
            return c->settled || OpenSettle(*c);

        std::uint8_t dataSize = 8;
        switch (tio.c_cflag & CSIZE) {
        case CS5:
            dataSize = 5;
            break;
        case CS6:
            dataSize = 6;
            break;
        case CS7:
            dataSize = 7;
            break;
        default:
            break;
        }
        std::uint8_t parity = telnet::ParityNone;
        if ((tio.c_cflag & PARENB) != 0) {
            const bool odd = (tio.c_cflag & PARODD) != 0;
            if ((tio.c_cflag & CMSPAR) != 0)
                parity = odd ? telnet::ParityMark : telnet::ParitySpace;
            else
                parity = odd ? telnet::ParityOdd : telnet::ParityEven;
        }
        const std::uint8_t stop = (tio.c_cflag & CSTOPB) != 0 ? telnet::StopTwo : telnet::StopOne;
        const std::uint8_t control = (tio.c_cflag & CRTSCTS) != 0 ? telnet::ControlHardware
                                     : (tio.c_iflag & IXON) != 0  ? telnet::ControlXonXoff
                                                                  : telnet::ControlNone;
        const std::uint32_t baud = BaudOf(::cfgetospeed(&tio));
        const std::map<std::uint8_t, std::uint32_t> wanted{
            {telnet::SetBaudRate, baud},   {telnet::SetDataSize, dataSize},
            {telnet::SetParity, parity},   {telnet::SetStopSize, stop},
            {telnet::SetControl, control},
        };

        std::vector<std::uint8_t> commands;
        for (const auto& [command, value] : wanted) {
            std::vector<std::uint8_t> bytes;
            if (command == telnet::SetBaudRate)
                bytes = {static_cast<std::uint8_t>(value >> 24),
                         static_cast<std::uint8_t>(value >> 16),
                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
            else
                bytes = {static_cast<std::uint8_t>(value)};
            const auto encoded = TelnetCodec::ComPortCommand(command, bytes);
            commands.insert(commands.end(), encoded.begin(), encoded.end());
        }
        c->codec.replies().clear();
        if (!Send(*c, commands.data(), commands.size(), c->answerDeadline))
            return Refused(*c, errno);

        // Each answer read back; a gateway that does not answer one in time
        // is taken to have set it.
        std::map<std::uint8_t, std::uint32_t> answered;
        const auto collect = [&] {
            for (const ComPortReply& r : c->codec.replies()) {
                const auto command = static_cast<std::uint8_t>(r.command - telnet::ServerReply);
                if (wanted.count(command) != 0 && !r.value.empty())
                    answered[command] = ValueOf(r.value);
            }
            c->codec.replies().clear();
            return answered.size() == wanted.size();
        };
        Await(*c, collect);
        if (c->closed && answered.size() < wanted.size())
            return Refused(*c, ECONNRESET);
        for (const auto& [command, value] : answered) {
            if (value != wanted.at(command)) {
                errno = EINVAL;
                return false;
            }
        }
        return c->settled || OpenSettle(*c);
    }

    long WaitingBytes(int fd) override {
        Connection* c = Find(fd);
        if (c == nullptr) {
            errno = EBADF;
            return -1;
        }
        c->settling = false;
        Pump(*c);
        return static_cast<long>(c->waiting());
    }

    bool HungUp(int fd) override {
        Connection* c = Find(fd);
        // A connection whose sending failed is gone too, once what had
        // arrived before is read.
        return c == nullptr || ((c->closed || c->broken) && c->waiting() == 0);
    }

    void PurgeInput(int fd) override {
        Connection* c = Find(fd);
        if (c == nullptr)
            return;
        if (c->settling && !c->settled) {
            OpenSettle(*c);
            return;
        }
        Pump(*c);
        c->dropData();
        if (c->settling || !c->rfc2217)
            return; // the open's purge was done with the line settings
        // The gateway's buffer too; its answer is not waited for, so that a
        // poll never waits on the gateway.
        const auto command = TelnetCodec::ComPortCommand(telnet::PurgeData, {telnet::PurgeReceive});
        if (c->pending.size() < PendingLimit)
            c->pending.insert(c->pending.end(), command.begin(), command.end());
        Flush(*c);
    }

    long Read(int fd, std::uint8_t* buffer, std::size_t count) override {
        Connection* c = Find(fd);
        if (c == nullptr) {
            errno = EBADF;
            return -1;
        }
        c->settling = false;
        if (c->waiting() == 0)
            Pump(*c);
        const std::size_t n = std::min(count, c->waiting());
        if (n == 0) {
            if (c->closed)
                return 0;
            errno = EAGAIN;
            return -1;
        }
        std::memcpy(buffer, c->data.data() + c->head, n);
        c->head += n;
        if (c->head == c->data.size())
            c->dropData();
        return static_cast<long>(n);
    }

    long Write(int fd, const std::uint8_t* bytes, std::size_t count) override {
        Connection* c = Find(fd);
        if (c == nullptr) {
            errno = EBADF;
            return -1;
        }
        c->settling = false;
        if (c->closed || c->broken) {
            errno = EIO;
            return -1;
        }
        std::vector<std::uint8_t> wire;
        if (c->rfc2217)
            TelnetCodec::Escape(bytes, count, wire);
        else
            wire.assign(bytes, bytes + count);
        std::size_t sent = 0;
        // A send that fails for good leaves the reading alone: what the
        // gateway sent before it went away is still read.
        if (!Send(*c, wire.data(), wire.size(), Clock::now() + WriteDeadline, &sent) &&
            errno == EIO)
            return -1;
        if (sent == wire.size())
            return static_cast<long>(count);
        // Stalled: the data bytes whose wire form went out whole.
        std::size_t done = 0;
        std::size_t used = 0;
        for (std::size_t i = 0; i < count; ++i) {
            used += (c->rfc2217 && bytes[i] == telnet::Iac) ? 2 : 1;
            if (used > sent)
                break;
            done = i + 1;
        }
        return static_cast<long>(done);
    }

    void Close(int fd) override {
        std::unique_ptr<Connection> c;
        {
            const std::lock_guard lock(mutex_);
            const auto it = connections_.find(fd);
            if (it == connections_.end())
                return;
            c = std::move(it->second);
            connections_.erase(it);
        }
        ::close(fd);
    }

private:
    Connection* Find(int fd) {
        const std::lock_guard lock(mutex_);
        const auto it = connections_.find(fd);
        return it == connections_.end() ? nullptr : it->second.get();
    }

    // Notes why the open of `c` failed (with the gateway's words when it
    // closed the connection) and returns false with errno set.
    static bool Refused(const Connection& c, int error) {
        OpenFailure failure;
        failure.error = error;
        if (c.closed || c.broken)
            failure.words = WordsOf(c.heard);
        NoteFailure(c.name, failure);
        errno = error;
        return false;
    }

    // Sends what is pending, then `bytes`, by `deadline`; how many of
    // `bytes` went out in `sent`. A failure for good (errno EIO) breaks the
    // connection for sending.
    static bool Send(Connection& c, const std::uint8_t* bytes, std::size_t count,
                     Clock::time_point deadline, std::size_t* sent = nullptr) {
        std::vector<std::uint8_t> wire = std::move(c.pending);
        c.pending.clear();
        const std::size_t before = wire.size();
        wire.insert(wire.end(), bytes, bytes + count);
        std::size_t done = 0;
        const bool ok = SendAll(c.fd, wire.data(), wire.size(), deadline, &done);
        const int error = errno;
        if (done < before)
            c.pending.assign(wire.begin() + static_cast<std::ptrdiff_t>(done),
                             wire.begin() + static_cast<std::ptrdiff_t>(before));
        if (sent != nullptr)
            *sent = done > before ? done - before : 0;
        if (!ok && error == EIO)
            c.broken = true;
        errno = error;
        return ok;
    }

    // Sends what is pending as far as the connection takes it now.
    static void Flush(Connection& c) {
        if (c.pending.empty() || c.broken)
            return;
        const ssize_t w =
            ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0)
            c.pending.erase(c.pending.begin(), c.pending.begin() + w);
        else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            c.broken = true;
    }

    // Takes in what has arrived, without waiting and within PumpBytes and
    // PumpTime whatever it carries: data into the queue, Telnet commands
    // answered (the answers sent as far as the connection takes them).
    static void Pump(Connection& c) {
        std::uint8_t buffer[4096];
        std::size_t taken = 0;
        const auto until = Clock::now() + PumpTime;
        while (!c.closed && c.waiting() < PumpLimit && taken < PumpBytes) {
            const ssize_t r = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (r > 0) {
                const auto n = static_cast<std::size_t>(r);
                taken += n;
                const std::size_t before = c.data.size();
                if (c.rfc2217) {
                    const std::size_t answered = c.pending.size();
                    c.codec.Decode(buffer, n, c.data, c.pending);
                    // A gateway that asks for more than it reads the answers
                    // of gets no more answers.
                    if (c.pending.size() > PendingLimit)
                        c.pending.resize(answered);
                } else {
                    c.data.insert(c.data.end(), buffer, buffer + n);
                }
                if (c.settling) {
                    c.heard.append(reinterpret_cast<const char*>(c.data.data()) + before,
                                   c.data.size() - before);
                    if (c.heard.size() > HeardLimit)
                        c.heard.erase(0, c.heard.size() - HeardLimit);
                }
                if (Clock::now() >= until)
                    break;
                continue;
            }
            if (r == 0) {
                c.closed = true;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.closed = true;
            break;
        }
        Flush(c);
    }

    // The open's purge: on an RFC 2217 gateway its buffer purged and the
    // answer awaited; then what arrives until the line settles is dropped.
    // False (errno ECONNRESET) when the gateway closed the connection
    // meanwhile: it turned the client away.
    static bool OpenSettle(Connection& c) {
        c.settled = true;
        Pump(c);
        c.dropData();
        if (c.rfc2217) {
            const auto command =
                TelnetCodec::ComPortCommand(telnet::PurgeData, {telnet::PurgeReceive});
            c.codec.replies().clear();
            if (!Send(c, command.data(), command.size(), c.answerDeadline) && c.broken)
                return Refused(c, ECONNRESET);
            Await(c, [&] {
                c.dropData();
                for (const ComPortReply& r : c.codec.replies())
                    if (r.command == telnet::PurgeData + telnet::ServerReply)
                        return true;
                return false;
            });
            c.codec.replies().clear();
        }
        Settle(c);
        if (c.closed)
            return Refused(c, ECONNRESET);
        return true;
    }

    // Takes in what arrives until `done` holds, the connection ends or the
    // open's answer time is over; whether `done` held.
    template <typename Done> static bool Await(Connection& c, Done done) {
        for (;;) {
            Pump(c);
            if (done())
                return true;
            if (c.closed)
                return false;
            const int left = MillisecondsUntil(c.answerDeadline);
            if (left <= 0)
                return false;
            pollfd p{c.fd, POLLIN, 0};
            if (::poll(&p, 1, left) < 0 && errno != EINTR)
                return false;
        }
    }

    // Drops what arrives until the connection has been quiet for SettleQuiet,
    // SettleBound at most. Nothing has been sent yet, so nothing that arrives
    // is an answer to this program.
    static void Settle(Connection& c) {
        const auto end = Clock::now() + SettleBound;
        auto quietUntil = Clock::now() + SettleQuiet;
        while (!c.closed) {
            Pump(c);
            if (c.waiting() > 0) {
                c.dropData();
                quietUntil = Clock::now() + SettleQuiet;
            }
            const int left = MillisecondsUntil(std::min(quietUntil, end));
            if (left <= 0)
                return;
            pollfd p{c.fd, POLLIN, 0};
            if (::poll(&p, 1, left) < 0 && errno != EINTR)
                return;
        }
    }

    std::mutex mutex_;
    std::map<int, std::unique_ptr<Connection>> connections_;
};

NetworkDevice& TheNetworkDevice() {
    static NetworkDevice device;
    return device;
}

// Gateway URLs to the network device, everything else to the terminal
// device; the descriptor tells which one opened it.
class SystemDevice final : public SerialDevice {
public:
    int Open(const std::string& path) override {
        return IsNetworkPortName(path) ? net().Open(path) : PosixSerialDevice().Open(path);
    }
    bool GetCommState(int fd, termios& tio) override { return of(fd).GetCommState(fd, tio); }
    bool SetCommState(int fd, const termios& tio) override { return of(fd).SetCommState(fd, tio); }
    long WaitingBytes(int fd) override { return of(fd).WaitingBytes(fd); }
    bool HungUp(int fd) override { return of(fd).HungUp(fd); }
    void PurgeInput(int fd) override { of(fd).PurgeInput(fd); }
    bool MoreArriving(int fd) override { return of(fd).MoreArriving(fd); }
    long Read(int fd, std::uint8_t* buffer, std::size_t count) override {
        return of(fd).Read(fd, buffer, count);
    }
    long Write(int fd, const std::uint8_t* bytes, std::size_t count) override {
        return of(fd).Write(fd, bytes, count);
    }
    void Close(int fd) override { of(fd).Close(fd); }

private:
    static NetworkDevice& net() { return TheNetworkDevice(); }
    static SerialDevice& of(int fd) {
        if (net().Owns(fd))
            return net();
        return PosixSerialDevice();
    }
};

} // namespace

bool IsNetworkPortName(std::string_view name) {
    return StartsWithNoCase(name, TcpScheme) || StartsWithNoCase(name, Rfc2217Scheme);
}

std::optional<NetworkPortName> ParseNetworkPortName(std::string_view name) {
    NetworkPortName out;
    if (StartsWithNoCase(name, TcpScheme)) {
        name.remove_prefix(TcpScheme.size());
    } else if (StartsWithNoCase(name, Rfc2217Scheme)) {
        name.remove_prefix(Rfc2217Scheme.size());
        out.rfc2217 = true;
    } else {
        return std::nullopt;
    }
    // A trailing slash, as URLs are often written, is allowed; a path is not.
    if (!name.empty() && name.back() == '/')
        name.remove_suffix(1);

    std::string_view host;
    std::string_view port;
    if (!name.empty() && name.front() == '[') {
        const auto close = name.find(']');
        if (close == std::string_view::npos || close + 1 >= name.size() || name[close + 1] != ':')
            return std::nullopt;
        host = name.substr(1, close - 1);
        port = name.substr(close + 2);
        if (host.find(':') == std::string_view::npos)
            return std::nullopt; // brackets are for IPv6 addresses only
    } else {
        const auto colon = name.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = name.substr(0, colon);
        port = name.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return std::nullopt; // an IPv6 address needs its brackets
    }
    if (host.empty() || host.size() > 253)
        return std::nullopt;
    for (const char ch : host) {
        const auto u = static_cast<unsigned char>(ch);
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_' || u == ':' ||
                        u == '%' || u >= 0x80;
        if (!ok)
            return std::nullopt;
    }
    if (port.empty() || port.size() > 5 || port.front() == '0')
        return std::nullopt;
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535)
        return std::nullopt;
    out.host = std::string(host);
    out.port = std::string(port);
    return out;
}

namespace {

// The line for `error` alone.
std::string OpenErrorText(int error, const std::string& name, const NetworkPortName& parsed,
                          const std::string& words) {
    const std::string& host = parsed.host;
    const std::string connect = Seconds(ConnectBound);
    const std::string answer = Seconds(AnswerBound);
    switch (error) {
    case ENOENT:
        return "No such host: the name " + host + " of " + name + " was not found.";
    case EAGAIN:
        return "The name " + host + " of " + name + " could not be looked up within " + connect +
               " s (no answer from the name server).";
    case ECONNREFUSED:
        return "The connection to " + name + " was refused: nothing listens on port " +
               parsed.port + " of " + host + ".";
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return "No route to " + host + " (" + name + "): the network or the host is unreachable.";
    case ETIMEDOUT:
        return "The connection to " + name + " timed out: no answer from " + host + " within " +
               connect + " s.";
    case ETIME:
        return "The gateway at " + name +
               " accepted the connection but did not answer the RFC 2217 negotiation within " +
               answer + " s (timed out).";
    case EPROTONOSUPPORT:
        return "The gateway at " + name +
               " refused the COM-PORT-OPTION: it does not take line settings by RFC 2217 (a raw "
               "port is opened as tcp://" +
               (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + parsed.port +
               ").";
    case EINVAL:
        return "The gateway at " + name +
               " refused the line settings (38400 baud, 8 data bits, no parity, one stop bit, no "
               "flow control).";
    case ECONNRESET:
    case EPIPE:
    case EIO:
        if (!words.empty())
            return "The gateway at " + name +
                   " closed the connection during the open; it said: \"" + words + "\".";
        return "The gateway at " + name +
               " closed the connection during the open (its device may be missing or in use by "
               "another client).";
    default:
        return "Cannot connect to " + name + ": " + std::strerror(error) + ".";
    }
}

} // namespace

std::string DescribeNetworkOpenError(int error, const std::string& name) {
    const auto parsed = ParseNetworkPortName(name);
    if (error == EDESTADDRREQ || !parsed)
        return "Not a valid gateway address: " + name +
               " (give tcp://HOST:PORT or rfc2217://HOST:PORT, an IPv6 address in brackets).";
    const auto failure = FailureOf(name, error);
    std::string text = OpenErrorText(error, name, *parsed, failure ? failure->words : "");
    // Of a name with several addresses, the one whose failure this was.
    if (failure && failure->addresses > 1 && !failure->address.empty() && !text.empty() &&
        text.back() == '.') {
        text.pop_back();
        text += " (" + failure->address + ", the last of ";
        if (failure->tried < failure->addresses)
            text += std::to_string(failure->tried) + " of the " +
                    std::to_string(failure->addresses) + " addresses of " + parsed->host +
                    " tried in time).";
        else
            text += "the " + std::to_string(failure->addresses) + " addresses of " + parsed->host +
                    ").";
    }
    return text;
}

SerialDevice& NetworkSerialDevice() {
    return TheNetworkDevice();
}

SerialDevice& SystemSerialDevice() {
    static SystemDevice device;
    return device;
}

} // namespace dalmora
