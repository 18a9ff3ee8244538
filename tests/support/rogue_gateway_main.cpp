// dalmora-rogue-gateway: a serial-over-IP gateway that misbehaves on purpose,
// for the tests. It listens on 127.0.0.1 (a free port, or --port), prints the
// port on the first line of its standard output and serves one connection
// after another until it is ended by a signal.
//
//   close   accepts, sends --text (if given) and closes the connection at
//           once, as a gateway whose device is missing or taken
//   flood   sends Telnet commands without any data for as long as the
//           connection lasts: IAC NOP (--kind nop) or requests for an option
//           that must be refused, IAC DO 99 (--kind do)
//
// --rfc2217 makes it a Telnet gateway that agrees to the COM-PORT-OPTION and
// answers every COM-PORT command with its own value (so that the open goes
// through) before it misbehaves; --deaf stops reading once it answered the
// purge of the open, so that whatever the client sends back piles up;
// --rate N sends the flood at N bytes a second (0, the default: as fast as
// the connection takes it); --wait N starts it N seconds after the
// connection came (the open goes through in peace); --seconds N ends it after
// N seconds (the connection then stays open and quiet), so that a client
// that cannot get away from it still ends.
#include "tests/support/gateway_loop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Iac = 255;
constexpr std::uint8_t Sb = 250;
constexpr std::uint8_t Se = 240;
constexpr std::uint8_t Nop = 241;
constexpr std::uint8_t Will = 251;
constexpr std::uint8_t Do = 253;
constexpr std::uint8_t ComPort = 44;
constexpr std::uint8_t PurgeData = 12;

struct Options {
    std::string mode;
    std::string text;
    std::string kind = "nop";
    bool rfc2217 = false;
    bool deaf = false;
    long rate = 0;
    double seconds = 0;
    double wait = 0;
    int port = 0;
};

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: dalmora-rogue-gateway close|flood [--text TEXT] [--kind nop|do] "
                         "[--rfc2217] [--deaf] [--rate N] [--wait N] [--seconds N] [--port N]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options o;
    if (argc < 2)
        Usage();
    o.mode = argv[1];
    if (o.mode != "close" && o.mode != "flood")
        Usage();
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage();
            return argv[++i];
        };
        if (a == "--text")
            o.text = value();
        else if (a == "--kind")
            o.kind = value();
        else if (a == "--rfc2217")
            o.rfc2217 = true;
        else if (a == "--deaf")
            o.deaf = true;
        else if (a == "--rate")
            o.rate = std::strtol(value().c_str(), nullptr, 10);
        else if (a == "--wait")
            o.wait = std::strtod(value().c_str(), nullptr);
        else if (a == "--seconds")
            o.seconds = std::strtod(value().c_str(), nullptr);
        else if (a == "--port")
            o.port = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
        else
            Usage();
    }
    if (o.kind != "nop" && o.kind != "do")
        Usage();
    return o;
}

// Sends all of it, blocking; false when the connection is gone.
bool SendAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t w = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        bytes += w;
        count -= static_cast<std::size_t>(w);
    }
    return true;
}

// Takes the COM-PORT commands out of what the client sends and answers each
// with its own value: the reply's command is the client's plus 100.
class ComPortAnswerer {
public:
    void Feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t b = bytes[i];
            switch (state_) {
            case 0: // data
                if (b == Iac)
                    state_ = 1;
                break;
            case 1: // after IAC
                if (b == Sb) {
                    sub_.clear();
                    state_ = 2;
                } else if (b >= Will) {
                    state_ = 4; // the option byte follows
                } else {
                    state_ = 0;
                }
                break;
            case 2: // in a subnegotiation
                if (b == Iac)
                    state_ = 3;
                else
                    sub_.push_back(b);
                break;
            case 3: // IAC in a subnegotiation
                if (b == Iac) {
                    sub_.push_back(b);
                    state_ = 2;
                } else {
                    if (b == Se && sub_.size() >= 2 && sub_[0] == ComPort) {
                        out.insert(out.end(),
                                   {Iac, Sb, ComPort, static_cast<std::uint8_t>(sub_[1] + 100)});
                        for (std::size_t k = 2; k < sub_.size(); ++k) {
                            out.push_back(sub_[k]);
                            if (sub_[k] == Iac)
                                out.push_back(Iac);
                        }
                        out.insert(out.end(), {Iac, Se});
                        if (sub_[1] == PurgeData)
                            purged_ = true;
                    }
                    state_ = 0;
                }
                break;
            default: // the option of WILL/WONT/DO/DONT
                state_ = 0;
                break;
            }
        }
    }
    bool purged() const { return purged_; }

private:
    int state_ = 0;
    std::vector<std::uint8_t> sub_;
    bool purged_ = false;
};

void Flood(int fd, const Options& o) {
    if (o.rfc2217) {
        const std::uint8_t agree[] = {Iac, Do, ComPort, Iac, Will, 0, Iac, Do, 0};
        if (!SendAll(fd, agree, sizeof agree))
            return;
    }
    // The flood, in whole commands: a reply is only ever put between two.
    std::vector<std::uint8_t> unit;
    if (o.kind == "nop")
        unit = {Iac, Nop};
    else
        unit = {Iac, Do, 99};
    std::vector<std::uint8_t> chunk;
    while (chunk.size() < 4096)
        chunk.insert(chunk.end(), unit.begin(), unit.end());

    ComPortAnswerer answerer;
    std::vector<std::uint8_t> replies;
    std::size_t chunkSent = 0; // of the chunk under way
    const auto start = Clock::now();
    long long floodBytes = 0;
    std::uint8_t buffer[4096];
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const bool early = elapsed < o.wait;
        const bool over = o.seconds > 0 && elapsed >= o.wait + o.seconds;
        // Deaf only while it floods: afterwards it notices the client leave.
        const bool reading = early || over || !(o.deaf && answerer.purged());
        int wait = early || over ? 10 : -1;
        bool mayFlood = !early && !over;
        if (mayFlood && o.rate > 0) {
            if (static_cast<double>(floodBytes) >=
                (elapsed - o.wait) * static_cast<double>(o.rate)) {
                mayFlood = false;
                wait = 1;
            }
        }
        pollfd p{fd,
                 static_cast<short>((reading ? POLLIN : 0) |
                                    ((mayFlood || !replies.empty()) ? POLLOUT : 0)),
                 0};
        if (::poll(&p, 1, wait) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((p.revents & (POLLERR | POLLHUP)) != 0)
            return;
        if ((p.revents & POLLIN) != 0) {
            const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
            if (r <= 0)
                return;
            if (o.rfc2217)
                answerer.Feed(buffer, static_cast<std::size_t>(r), replies);
        }
        if ((p.revents & POLLOUT) == 0)
            continue;
        if (chunkSent == 0 && !replies.empty()) {
            if (!SendAll(fd, replies.data(), replies.size()))
                return;
            replies.clear();
            continue;
        }
        if (!mayFlood)
            continue;
        std::size_t want = chunk.size() - chunkSent;
        if (o.rate > 0)
            want = std::min<std::size_t>(want, unit.size() * 8);
        const ssize_t w = ::send(fd, chunk.data() + chunkSent, want, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (w <= 0)
            return;
        floodBytes += w;
        chunkSent = (chunkSent + static_cast<std::size_t>(w)) % chunk.size();
        // A partial unit finishes before a reply may go.
        if (chunkSent % unit.size() != 0) {
            const std::size_t rest = unit.size() - chunkSent % unit.size();
            if (!SendAll(fd, chunk.data() + chunkSent, rest))
                return;
            floodBytes += static_cast<long long>(rest);
            chunkSent = (chunkSent + rest) % chunk.size();
        }
    }
}

void Close(int fd, const Options& o) {
    if (o.rfc2217) {
        // As ser2net greets a Telnet client, then its message.
        const std::uint8_t greet[] = {Iac, Will, 3, Iac, Do, 3, Iac, Will, 1, Iac, Do, ComPort};
        SendAll(fd, greet, sizeof greet);
    }
    if (!o.text.empty())
        SendAll(fd, reinterpret_cast<const std::uint8_t*>(o.text.data()), o.text.size());
    // The end of the stream goes out behind the text; what the client sent
    // is read before the socket closes, so that the system ends the
    // connection in order rather than resetting it.
    ::shutdown(fd, SHUT_WR);
    std::uint8_t buffer[512];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 1000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = dalmora::test::ListenOn("127.0.0.1", o.port, 8);
    if (listener < 0) {
        std::perror("dalmora-rogue-gateway: listen");
        return 1;
    }
    std::printf("%d\n", dalmora::test::PortOf(listener));
    std::fflush(stdout);

    const int on = 1;
    dalmora::test::ServeConnections(
        listener,
        [&](int fd) {
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (o.mode == "close")
                Close(fd, o);
            else
                Flood(fd, o);
        },
        [] { return false; });
    return 1;
}
