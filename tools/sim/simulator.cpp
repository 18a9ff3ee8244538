/*
 * Routes parser events into log lines, controller state changes and scheduled answers. receive()
 * feeds bytes through the parser and handles each event. poll() first drops a frame cut off by the
 * time limit, then releases due answers. ready_ holds released answers until poll() hands them
 * out, so an answer released inside receive() waits there.
 */
#include "simulator.h"

#include <algorithm>
#include <utility>

namespace dalmora::sim {

namespace {

// Singular only for exactly one: Count(1) gives "1 byte", Count(0) gives "0 bytes".
std::string Count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

Simulator::Simulator(FaultOptions faults, Millis cutOff)
    : parser_(cutOff), policy_(std::move(faults)) {}

void Simulator::receive(std::span<const std::uint8_t> bytes, TimePoint now) {
    for (ParserEvent& event : parser_.feed(bytes, now))
        handle(event, now);
}

std::vector<Answer> Simulator::poll(TimePoint now) {
    if (auto cut = parser_.expire(now))
        handle(*cut, now);
    release(now);
    return std::exchange(ready_, {});
}

void Simulator::release(TimePoint now) {
    for (Answer& answer : policy_.takeDue(now)) {
        if (!answer.garbage.empty())
            log_.push_back("-> garbage " + Count(answer.garbage.size()) + ": " +
                           protocol::HexText(answer.garbage));
        std::string line = "-> reply " + protocol::HexText(answer.reply);
        // A reply shorter than ReplySize is logged as partial.
        if (answer.reply.size() < ReplySize)
            line += " (partial: type " + std::to_string(answer.type) + " left out)";
        log_.push_back(std::move(line));
        ready_.push_back(std::move(answer));
    }
}

std::optional<TimePoint> Simulator::nextDeadline() const {
    const auto cut = parser_.deadline();
    const auto due = policy_.nextDue();
    // Released answers still waiting in ready_ make the deadline already past, so the caller polls
    // at once.
    if (!ready_.empty())
        return TimePoint::min();
    if (cut && due)
        return std::min(*cut, *due);
    // With one deadline set, that one is returned; with neither, nothing.
    return cut ? cut : due;
}

std::vector<std::string> Simulator::takeLog() {
    return std::exchange(log_, {});
}

void Simulator::handle(ParserEvent& event, TimePoint now) {
    switch (event.kind) {
    case ParserEvent::Skipped:
        log_.push_back("skipped " + Count(event.bytes.size()) +
                       " before 7E: " + protocol::HexText(event.bytes));
        return;
    case ParserEvent::BadHeader:
        log_.push_back("dropped 7E, no frame header (" + event.reason +
                       "): " + protocol::HexText(event.bytes));
        return;
    case ParserEvent::CutOff: {
        std::string line = "dropped unfinished frame, " + Count(event.bytes.size());
        // The second byte is read as a length, and the full frame is expected to be that plus 3
        // (byte 4 gives "of 7"), so at least two bytes are needed.
        if (event.bytes.size() > 1)
            line += " of " + std::to_string(std::size_t{event.bytes[1]} + 3);
        log_.push_back(line + ": " + protocol::HexText(event.bytes));
        return;
    }
    case ParserEvent::Frame:
        break;
    }
    // Only complete frames get here; the state is applied before the policy sees the frame, so the
    // log shows frame, then state, then policy lines.
    const std::string meaning = state_.apply(event.type(), event.payload());
    log_.push_back("<- " + protocol::HexText(event.bytes) + " = " + meaning);
    log_.push_back("   state: " + state_.describe());
    policy_.onFrame(event.type(), now, log_);
    // An answer due at once is logged right after its frame.
    release(now);
}

} // namespace dalmora::sim
