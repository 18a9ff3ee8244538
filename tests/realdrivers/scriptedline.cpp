/*
 * Runs a simulator on a thread of its own against the held end of a pseudo-terminal. The
 * constructor starts Loop, which reads whatever reaches the master, feeds it to the simulator and
 * keeps each received frame from the simulator's log under mutex_. It counts the other log lines
 * in stray_ and, while answering_ is set, writes the simulator's answers back. frames() and
 * clear() share mutex_ with the loop; stray_, answering_ and stop_ are atomics read on each pass.
 */
#include "tests/realdrivers/scriptedline.h"

#include "simulator.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace dalmora::test {

ScriptedLine::ScriptedLine() : pty_(PtyPair::ToolEnd::Held) {
    thread_ = std::thread([this] { Loop(); });
}

ScriptedLine::~ScriptedLine() {
    // Setting stop_ before the join is what ends the loop; it notices within one 20 ms poll
    // timeout, so the join waits at most about that long plus any answer being sent.
    stop_ = true;
    thread_.join();
}

bool ScriptedLine::Inject(const std::vector<std::uint8_t>& bytes) {
    return pty_.Send(bytes);
}

std::vector<std::string> ScriptedLine::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void ScriptedLine::clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    stray_ = 0;
}

void ScriptedLine::Loop() {
    // The simulator lives only on this thread, so it needs no lock; only frames_ is shared.
    sim::Simulator simulator(sim::FaultOptions{});
    while (!stop_) {
        pollfd p{pty_.master(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
            if (n > 0)
                simulator.receive(
                    std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)),
                    sim::Clock::now());
        }
        // Polled on every pass, including after a poll timeout, with the current time, so answers
        // are taken out whether or not new bytes arrived.
        const std::vector<sim::Answer> answers = simulator.poll(sim::Clock::now());
        for (const std::string& line : simulator.takeLog()) {
            // "<- 7E 02 00 09 05 = meaning"; "?? ..." for what made no frame.
            if (line.rfind("<- ", 0) == 0) {
                std::lock_guard lock(mutex_);
                // Keeps the hex between the arrow and " = ", e.g. "<- 7E 02 00 09 05 = meaning"
                // gives "7E 02 00 09 05"; lines starting "-> " are neither kept nor counted.
                frames_.push_back(line.substr(3, line.find(" = ") - 3));
            } else if (line.rfind("-> ", 0) != 0) {
                ++stray_;
            }
        }
        // With answering off the answers are still taken from the simulator and dropped, so they
        // do not pile up and come out once answering is turned back on.
        if (answering_) {
            for (const sim::Answer& answer : answers)
                pty_.Send(answer.bytes(), std::chrono::milliseconds(1000));
        }
    }
}

} // namespace dalmora::test
