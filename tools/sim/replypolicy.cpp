/*
 * Turns each received frame type into a scheduled Answer, or into a log note that none will go
 * out, and hands answers out once they are due. onFrame appends to a first-in first-out queue. The
 * exception is reorder: a Close code answer waits in held_ until a Video code frame arrives.
 * takeDue and nextDue read only the queue's front.
 */
#include "replypolicy.h"

#include "controller.h"

#include <utility>

namespace dalmora::sim {

Bytes Answer::bytes() const {
    Bytes out = garbage;
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
}

// options_ is declared before random_, so it is built first and the seed read from it is the one
// passed in.
ReplyPolicy::ReplyPolicy(FaultOptions options)
    : options_(std::move(options)), random_(options_.seed) {}

void ReplyPolicy::onFrame(std::uint8_t type, TimePoint now, std::vector<std::string>& log) {
    const std::string name = FrameName(type) + " (" + std::to_string(type) + ")";
    // Nothing is counted under silent.
    if (options_.silent) {
        log.push_back("-> no answer to " + name + " (--silent)");
        return;
    }
    // Counted before the checks, so frames left out by noAnswer also count toward silentFirst;
    // with silentFirst 7:2 the third Video code frame is the first one answered.
    const unsigned nth = ++seen_[type];
    const auto first = options_.silentFirst.find(type);
    if (options_.noAnswer.contains(type)) {
        log.push_back("-> no answer to " + name + " (--no-answer)");
    } else if (first != options_.silentFirst.end() && nth <= first->second) {
        log.push_back("-> no answer to " + name + ", " + std::to_string(nth) + " of the first " +
                      std::to_string(first->second) + " (--silent-first)");
    } else {
        Answer answer;
        answer.type = type;
        answer.due = now + options_.delay;
        // The bytes come from the seeded generator, so the same seed and the same frames give the
        // same garbage.
        std::uniform_int_distribution<int> byte(0, 255);
        for (std::size_t i = 0; i < options_.garbage; ++i)
            answer.garbage.push_back(static_cast<std::uint8_t>(byte(random_)));
        answer.reply = {ReplyByte0, ReplyByte1, ReplyByte2, type};
        // Dropping the last byte leaves 7E 01 00, without the type.
        if (options_.partial.contains(type))
            answer.reply.pop_back();

        if (options_.reorder && type == TypeOf(FrameKind::CloseCodeFrame)) {
            // A still-held answer is queued first, with a fresh due time, before the new one takes
            // its place.
            if (held_) {
                held_->due = now + options_.delay;
                queue_.push_back(std::move(*held_));
                log.push_back("-> earlier held answer to Close code (4) released (--reorder)");
            }
            held_ = std::move(answer);
            log.push_back("-> answer to " + name +
                          " held back until the next Video code (--reorder)");
            return;
        }
        queue_.push_back(std::move(answer));
    }
    // The held answer follows the Video code frame's, also when that one is
    // left out.
    if (options_.reorder && type == TypeOf(FrameKind::VideoCodeFrame) && held_) {
        // The Video code answer, if any, was queued just above, so the held one follows it with
        // the same due time: frames 4 then 7 are answered 7, then 4.
        held_->due = now + options_.delay;
        queue_.push_back(std::move(*held_));
        held_.reset();
    }
}

std::vector<Answer> ReplyPolicy::takeDue(TimePoint now) {
    std::vector<Answer> out;
    // Each answer is queued at its frame's arrival plus the same delay on a steady clock, so due
    // times do not decrease along the queue and stopping at the first one not yet due misses none.
    while (!queue_.empty() && queue_.front().due <= now) {
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return out;
}

std::optional<TimePoint> ReplyPolicy::nextDue() const {
    if (queue_.empty())
        return std::nullopt;
    return queue_.front().due;
}

} // namespace dalmora::sim
