// Fuzzes the simulator's frame parser, which cuts what the tool sends into
// command frames.
//
// Input layout:
//   byte 0      n: how many of the next bytes (at most 32) describe reads
//   n bytes     one read each: bits 0-3 its size less one (1 to 16 bytes),
//               bits 4-7 the time since the read before, from a table that
//               straddles the cut-off (0 ms ... 999, 1000, 1001 ms ... 1 h)
//   the rest    the bytes; what the reads leave arrives in one last read
//
// Properties (a violation aborts, which the fuzzer reports as a crash):
// - Every byte is accounted for once, in order: in a frame, among skipped
//   bytes, as the 0x7E of a bad header, in a frame cut off, or still held.
// - A frame is 0x7E, a length L of 1 or more, 0x00, a type 4 to 11 and
//   L - 1 more bytes. Skipped bytes hold no 0x7E. A bad header is the 0x7E
//   and the bytes up to the first one at fault, and that byte is at fault.
//   A cut-off frame is the start of a frame whose header was good so far.
// - Never more than one frame's bytes are held; a deadline stands exactly
//   while bytes are held.
// - A frame is cut off only when its bytes stopped for the cut-off time, and
//   then always, whether the simulator asks expire() first or not.
// - Where the bytes are cut into reads does not matter: all bytes at once and
//   one byte at a time, at the same moment, give the same events (runs of
//   skipped bytes joined).

#include "frameparser.h"
#include "fuzz/fuzz_support.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using dalmora::fuzz::Check;
using dalmora::sim::Bytes;
using dalmora::sim::FrameParser;
using dalmora::sim::Millis;
using dalmora::sim::ParserEvent;
using dalmora::sim::TimePoint;

constexpr Millis CutOff{1000};

struct Read {
    std::span<const std::uint8_t> bytes;
    Millis gap{0};
};

std::vector<Read> ParseReads(const std::uint8_t* data, std::size_t size) {
    static constexpr int Gaps[16] = {0,   0,    0,    1,    10,   250,   500,   998,
                                     999, 1000, 1001, 1500, 2000, 10000, 60000, 3600000};
    std::vector<Read> reads;
    if (size == 0)
        return reads;
    const std::size_t wanted = std::min<std::size_t>(data[0] % 33, size - 1);
    const std::uint8_t* stream = data + 1 + wanted;
    const std::size_t streamSize = size - 1 - wanted;
    std::size_t at = 0;
    for (std::size_t i = 0; i < wanted && at < streamSize; ++i) {
        const std::uint8_t d = data[1 + i];
        const std::size_t n = std::min<std::size_t>((d & 15) + 1, streamSize - at);
        reads.push_back({{stream + at, n}, Millis{Gaps[d >> 4]}});
        at += n;
    }
    if (at < streamSize)
        reads.push_back({{stream + at, streamSize - at}, Millis{0}});
    return reads;
}

bool Same(const ParserEvent& a, const ParserEvent& b) {
    return a.kind == b.kind && a.bytes == b.bytes && a.reason == b.reason;
}

// Runs of skipped bytes joined into one event.
std::vector<ParserEvent> Joined(const std::vector<ParserEvent>& events) {
    std::vector<ParserEvent> out;
    for (const ParserEvent& e : events) {
        if (e.kind == ParserEvent::Skipped && !out.empty() &&
            out.back().kind == ParserEvent::Skipped)
            out.back().bytes.insert(out.back().bytes.end(), e.bytes.begin(), e.bytes.end());
        else
            out.push_back(e);
    }
    return out;
}

bool SameEvents(const std::vector<ParserEvent>& a, const std::vector<ParserEvent>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i]))
            return false;
    return true;
}

// What one event says about the bytes, and the bytes it accounts for.
void CheckEvent(const ParserEvent& e, Bytes& accounted) {
    const Bytes& b = e.bytes;
    switch (e.kind) {
    case ParserEvent::Frame:
        Check(b.size() >= 4 && b[0] == 0x7E && b[1] != 0 && b[2] == 0 && b[3] >= 4 && b[3] <= 11,
              "a frame has a good header");
        Check(b.size() == std::size_t{b[1]} + 3, "a frame is as long as its length says");
        Check(e.type() == b[3] && e.payload().size() == b.size() - 4, "type and payload");
        accounted.insert(accounted.end(), b.begin(), b.end());
        break;
    case ParserEvent::Skipped:
        Check(!b.empty(), "skipped bytes are some bytes");
        for (const std::uint8_t x : b)
            Check(x != 0x7E, "no 0x7E is skipped");
        accounted.insert(accounted.end(), b.begin(), b.end());
        break;
    case ParserEvent::BadHeader:
        Check(b.size() >= 2 && b.size() <= 4 && b[0] == 0x7E, "a bad header starts with 0x7E");
        Check(!e.reason.empty(), "a bad header says why");
        if (b.size() == 2)
            Check(b[1] == 0, "a header bad at its length has length 0");
        if (b.size() == 3)
            Check(b[1] != 0 && b[2] != 0, "a header bad at its third byte has no 0x00 there");
        if (b.size() == 4)
            Check(b[1] != 0 && b[2] == 0 && (b[3] < 4 || b[3] > 11),
                  "a header bad at its type has a type outside 4..11");
        accounted.push_back(b[0]);
        break;
    case ParserEvent::CutOff:
        Check(!b.empty() && b[0] == 0x7E, "a cut-off frame starts with 0x7E");
        Check(b.size() < 2 || b[1] != 0, "a cut-off frame had a good length");
        Check(b.size() < 3 || b[2] == 0, "a cut-off frame had a good third byte");
        Check(b.size() < 4 || (b[3] >= 4 && b[3] <= 11), "a cut-off frame had a good type");
        Check(b.size() < 2 || b.size() < std::size_t{b[1]} + 3, "a cut-off frame is unfinished");
        accounted.insert(accounted.end(), b.begin(), b.end());
        break;
    }
}

// Feeds the reads at their times; with `expireFirst`, asks expire() before
// each read whose time has passed the deadline, as the simulator's loop does
// when it wakes for it. Checks the timing and the bookkeeping as it goes.
std::vector<ParserEvent> Run(const std::vector<Read>& reads, bool expireFirst, Bytes& accounted) {
    FrameParser parser(CutOff);
    std::vector<ParserEvent> events;
    TimePoint now{};
    TimePoint lastByte{};
    const auto take = [&](std::vector<ParserEvent> more) {
        for (ParserEvent& e : more) {
            CheckEvent(e, accounted);
            events.push_back(std::move(e));
        }
    };
    for (const Read& read : reads) {
        now += read.gap;
        const std::size_t held = parser.pending();
        const bool due = held > 0 && now - lastByte >= CutOff;
        Check(parser.deadline().has_value() == (held > 0),
              "a deadline stands while bytes are held");
        if (held > 0)
            Check(*parser.deadline() == lastByte + CutOff, "the deadline is the cut-off time");
        std::vector<ParserEvent> out;
        if (expireFirst) {
            if (auto dropped = parser.expire(now))
                out.push_back(std::move(*dropped));
        }
        auto fed = parser.feed(read.bytes, now);
        out.insert(out.end(), std::make_move_iterator(fed.begin()),
                   std::make_move_iterator(fed.end()));
        Check(due == (!out.empty() && out.front().kind == ParserEvent::CutOff &&
                      out.front().bytes.size() == held),
              "the held bytes are cut off exactly when the cut-off time has passed");
        for (std::size_t i = 1; i < out.size(); ++i)
            Check(out[i].kind != ParserEvent::CutOff, "only held bytes are cut off");
        take(std::move(out));
        lastByte = now;
        Check(parser.pending() <= 257, "at most one unfinished frame is held");
    }
    // What is still held goes when its time has come.
    const std::size_t held = parser.pending();
    Check(!parser.expire(now + CutOff - Millis{1}), "nothing is cut off before its time");
    const auto last = parser.expire(now + CutOff);
    Check(last.has_value() == (held > 0), "held bytes are cut off at their time");
    if (last) {
        Check(last->kind == ParserEvent::CutOff && last->bytes.size() == held,
              "the held bytes are cut off whole");
        take({*last});
    }
    Check(parser.pending() == 0 && !parser.deadline(), "nothing is held after the cut-off");
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<Read> reads = ParseReads(data, size);
    Bytes stream;
    for (const Read& r : reads)
        stream.insert(stream.end(), r.bytes.begin(), r.bytes.end());

    Bytes accounted;
    const std::vector<ParserEvent> fed = Run(reads, false, accounted);
    Check(accounted == stream, "every byte is accounted for once, in order");
    Bytes again;
    const std::vector<ParserEvent> expired = Run(reads, true, again);
    Check(SameEvents(fed, expired), "asking expire() first changes nothing");

    // The same bytes at one moment: at once, and a byte at a time.
    const std::vector<Read> atOnce{{stream, Millis{0}}};
    std::vector<Read> byteWise;
    for (std::size_t i = 0; i < stream.size(); ++i)
        byteWise.push_back({std::span<const std::uint8_t>(stream).subspan(i, 1), Millis{0}});
    Bytes ignored;
    Check(SameEvents(Joined(Run(atOnce, false, ignored)), Joined(Run(byteWise, false, ignored))),
          "where the bytes are cut into reads does not matter");
    return 0;
}
