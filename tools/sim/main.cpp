// dalmora-sim: stands in for the central control unit on a pseudo-terminal.
// See UsageText() for the command line and the output.

#include "pty.h"
#include "simoptions.h"
#include "simulator.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace dalmora::sim;

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignals() {
    if (::pipe(signalPipe) != 0)
        return false;
    for (int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void PrintLog(Simulator& sim) {
    for (const std::string& line : sim.takeLog())
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Writes all bytes to the non-blocking master, waiting at most a second for
// room. Returns the number written.
std::size_t WriteAll(int fd, const Bytes& bytes) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        const auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    return done;
}

int PollTimeout(const std::optional<TimePoint>& deadline) {
    if (!deadline)
        return -1;
    const auto left = std::chrono::ceil<Millis>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedOptions parsed = ParseOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "dalmora-sim: %s\nTry 'dalmora-sim --help'.\n", parsed.error.c_str());
        return ExitUsage;
    }
    if (parsed.options->help) {
        std::fputs(UsageText().c_str(), stdout);
        return ExitClean;
    }
    if (parsed.options->version) {
        std::printf("dalmora-sim %s\n", DALMORA_VERSION);
        return ExitClean;
    }
    const SimOptions& options = *parsed.options;

    PseudoTerminal pty;
    std::string error;
    if (!OpenPseudoTerminal(pty, error)) {
        std::fprintf(stderr, "dalmora-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return ExitNoTerminal;
    }
    if (!InstallSignals()) {
        std::fprintf(stderr, "dalmora-sim: cannot set up signal handling: %s\n",
                     std::strerror(errno));
        ClosePseudoTerminal(pty);
        return ExitNoTerminal;
    }
    // After the signal handlers: from here on every way out removes the link.
    if (!options.link.empty() && !MakeLink(options.link, pty.slavePath, error)) {
        std::fprintf(stderr, "dalmora-sim: %s\n", error.c_str());
        ClosePseudoTerminal(pty);
        return ExitNoTerminal;
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%s\n", pty.slavePath.c_str());
    std::printf("# controller ready, 38400 8N1; answers 7E 01 00 <type>; faults: %s\n",
                FaultSummary(options.faults).c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "dalmora-sim: serving on %s%s%s; Ctrl+C ends\n", pty.slavePath.c_str(),
                 options.link.empty() ? "" : ", linked from ", options.link.c_str());

    Simulator sim(options.faults, options.cutOff);
    std::vector<std::uint8_t> buffer(4096);
    int exitCode = ExitClean;
    for (;;) {
        pollfd fds[2] = {{pty.master, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, PollTimeout(sim.nextDeadline()));
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "dalmora-sim: poll: %s\n", std::strerror(errno));
            exitCode = ExitNoTerminal;
            break;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            unsigned char signo = 0;
            if (::read(signalPipe[0], &signo, 1) == 1) {
                std::fprintf(stderr, "dalmora-sim: %s received, stopping\n",
                             signo == SIGINT ? "SIGINT" : "SIGTERM");
                break;
            }
        }
        if (ready > 0 && fds[0].revents != 0) {
            const ssize_t n = ::read(pty.master, buffer.data(), buffer.size());
            if (n > 0) {
                sim.receive(std::span<const std::uint8_t>(buffer.data(), std::size_t(n)),
                            Clock::now());
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                std::fprintf(stderr, "dalmora-sim: the pseudo-terminal failed: %s\n",
                             n == 0 ? "end of input" : std::strerror(errno));
                exitCode = ExitNoTerminal;
                break;
            }
        }
        const std::vector<Answer> answers = sim.poll(Clock::now());
        PrintLog(sim);
        for (const Answer& answer : answers) {
            const Bytes bytes = answer.bytes();
            const std::size_t sent = WriteAll(pty.master, bytes);
            if (sent < bytes.size())
                std::printf("-> %zu of %zu bytes not sent: the tool is not reading\n",
                            bytes.size() - sent, bytes.size());
        }
        std::fflush(stdout);
    }
    PrintLog(sim);
    RemoveLink(options.link, pty.slavePath);
    ClosePseudoTerminal(pty);
    return exitCode;
}
