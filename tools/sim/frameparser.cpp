/*
 * Cuts received bytes into parser events. feed() appends to one buffer and scan() takes whole
 * frames, skipped bytes and bad headers off its front, so between calls the buffer holds at most
 * the start of one unfinished frame. expire() and deadline() drop that start once no byte has come
 * for the cut-off time.
 */
#include "frameparser.h"

#include <algorithm>
#include <cstdio>

namespace dalmora::sim {

std::vector<ParserEvent> FrameParser::feed(std::span<const std::uint8_t> bytes, TimePoint now) {
    std::vector<ParserEvent> out;
    // Expiring first keeps stale bytes from being joined to the new ones as one frame.
    if (auto dropped = expire(now))
        out.push_back(std::move(*dropped));
    if (bytes.empty())
        return out;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // The cut-off counts from the last byte received, not from the frame's start, so a slow but
    // steady frame is not dropped.
    lastByte_ = now;
    scan(out);
    return out;
}

std::optional<ParserEvent> FrameParser::expire(TimePoint now) {
    const auto due = deadline();
    if (!due || now < *due)
        return std::nullopt;
    ParserEvent event{ParserEvent::CutOff, std::move(buffer_), {}};
    // A moved-from vector is in an unspecified state; clear() makes it empty so that deadline()
    // reports nothing.
    buffer_.clear();
    return event;
}

std::optional<TimePoint> FrameParser::deadline() const {
    if (buffer_.empty())
        return std::nullopt;
    return lastByte_ + cutOff_;
}

void FrameParser::scan(std::vector<ParserEvent>& out) {
    while (!buffer_.empty()) {
        if (buffer_[0] != StartByte) {
            // The front byte is not 0x7E here, so find lands at index 1 or later and each pass
            // removes at least one byte; with no 0x7E at all the whole buffer is skipped.
            const auto start = std::find(buffer_.begin(), buffer_.end(), StartByte);
            out.push_back({ParserEvent::Skipped, Bytes(buffer_.begin(), start), {}});
            buffer_.erase(buffer_.begin(), start);
            continue;
        }
        // Judge the header as far as it has arrived.
        // `seen` is the number of header bytes up to the one at fault.
        std::string reason;
        std::size_t seen = 0;
        char text[64];
        if (buffer_.size() > 1 && buffer_[1] == 0) {
            reason = "length 0";
            seen = 2;
        } else if (buffer_.size() > 2 && buffer_[2] != 0) {
            std::snprintf(text, sizeof text, "third byte %02X, not 00", buffer_[2]);
            reason = text;
            seen = 3;
        } else if (buffer_.size() > 3 && (buffer_[3] < FirstType || buffer_[3] > LastType)) {
            std::snprintf(text, sizeof text, "type %u outside %u..%u", buffer_[3], FirstType,
                          LastType);
            reason = text;
            seen = 4;
        }
        if (!reason.empty()) {
            out.push_back({ParserEvent::BadHeader, Bytes(buffer_.begin(), buffer_.begin() + seen),
                           std::move(reason)});
            // Only the 0x7E goes: for 7E 00 7E 02 00 05 11 the event shows 7E 00, the 00 is then
            // skipped and 7E 02 00 05 11 is found as a frame.
            buffer_.erase(buffer_.begin());
            continue;
        }
        if (buffer_.size() < 4)
            return;
        // L counts the type and payload bytes, so a frame is L + 3 bytes long: for L = 2 that is
        // 7E 02 00, the type and one payload byte.
        const std::size_t size = std::size_t{buffer_[1]} + 3;
        if (buffer_.size() < size)
            return;
        out.push_back({ParserEvent::Frame, Bytes(buffer_.begin(), buffer_.begin() + size), {}});
        buffer_.erase(buffer_.begin(), buffer_.begin() + size);
    }
}

} // namespace dalmora::sim
