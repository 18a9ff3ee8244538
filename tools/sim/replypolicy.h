// How the simulated controller answers. A normal answer to a frame of type T
// is the four bytes 7E 01 00 T: a start byte, a length of one, a zero byte
// and the type, laid out like a command frame without payload. The tool looks
// only at the fourth byte.
//
// Faults, for tests and training:
// - delay: every answer leaves that long after its frame arrived;
// - noAnswer: frames of these types get no answer;
// - partial: frames of these types are answered with the first three bytes only;
// - reorder: the answer to a Close code frame (4) is held back and sent right
//   after the answer to the next Video code frame (7), so a download is
//   answered 5, 7, 4, 6, 8. A held answer still waiting when the next Close
//   code frame arrives is sent before that frame's own answer is held;
// - garbage: that many random bytes go out in front of every answer;
// - silentFirst: the first N frames of a type get no answer, later ones do;
// - silent: nothing is answered at all.
#pragma once

#include "frameparser.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace dalmora::sim {

inline constexpr std::uint8_t ReplyByte0 = 0x7E;
inline constexpr std::uint8_t ReplyByte1 = 0x01;
inline constexpr std::uint8_t ReplyByte2 = 0x00;
inline constexpr std::size_t ReplySize = 4;

struct FaultOptions {
    Millis delay{0};
    std::set<std::uint8_t> noAnswer;
    std::set<std::uint8_t> partial;
    bool reorder = false;
    std::size_t garbage = 0;
    std::uint32_t seed = 1;
    bool silent = false;
    std::map<std::uint8_t, unsigned> silentFirst; // type -> frames left unanswered
};

// One answer as it goes out: the random bytes in front, then the reply.
struct Answer {
    std::uint8_t type = 0; // the frame type it answers
    Bytes garbage;
    Bytes reply; // four bytes, or three for a partial answer
    TimePoint due{};

    Bytes bytes() const;
};

class ReplyPolicy {
public:
    explicit ReplyPolicy(FaultOptions options);

    // A frame of `type` arrived at `now`: schedules its answer, or not.
    // Notes for the log (an answer held back or left out) go to `log`.
    void onFrame(std::uint8_t type, TimePoint now, std::vector<std::string>& log);
    // The answers whose time has come, in the order they go out.
    std::vector<Answer> takeDue(TimePoint now);
    // When the next answer is due; nothing while none is waiting.
    std::optional<TimePoint> nextDue() const;
    // An answer held back by reorder, if any.
    const std::optional<Answer>& held() const { return held_; }

private:
    FaultOptions options_;
    std::mt19937 random_;
    std::deque<Answer> queue_;
    std::optional<Answer> held_;
    std::map<std::uint8_t, unsigned> seen_; // frames of each type so far
};

} // namespace dalmora::sim
