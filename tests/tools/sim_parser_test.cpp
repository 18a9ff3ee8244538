/*
 * Checks the simulator's frame parser against byte streams by turning its events into short texts,
 * such as "frame 7E 01 00 04", and comparing them with expected lists. Each stream case is fed
 * once in one piece and once a byte at a time, and both must yield the same events. A whole-fed
 * parser must also hold the expected number of unfinished bytes. The stream cases show the rules:
 * a frame is 7E, a length byte, 00, a type from 4 to 11, and length − 1 more bytes. Bytes that fit
 * no frame are reported as skipped or bad. The timed tests show a held frame being cut off once
 * its deadline passes.
 */
#include "frameparser.h"
#include "tests/support/hex.h"

#include "tests/tools/test_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace dalmora::sim {
namespace {

using test::Bytes;
using test::Hex;

// The stream cases use one instant throughout; the timed tests measure from here by adding Millis
// offsets.
const TimePoint T0{};

using test::Slug;

// Each event kind gets a fixed prefix ahead of its bytes in hex, so expected events can be written
// as plain strings.
std::string Describe(const ParserEvent& e) {
    switch (e.kind) {
    case ParserEvent::Frame:
        return "frame " + Hex(e.bytes);
    case ParserEvent::Skipped:
        return "skipped " + Hex(e.bytes);
    case ParserEvent::BadHeader:
        return "bad " + Hex(e.bytes);
    case ParserEvent::CutOff:
        return "cut " + Hex(e.bytes);
    }
    // Only reached by a kind that the switch does not list.
    return "?";
}

// Events as text; neighbouring skipped runs are joined, since how garbage is
// split into runs depends on how the bytes were chunked.
void Append(std::vector<std::string>& out, const std::vector<ParserEvent>& events) {
    for (const ParserEvent& e : events) {
        std::string text = Describe(e);
        // Feeding "AA BB" byte by byte yields two skipped events, "skipped AA" and "skipped BB";
        // here they join into "skipped AA BB", as one whole feed would report them.
        if (e.kind == ParserEvent::Skipped && !out.empty() && out.back().starts_with("skipped "))
            out.back() += " " + Hex(e.bytes);
        else
            out.push_back(std::move(text));
    }
}

std::vector<std::string> FeedWhole(const std::vector<std::uint8_t>& bytes) {
    FrameParser parser;
    std::vector<std::string> out;
    Append(out, parser.feed(bytes, T0));
    return out;
}

// Uses a single parser for the whole stream, so a frame is assembled across many feed calls; this
// checks that the parser keeps its partial state between calls.
std::vector<std::string> FeedBytewise(const std::vector<std::uint8_t>& bytes) {
    FrameParser parser;
    std::vector<std::string> out;
    for (std::uint8_t b : bytes)
        Append(out, parser.feed(std::vector<std::uint8_t>{b}, T0));
    return out;
}

// In the case "7E 03 00 05 7E", pending is 5: a length of 3 needs 6 bytes in all, and only 5 have
// arrived.
struct StreamCase {
    const char* what;
    std::string stream;
    std::vector<std::string> events;
    std::size_t pending; // bytes of an unfinished frame left at the end
};

// GoogleTest prints a failing parameter with this, so a failure shows the case's description
// instead of raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.what;
}

class ParserStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ParserStream, RecognisesFramesWholeAndByteByByte) {
    const StreamCase& c = GetParam();
    const auto bytes = Bytes(c.stream);
    EXPECT_EQ(FeedWhole(bytes), c.events) << c.what << " (fed whole)";
    EXPECT_EQ(FeedBytewise(bytes), c.events) << c.what << " (fed byte by byte)";

    // Pending is checked only after a whole feed; the byte-by-byte run must reach the same events
    // but is not checked for pending.
    FrameParser parser;
    parser.feed(bytes, T0);
    EXPECT_EQ(parser.pending(), c.pending) << c.what;
}

// Each case is named by Slug, turning its description into letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, ParserStream,
    ::testing::Values(
        StreamCase{"a whole download",
                   "7E 03 00 05 7E 01 7E 01 00 04 7E 03 00 07 0A 0B 7E 01 00 06 7E 03 00 08 01 06",
                   {"frame 7E 03 00 05 7E 01", "frame 7E 01 00 04", "frame 7E 03 00 07 0A 0B",
                    "frame 7E 01 00 06", "frame 7E 03 00 08 01 06"},
                   0},
        StreamCase{"linkage frames",
                   "7E 02 00 09 05 7E 02 00 0A 01 7E 02 00 0B 00",
                   {"frame 7E 02 00 09 05", "frame 7E 02 00 0A 01", "frame 7E 02 00 0B 00"},
                   0},
        StreamCase{"a 7E inside the payload is data, not a new frame",
                   "7E 04 00 05 7E 7E 7E 7E 01 00 04",
                   {"frame 7E 04 00 05 7E 7E 7E", "frame 7E 01 00 04"},
                   0},
        StreamCase{"bytes before the first 7E are skipped",
                   "00 FF 13 7E 01 00 04",
                   {"skipped 00 FF 13", "frame 7E 01 00 04"},
                   0},
        StreamCase{"garbage between two frames",
                   "7E 01 00 05 AA BB 7E 01 00 04",
                   {"frame 7E 01 00 05", "skipped AA BB", "frame 7E 01 00 04"},
                   0},
        StreamCase{"length 0 drops the 7E and hunts on",
                   "7E 00 7E 01 00 04",
                   {"bad 7E 00", "skipped 00", "frame 7E 01 00 04"},
                   0},
        StreamCase{"third byte not 00",
                   "7E 01 05 04 7E 01 00 05",
                   {"bad 7E 01 05", "skipped 01 05 04", "frame 7E 01 00 05"},
                   0},
        StreamCase{"a stray 7E in front of a frame",
                   "7E 7E 01 00 04",
                   {"bad 7E 7E 01", "frame 7E 01 00 04"},
                   0},
        StreamCase{"type 3 is below the range",
                   "7E 01 00 03 7E 01 00 04",
                   {"bad 7E 01 00 03", "skipped 01 00 03", "frame 7E 01 00 04"},
                   0},
        StreamCase{"type 12 is above the range",
                   "7E 02 00 0C 01 7E 02 00 0B 01",
                   {"bad 7E 02 00 0C", "skipped 02 00 0C 01", "frame 7E 02 00 0B 01"},
                   0},
        StreamCase{"a header whose 7E is followed by another header start",
                   "7E 03 00 7E 01 00 04",
                   {"bad 7E 03 00 7E", "skipped 03 00", "frame 7E 01 00 04"},
                   0},
        StreamCase{"a frame still arriving is held", "7E 03 00 05 7E", {}, 5},
        StreamCase{"a lone 7E is held", "01 7E", {"skipped 01"}, 1}),
    [](const auto& info) { return Slug(info.param.what); });

// A length byte of FF (255) allows 3 + 255 = 258 bytes: 7E, FF, 00, the type 06, and 254 payload
// bytes. The trailing 7E must stay pending instead of joining the frame.
TEST(FrameParser, TakesTheLongestFrameTheLengthByteAllows) {
    std::vector<std::uint8_t> frame = Bytes("7E FF 00 06");
    for (int i = 0; i < 254; ++i)
        frame.push_back(static_cast<std::uint8_t>(i));
    frame.push_back(0x7E); // the start of whatever comes next

    FrameParser parser;
    const auto events = parser.feed(frame, T0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, ParserEvent::Frame);
    EXPECT_EQ(events[0].bytes.size(), 258u);
    EXPECT_EQ(events[0].type(), 6);
    EXPECT_EQ(events[0].payload().size(), 254u);
    EXPECT_EQ(parser.pending(), 1u);
}

TEST(FrameParser, DropsAFrameCutOffAfterTheTimeout) {
    // The timeout given here is 1000 ms; a parser with no bytes held has no deadline.
    FrameParser parser(Millis{1000});
    EXPECT_FALSE(parser.deadline());
    parser.feed(Bytes("7E 05 00 04 01"), T0);
    ASSERT_TRUE(parser.deadline());
    EXPECT_EQ(*parser.deadline(), T0 + Millis{1000});

    // A byte that keeps coming re-arms the count-down.
    parser.feed(Bytes("02"), T0 + Millis{900});
    // The second feed at 900 ms moved the deadline to 1900 ms, so nothing is cut at 1500 ms. Six
    // of the 5 + 3 = 8 bytes are held.
    EXPECT_FALSE(parser.expire(T0 + Millis{1500}));
    EXPECT_EQ(parser.pending(), 6u);

    // Expiry fires at exactly the deadline: 900 + 1000 = 1900.
    const auto cut = parser.expire(T0 + Millis{1900});
    ASSERT_TRUE(cut);
    EXPECT_EQ(Describe(*cut), "cut 7E 05 00 04 01 02");
    EXPECT_EQ(parser.pending(), 0u);
    EXPECT_FALSE(parser.deadline());
    EXPECT_FALSE(parser.expire(T0 + Millis{5000}));
}

TEST(FrameParser, BytesAfterTheTimeoutStartAfresh) {
    // The same bytes complete the old frame when they come in time, and form
    // a frame of their own when the old one has been cut off.
    const auto head = Bytes("7E 05 00 04 01");
    const auto next = Bytes("7E 01 00 05");

    // With the default timeout, bytes fed 500 ms later still join the held frame. The frame needs
    // 8 bytes, so "7E 01 00" completes it and "05" is left over.
    FrameParser inTime;
    inTime.feed(head, T0);
    std::vector<std::string> a;
    Append(a, inTime.feed(next, T0 + Millis{500}));
    EXPECT_EQ(a, (std::vector<std::string>{"frame 7E 05 00 04 01 7E 01 00", "skipped 05"}));

    // At 1500 ms, a feed first reports the held frame as cut off and then parses the new bytes
    // afresh. The default timeout must therefore be above 500 ms and at most 1500 ms.
    FrameParser late;
    late.feed(head, T0);
    std::vector<std::string> b;
    Append(b, late.feed(next, T0 + Millis{1500}));
    EXPECT_EQ(b, (std::vector<std::string>{"cut 7E 05 00 04 01", "frame 7E 01 00 05"}));
}

} // namespace
} // namespace dalmora::sim
