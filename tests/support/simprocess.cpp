/*
 * Forks the simulator with its standard output and standard error on two pipes, and a reader
 * thread appends whatever arrives to out_ and err_ under mutex_, waking changed_ each time. Every
 * waiting call sleeps on that one condition variable and also gives up once closed_ shows both
 * pipes have ended. reap polls waitpid and keeps the status for later calls, then lets the reader
 * drain for up to a second. The destructor stops and reaps the child before joining the reader.
 */
#include "tests/support/simprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dalmora::test {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

SimProcess::SimProcess(std::vector<std::string> extraArgs)
    : SimProcess(std::move(extraArgs), DefaultBinary(), {}) {}

SimProcess::SimProcess(std::vector<std::string> extraArgs, std::string binary,
                       const std::vector<std::string>& environment) {
    start(extraArgs, binary, environment);
}

std::string SimProcess::DefaultBinary() {
    return DALMORA_SIM_PATH;
}

namespace {

// The caller's environment with LANGUAGE=en, then `changes` ("NAME=VALUE"
// sets, "NAME" unsets).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    // Any entry whose name matches is removed, and the change is added back only if it holds '='.
    // So "LANG" unsets LANG, and "LANGUAGE=fr" replaces LANGUAGE=en.
    const auto apply = [&](const std::string& change) {
        const std::string name = change.substr(0, change.find('='));
        // A prefix test on "NAME=", so removing LANG leaves LANGUAGE=en alone.
        std::erase_if(entries, [&](const std::string& e) { return e.rfind(name + '=', 0) == 0; });
        if (change.find('=') != std::string::npos)
            entries.push_back(change);
    };
    // Applied first, so a caller's own LANGUAGE change overrides it.
    apply("LANGUAGE=en");
    for (const std::string& change : changes)
        apply(change);
    return entries;
}

} // namespace

void SimProcess::start(const std::vector<std::string>& args, const std::string& binary,
                       const std::vector<std::string>& environment) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // If the second pipe cannot be made, the first one's ends are closed before the throw.
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe2 failed");
    }
    // Everything the child needs is prepared before the fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argStrings{binary};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = ChildEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Taken before the fork so the child can tell whether the parent died before PR_SET_PDEATHSIG
    // took effect.
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ == 0) {
        // The simulator must not outlive a test run that crashed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Reparented already: the death signal would never come, so the child quits with 127.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // Nothing of the test process leaks into the simulator.
        if (::close_range(3, ~0U, 0) != 0) {
            // Used only when close_range fails, and it reaches only up to 1024.
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // On a failed fork no reader is started and pid_ stays negative, so stop and wait return false
    // at once.
    if (pid_ < 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("fork failed");
    }
    // The reader owns both read ends and closes them itself.
    reader_ = std::thread([this, o = out[0], e = err[0]] { readLoop(o, e); });
}

void SimProcess::readLoop(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    // Counts the pipes still open; the loop ends when both have reported end of file or an error.
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file or an error closes that pipe; the fd becomes -1, which poll then
            // ignores.
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::lock_guard lock(mutex_);
            (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0)
            ::close(p.fd);
    }
    // Setting closed_ here wakes every waiter, even one whose text never came.
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

// The path is cached only once it is non-empty, so a call after an empty result waits another five
// seconds.
const std::string& SimProcess::devicePath() {
    if (!devicePath_.empty())
        return devicePath_;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5),
                      [this] { return closed_ || out_.find('\n') != std::string::npos; });
    const std::size_t end = out_.find('\n');
    if (end != std::string::npos)
        devicePath_ = out_.substr(0, end);
    return devicePath_;
}

std::string SimProcess::output() {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string SimProcess::errorOutput() {
    std::lock_guard lock(mutex_);
    return err_;
}

bool SimProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate also ends the wait on closed_, so the text is checked again for the result.
    return changed_.wait_for(lock, timeout, [&] {
        return out_.find(text) != std::string::npos || closed_;
    }) && out_.find(text) != std::string::npos;
}

namespace {

// The frames it received: its lines that begin with "<- ".
std::size_t FramesIn(const std::string& out) {
    // The first line has no newline before it, so it is counted separately. For example, "<- a\n->
    // b\n<- c" counts 2.
    std::size_t count = out.starts_with("<- ") ? 1 : 0;
    for (std::size_t at = out.find("\n<- "); at != std::string::npos;
         at = out.find("\n<- ", at + 1))
        ++count;
    return count;
}

} // namespace

bool SimProcess::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return FramesIn(out_) >= count || closed_; });
    return FramesIn(out_) >= count;
}

bool SimProcess::waitForQuiet(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!closed_) {
        const std::size_t seen = out_.size() + err_.size();
        // Each round waits up to QuietPeriod for the combined size to change. With a limit of 5 s
        // and output every 100 ms, it returns false after about 5 s.
        const bool changed = changed_.wait_for(
            lock, QuietPeriod, [&] { return closed_ || out_.size() + err_.size() != seen; });
        if (!changed)
            return true;
        if (Clock::now() >= deadline)
            return false;
    }
    return true;
}

bool SimProcess::reap(int& exitCode, bool& exited, std::chrono::milliseconds timeout) {
    exited = false;
    if (!reaped_) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
            // Any error other than EINTR also marks the child as reaped, so later calls only read
            // status_.
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                reaped_ = true;
                // Let the reader take in the last of its output.
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::seconds(1), [this] { return closed_; });
                break;
            }
            if (Clock::now() >= deadline)
                return false;
            ::usleep(5000);
        }
    }
    // A death by signal leaves `exited` false and exitCode untouched.
    if (WIFEXITED(status_)) {
        exited = true;
        exitCode = WEXITSTATUS(status_);
    }
    return true;
}

bool SimProcess::wait(int& exitCode, std::chrono::milliseconds timeout) {
    bool exited = false;
    // The pid_ check covers a fork that failed.
    return pid_ > 0 && reap(exitCode, exited, timeout) && exited;
}

bool SimProcess::stop(int& exitCode) {
    if (pid_ <= 0)
        return false;
    bool exited = false;
    if (!reaped_) {
        ::kill(pid_, SIGTERM);
        // If SIGTERM does not end it within five seconds, SIGKILL follows and the result is false
        // whatever the outcome.
        if (!reap(exitCode, exited, std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            reap(exitCode, exited, std::chrono::seconds(5));
            return false;
        }
        return exited;
    }
    // Already reaped: this only reads the stored status again.
    reap(exitCode, exited, {});
    return exited;
}

SimProcess::~SimProcess() {
    int code = 0;
    stop(code);
    if (reader_.joinable())
        reader_.join();
}

} // namespace dalmora::test
