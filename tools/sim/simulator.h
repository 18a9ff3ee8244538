// The simulated controller without any input or output of its own: bytes
// from the tool go in, answers to write and lines to show come out. The
// caller supplies the time, so the same object runs the program and tests.
#pragma once

#include "controller.h"
#include "frameparser.h"
#include "replypolicy.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dalmora::sim {

class Simulator {
public:
    explicit Simulator(FaultOptions faults, Millis cutOff = DefaultCutOff);

    // Bytes from the tool that arrived at `now`.
    void receive(std::span<const std::uint8_t> bytes, TimePoint now);
    // Lets time pass: drops a frame cut off, releases answers that are due.
    // Returns the answers to write now, in order; each is logged as sent
    // (an answer due at once already right after its frame in receive()).
    std::vector<Answer> poll(TimePoint now);
    // The next time poll() has something to do; nothing while all is quiet.
    std::optional<TimePoint> nextDeadline() const;
    // The lines logged since the last call.
    std::vector<std::string> takeLog();

    const ControllerState& state() const { return state_; }
    const ReplyPolicy& policy() const { return policy_; }

private:
    void handle(ParserEvent& event, TimePoint now);
    // Moves the answers due at `now` to ready_, logging each as sent.
    void release(TimePoint now);

    FrameParser parser_;
    ControllerState state_;
    ReplyPolicy policy_;
    std::vector<std::string> log_;
    std::vector<Answer> ready_; // released, not yet handed out by poll()
};

} // namespace dalmora::sim
