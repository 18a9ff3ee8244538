/*
 * Starts and stops the gateway processes tests talk to. Ser2NetGateway writes a ser2net YAML
 * config into a scratch folder, forks and execs ser2net with its output in a log there, and polls
 * /proc/net/tcp until its port shows a listener or the child exits; it retries with a fresh port
 * up to three times. RogueGateway runs a helper program and reads its port from the first line of
 * output. SilentListener only holds a listening socket that never accepts.
 */
#include "tests/support/gateway.h"

#include "tests/support/gateway_loop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace dalmora::test {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether a socket listens on 127.0.0.1:port, from the system's table of TCP
// sockets (asking by a connection would open the gateway's device).
bool Listens(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        // State 0A is the table's code for a listening socket.
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

} // namespace

int FreeTcpPort() {
    // Taken from a listener that is closed at once: free again, and nothing
    // listens on it.
    const int fd = ListenOn("127.0.0.1", 0, 1);
    if (fd < 0)
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    const int port = PortOf(fd);
    ::close(fd);
    return port;
}

Ser2NetGateway::Ser2NetGateway(std::string device, Mode mode, std::string line, bool kickOldUser)
    : mode_(mode) {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
    char folder[] = "/tmp/dalmora-gateway-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        throw std::runtime_error("no scratch folder");
    folder_ = folder;
    const std::string config = folder_ + "/ser2net.yaml";
    const std::string logFile = folder_ + "/ser2net.log";
    const std::string pidFile = folder_ + "/ser2net.pid";

    // A port taken by someone else between FreeTcpPort() and ser2net's bind
    // makes ser2net fail: then another one.
    for (int attempt = 0; attempt < 3 && !listening_; ++attempt) {
        // Ends the ser2net of a failed attempt before the next one; on the first pass pid_ is -1
        // and nothing happens.
        stop();
        port_ = FreeTcpPort();
        std::ofstream yaml(config, std::ios::trunc);
        yaml << "%YAML 1.1\n---\n"
             << "connection: &dalmora\n"
             << "  accepter: "
             << (mode == Mode::Rfc2217  ? "telnet(rfc2217),tcp,"
                 : mode == Mode::Telnet ? "telnet,tcp,"
                                        : "tcp,")
             << "127.0.0.1," << port_ << "\n"
             << "  enable: on\n"
             << "  connector: serialdev," << device << "," << line << ",local\n"
             << "  options:\n"
             << "    kickolduser: " << (kickOldUser ? "true" : "false") << "\n";
        yaml.close();

        // Nothing is allocated between fork and exec: the test may run threads.
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // In the child, standard output and error go to the log so log() can show why ser2net
            // failed.
            const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0)
                ::dup2(null, 0);
            // -d: in the foreground, the log on standard output; -u: no UUCP
            // lock files in the system's lock folder.
            ::execl(Binary, Binary, "-d", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A child that exits early, from a failed exec or a refused config or port, ends the wait
        // with false and the loop tries a new port.
        listening_ = waitUntilListening(std::chrono::seconds(5));
    }
}

Ser2NetGateway::~Ser2NetGateway() {
    stop();
    for (const char* name : {"/ser2net.yaml", "/ser2net.log", "/ser2net.pid"})
        ::unlink((folder_ + name).c_str());
    ::rmdir(folder_.c_str());
}

std::string Ser2NetGateway::url() const {
    // Both Telnet modes are reached with the rfc2217 scheme.
    return std::string(mode_ == Mode::Raw ? "tcp" : "rfc2217") +
           "://127.0.0.1:" + std::to_string(port_);
}

std::string Ser2NetGateway::log() const {
    return ReadFile(folder_ + "/ser2net.log");
}

bool Ser2NetGateway::waitUntilListening(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Listens(port_))
            return true;
        int status = 0;
        // Reaping the child here detects an early exit and leaves no zombie; pid_ -1 then makes
        // stop() and kill() do nothing.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Ser2NetGateway::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void Ser2NetGateway::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // 500 tries of 10 ms give ser2net about five seconds to exit on SIGTERM before SIGKILL.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
}

RogueGateway::RogueGateway(std::vector<std::string> args) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the helper; only the copy dup2 makes on standard
    // output, which lacks the flag, survives exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // Everything the child needs is made before the fork.
    args.insert(args.begin(), Binary);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Covers a parent that died before prctl took effect, when the death signal would never
        // come.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The first line is the port it listens on.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    // Reads one byte at a time so nothing past the first line is consumed; each byte waits at most
    // 5 s.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0 &&
           ::read(out[0], &c, 1) == 1)
        line += c;
    ::close(out[0]);
    // An empty or non-numeric line gives 0, which port() reports as not started.
    port_ = std::atoi(line.c_str());
}

RogueGateway::~RogueGateway() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string RogueGateway::url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

// The system completes up to eight connections without accept(), so clients connect and then hear
// nothing.
SilentListener::SilentListener() : fd_(ListenOn("127.0.0.1", 0, 8)) {
    if (fd_ < 0)
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    port_ = PortOf(fd_);
}

SilentListener::~SilentListener() {
    ::close(fd_);
}

} // namespace dalmora::test
