// Runs dalmora-sim as a child process for tests: starts it, hands out the
// device it serves on, collects what it prints and stops it.
//
// Link dalmora_simtest; it knows where the dalmora-sim binary is and builds
// it first. The simulator gets SIGTERM if the thread that started it ends
// without stopping it, so a crashed test leaves no simulator behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace dalmora::test {

class SimProcess {
public:
    // Starts dalmora-sim with these arguments (after the program name).
    // Its messages are English (LANGUAGE=en), whatever the caller's
    // languages, unless `environment` says otherwise: each "NAME=VALUE" is
    // set, each "NAME" alone unset, after that.
    explicit SimProcess(std::vector<std::string> extraArgs);
    SimProcess(std::vector<std::string> extraArgs, std::string binary,
               const std::vector<std::string>& environment = {});
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    // Stops the simulator with SIGTERM (SIGKILL if it does not end within
    // five seconds) and waits for it.
    ~SimProcess();

    // The built simulator binary.
    static std::string DefaultBinary();

    // The device from the first line of its output; waits up to five seconds
    // for it. Empty if the simulator did not print one (it failed to start).
    const std::string& devicePath();
    // Everything it printed on standard output or standard error so far.
    std::string output();
    std::string errorOutput();
    // Waits until its standard output contains `text`; false on timeout.
    bool waitForOutput(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // How long its output must stay unchanged before a test takes it that
    // nothing more is coming: the one wait for what does NOT happen (no more
    // frames than expected, nothing sent at all, its own write finished).
    static constexpr std::chrono::milliseconds QuietPeriod{200};
    // Waits until it has printed at least `count` received frames ("<- "
    // lines); false on timeout or when it ended before.
    bool waitForFrames(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until nothing new has come on its output for QuietPeriod, or
    // until it ended; at most `limit` in all. False when `limit` ran out
    // first (it kept printing).
    bool waitForQuiet(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Sends SIGTERM and waits for the end (SIGKILL after five seconds).
    // True when it exited by itself, with its exit code in `exitCode`.
    bool stop(int& exitCode);
    // Waits up to `timeout` for it to end without being asked. True when it
    // exited, with its exit code in `exitCode`.
    bool wait(int& exitCode, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    pid_t pid() const { return pid_; }

private:
    void start(const std::vector<std::string>& args, const std::string& binary,
               const std::vector<std::string>& environment);
    void readLoop(int outFd, int errFd);
    bool reap(int& exitCode, bool& exited, std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string devicePath_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool closed_ = false;
    std::thread reader_;
};

} // namespace dalmora::test
