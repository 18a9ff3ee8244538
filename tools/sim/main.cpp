// dalmora-sim: stands in for the central control unit on a pseudo-terminal.
// See UsageText() for the command line and the output. Its messages for
// people follow the user's language; its log on standard output is English.

#include "pty.h"
#include "simoptions.h"
#include "simulator.h"
#include "words.h"

#include "settings/userlanguage.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

using namespace dalmora::sim;
using Language = dalmora::settings::UserLanguage;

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

// `text` for people on `stream`, in the user's character set.
void Say(std::FILE* stream, const std::string& text) {
    std::fputs(dalmora::settings::ForUserTerminal(text).c_str(), stream);
}

// "dalmora-sim: " and the words in the language, on standard error.
void Complain(Language language, const Words& words) {
    Say(stderr, "dalmora-sim: " + words.in(language) + "\n");
}

// The command line read; the exit code when it asked for help or the
// version or was wrong, nothing when the simulator is to serve.
std::optional<int> ReadCommandLine(int argc, char** argv, SimOptions& options, Language& language) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedOptions parsed = ParseOptions(args);
    // The language of the messages about the command line itself, too.
    const auto named = dalmora::settings::LangArgument(std::span<const char* const>(
        const_cast<const char* const*>(argv) + 1, static_cast<std::size_t>(argc - 1)));
    language = dalmora::settings::LanguageOfUser(
        named ? dalmora::settings::UserLanguageNamed(*named) : std::nullopt);
    if (!parsed.options) {
        Say(stderr, language == Language::English
                        ? "dalmora-sim: " + parsed.error + "\nTry 'dalmora-sim --help'.\n"
                        : "dalmora-sim: " + parsed.chinese + "\n用法见 dalmora-sim --help。\n");
        return ExitUsage;
    }
    if (parsed.options->help) {
        Say(stdout, UsageText(language));
        return ExitClean;
    }
    if (parsed.options->version) {
        std::printf("dalmora-sim %s\n", DALMORA_VERSION);
        return ExitClean;
    }
    options = *parsed.options;
    return std::nullopt;
}

// The pseudo-terminal opened, the signals caught and the link made; the exit
// code when one of them failed, said on standard error.
std::optional<int> Prepare(const SimOptions& options, Language language, PseudoTerminal& pty) {
    std::string error;
    if (!OpenPseudoTerminal(pty, error)) {
        Complain(language, {"cannot open a pseudo-terminal: " + error, "无法打开伪终端：" + error});
        return ExitNoTerminal;
    }
    if (!InstallSignals()) {
        const std::string why = std::strerror(errno);
        Complain(language, {"cannot set up signal handling: " + why, "无法设置信号处理：" + why});
        ClosePseudoTerminal(pty);
        return ExitNoTerminal;
    }
    // After the signal handlers: from here on every way out removes the link.
    Words linkError;
    if (!options.link.empty() && !MakeLink(options.link, pty.slavePath, linkError)) {
        Complain(language, linkError);
        ClosePseudoTerminal(pty);
        return ExitNoTerminal;
    }
    return std::nullopt;
}

// The device on the first line of standard output, the log's first line,
// and for people where it serves.
void Announce(const SimOptions& options, Language language, const PseudoTerminal& pty) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%s\n", pty.slavePath.c_str());
    std::printf("# controller ready, 38400 8N1; answers 7E 01 00 <type>; faults: %s\n",
                FaultSummary(options.faults).c_str());
    std::fflush(stdout);
    const std::string& device = pty.slavePath;
    const std::string& link = options.link;
    Complain(language, {"serving on " + device + (link.empty() ? "" : ", linked from " + link) +
                            "; Ctrl+C ends",
                        "在 " + device + " 上服务" + (link.empty() ? "" : "（链接 " + link + "）") +
                            "；按 Ctrl+C 结束"});
}

// Sends the answers that are due, saying in the log what could not go out.
void SendAnswers(const std::vector<Answer>& answers, const PseudoTerminal& pty) {
    for (const Answer& answer : answers) {
        const Bytes bytes = answer.bytes();
        const std::size_t sent = WriteAll(pty.master, bytes);
        if (sent < bytes.size())
            std::printf("-> %zu of %zu bytes not sent: the tool is not reading\n",
                        bytes.size() - sent, bytes.size());
    }
}

// Serves the pseudo-terminal until a signal ends it (ExitClean) or the
// terminal fails (ExitNoTerminal).
int Serve(const SimOptions& options, Language language, const PseudoTerminal& pty) {
    Simulator sim(options.faults, options.cutOff);
    std::vector<std::uint8_t> buffer(4096);
    int exitCode = ExitClean;
    for (;;) {
        pollfd fds[2] = {{pty.master, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, PollTimeout(sim.nextDeadline()));
        if (ready < 0 && errno != EINTR) {
            const std::string why = std::strerror(errno);
            Complain(language, {"poll: " + why, "poll：" + why});
            exitCode = ExitNoTerminal;
            break;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            unsigned char signo = 0;
            if (::read(signalPipe[0], &signo, 1) == 1) {
                const std::string name = signo == SIGINT ? "SIGINT" : "SIGTERM";
                Complain(language, {name + " received, stopping", "收到 " + name + "，结束"});
                break;
            }
        }
        if (ready > 0 && fds[0].revents != 0) {
            const ssize_t n = ::read(pty.master, buffer.data(), buffer.size());
            if (n > 0) {
                sim.receive(std::span<const std::uint8_t>(buffer.data(), std::size_t(n)),
                            Clock::now());
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                const std::string why = n == 0 ? std::string() : std::strerror(errno);
                Complain(language,
                         {"the pseudo-terminal failed: " + (n == 0 ? "end of input" : why),
                          "伪终端出错：" + (n == 0 ? "输入结束" : why)});
                exitCode = ExitNoTerminal;
                break;
            }
        }
        const std::vector<Answer> answers = sim.poll(Clock::now());
        PrintLog(sim);
        SendAnswers(answers, pty);
        std::fflush(stdout);
    }
    PrintLog(sim);
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    SimOptions options;
    Language language = Language::Chinese;
    if (const auto ended = ReadCommandLine(argc, argv, options, language))
        return *ended;
    PseudoTerminal pty;
    if (const auto failed = Prepare(options, language, pty))
        return *failed;
    Announce(options, language, pty);
    const int exitCode = Serve(options, language, pty);
    RemoveLink(options.link, pty.slavePath);
    ClosePseudoTerminal(pty);
    return exitCode;
}
