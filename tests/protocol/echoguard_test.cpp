// The echo guard on its own, fed bytes and ticks: which bytes it passes on
// to the replies, which it holds, which frames it says came back, and when it
// says that the line returns what is sent.
#include "protocol/echoguard.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalmora::protocol {
namespace {

using test::Bytes;
using test::Hex;
using State = EchoGuard::State;

// What the guard did, in order: "pass 7E 01 00 09" (the bytes passed on
// together), "echo 7E 02 00 09 FA" (what came back), "quiet", "line echoes".
class Log {
public:
    // Consecutive pass outcomes merge into one "pass ..." entry until an event flushes it, so a
    // frame released over several take or tick calls shows as one line; an empty span adds nothing
    // and starts no entry.
    void pass(std::span<const std::uint8_t> bytes) {
        if (bytes.empty())
            return;
        if (passing_.empty())
            passing_ = "pass ";
        else
            passing_ += ' ';
        passing_ += Hex(bytes);
    }
    void event(const std::string& what) {
        flush();
        events_.push_back(what);
    }
    // Flushing here keeps bytes passed after the last event, which no later event would flush.
    std::vector<std::string> events() {
        flush();
        return events_;
    }

private:
    void flush() {
        if (!passing_.empty())
            events_.push_back(passing_);
        passing_.clear();
    }
    std::string passing_;
    std::vector<std::string> events_;
};

// Runs `script` through a guard that watches `sent`: an item is bytes in hex,
// "tick" or "tick xN" (N ticks without a byte; a tick also follows every item
// of bytes), or "answered".
struct Fed {
    std::vector<std::string> events;
    State state;
    // The guard's held byte count at the end; the table test expects it to be zero exactly when
    // the state is Passing.
    std::size_t held;
};

// Every sent frame is handed to expect before any byte, and each run uses a fresh guard, so no
// case sees another's kept frames or hold.
Fed Feed(const std::vector<std::string>& sent, const std::vector<std::string>& script) {
    EchoGuard guard;
    for (const std::string& frame : sent)
        guard.expect(Bytes(frame));
    Log log;
    const auto tick = [&] {
        const EchoGuard::Outcome out = guard.tick();
        log.pass(out.pass);
        // "line echoes" is asked only on a tick that reports quiet, so in the unanswered-echo row
        // the 300 ticks after the first quiet add nothing.
        if (out.quiet) {
            log.event("quiet");
            if (guard.lineEchoes())
                log.event("line echoes");
        }
    };
    for (const std::string& item : script) {
        if (item == "answered") {
            guard.answered();
        } else if (item.rfind("tick", 0) == 0) {
            // "tick x15" gives substr(6) "15" and so 15 ticks; a plain "tick" gives one.
            const int n = item.size() > 6 ? std::stoi(item.substr(6)) : 1;
            for (int i = 0; i < n; ++i)
                tick();
        } else {
            for (const std::uint8_t byte : Bytes(item)) {
                // The same byte is offered again while the outcome sets again: for "7E 7E 02 00 09
                // 05" the held 7E is passed on and the second 7E, offered again, begins the frame
                // anew.
                for (;;) {
                    const EchoGuard::Outcome out = guard.take(byte);
                    log.pass(out.pass);
                    // Comparing the two as hex text marks an echo "(changed)" when the bytes that
                    // came back differ from the kept frame.
                    if (!out.echoSent.empty())
                        log.event("echo " + Hex(out.echoCame) +
                                  (Hex(out.echoCame) == Hex(out.echoSent) ? "" : " (changed)"));
                    if (!out.again)
                        break;
                }
            }
            // Every item of bytes ends with one tick, so "7E 02 00 09" then "tick x198" makes 199
            // ticks after the last byte.
            tick();
        }
    }
    return {log.events(), guard.state(), guard.heldCount()};
}

struct GuardCase {
    const char* what;
    std::vector<std::string> sent;
    std::vector<std::string> script;
    std::vector<std::string> events;
    State state = State::Passing;
    // Makes gtest print the row's description rather than its raw fields when a case fails.
    friend void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.what; }
};

// Delay matches the shutdown-delay frame built in frame_test; OpenCode has a two-byte payload so
// rows can change one or both of its payload bytes.
const std::string Delay = "7E 02 00 09 05";
const std::string OpenCode = "7E 03 00 05 01 02";

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, PassesHoldsAndNamesTheEchoes) {
    const GuardCase& c = GetParam();
    const Fed run = Feed(c.sent, c.script);
    EXPECT_EQ(run.events, c.events);
    EXPECT_EQ(run.state, c.state);
    // Held bytes go with a state other than Passing, so a zero count must match Passing and any
    // other state must hold at least one byte.
    EXPECT_EQ(run.held == 0, c.state == State::Passing);
}

// The rows show the rules: a four-byte frame is never kept, a header must match exactly, one
// changed payload byte of one or two and two of eight still count as an echo while two of two do
// not, held bytes wait through the hold then pass, an echo forgets older kept frames, and quiet
// forgets all of them.
INSTANTIATE_TEST_SUITE_P(
    Table, Guard,
    ::testing::Values(
        GuardCase{"a byte that begins no kept frame passes at once",
                  {Delay},
                  {"00 00 00 09"},
                  {"pass 00 00 00 09"}},
        GuardCase{"nothing kept: everything passes", {}, {Delay}, {"pass 7E 02 00 09 05"}},
        GuardCase{"a frame of four bytes is a reply's size and is not kept",
                  {"7E 01 00 05"},
                  {"7E 01 00 05"},
                  {"pass 7E 01 00 05"}},
        GuardCase{"the start of a header is held", {Delay}, {"7E 02"}, {}, State::Header},
        GuardCase{"a whole header is held: the rest of the frame is awaited",
                  {Delay},
                  {"7E 02 00 09"},
                  {},
                  State::Body},
        GuardCase{"the whole frame came back", {Delay}, {Delay}, {"echo 7E 02 00 09 05"}},
        GuardCase{"a controller's reply differs in its second byte and passes whole",
                  {Delay},
                  {"7E 01 00 09"},
                  {"pass 7E 01 00 09"}},
        GuardCase{"the last byte changed on the way: still the frame come back",
                  {Delay},
                  {"7E 02 00 09 FA"},
                  {"echo 7E 02 00 09 FA (changed)"}},
        GuardCase{"one of two payload bytes changed: the frame come back",
                  {OpenCode},
                  {"7E 03 00 05 01 FD"},
                  {"echo 7E 03 00 05 01 FD (changed)"}},
        GuardCase{"both of two payload bytes changed: the header was a reply",
                  {OpenCode},
                  {"7E 03 00 05 FE FD"},
                  {"pass 7E 03 00 05 FE FD"}},
        GuardCase{"eight payload bytes may come back with two changed",
                  {"7E 09 00 05 01 02 03 04 05 06 07 08"},
                  {"7E 09 00 05 01 F2 03 04 05 06 F7 08"},
                  {"echo 7E 09 00 05 01 F2 03 04 05 06 F7 08 (changed)"}},
        GuardCase{
            "a changed header is no echo", {Delay}, {"7E 02 01 09 05"}, {"pass 7E 02 01 09 05"}},
        GuardCase{"in two pieces 150 ms apart, cut in the header",
                  {Delay},
                  {"7E 02", "tick x15", "00 09 05"},
                  {"echo 7E 02 00 09 05"}},
        GuardCase{"in two pieces 150 ms apart, cut after the header",
                  {Delay},
                  {"7E 02 00 09", "tick x15", "05"},
                  {"echo 7E 02 00 09 05"}},
        GuardCase{"held bytes wait 198 quiet ticks ...",
                  {Delay},
                  {"7E 02 00 09", "tick x198"},
                  {},
                  State::Body},
        GuardCase{"... and go to the replies at the 199th: a header alone is a reply",
                  {Delay},
                  {"7E 02 00 09", "tick x199"},
                  {"pass 7E 02 00 09", "quiet"}},
        GuardCase{"a byte that leaves the frame but begins it anew is held again",
                  {Delay},
                  {"7E 7E 02 00 09 05"},
                  {"pass 7E", "echo 7E 02 00 09 05"}},
        GuardCase{"an echo that nothing answers: the line echoes, said once",
                  {Delay},
                  {Delay, "tick x199", "tick x300"},
                  {"echo 7E 02 00 09 05", "quiet", "line echoes"}},
        GuardCase{"an echo that the controller answered says nothing",
                  {Delay},
                  {Delay, "answered", "tick x199"},
                  {"echo 7E 02 00 09 05", "quiet"}},
        GuardCase{"the kept frames are forgotten when the line falls quiet",
                  {Delay},
                  {"00", "tick x199", Delay},
                  {"pass 00", "quiet", "pass 7E 02 00 09 05"}},
        GuardCase{"an echo forgets the older frames, whose echoes would have come first",
                  {OpenCode, Delay},
                  {Delay, OpenCode},
                  {"echo 7E 02 00 09 05", "pass 7E 03 00 05 01 02"}},
        GuardCase{"of two frames alike, the one that came back whole is named",
                  {"7E 02 00 09 05", "7E 02 00 09 07"},
                  {"7E 02 00 09 07", "7E 02 00 09 05"},
                  {"echo 7E 02 00 09 07", "pass 7E 02 00 09 05"}},
        GuardCase{"no byte at all: ticks change nothing", {Delay}, {"tick x500"}, {}}),
    [](const ::testing::TestParamInfo<GuardCase>& info) {
        // Descriptions contain spaces and punctuation that gtest does not allow in test names, so
        // the 23 rows are named case0 to case22.
        return "case" + std::to_string(info.index);
    });

// A tick that brings no byte changes nothing exactly while the guard rests:
// from the first byte until the line has been quiet for the hold.
TEST(EchoGuardRest, RestsUntilAByteAndAgainAfterTheHold) {
    EchoGuard guard;
    guard.expect(Bytes(Delay));
    // Resting holds before any byte even with a frame kept; only a received byte ends it.
    EXPECT_TRUE(guard.resting());
    guard.take(0x7E);
    EXPECT_FALSE(guard.resting());
    // The index is streamed so a failure names the tick at which the guard rested too early.
    for (std::uint32_t i = 0; i < EchoHoldTicks; ++i) {
        EXPECT_FALSE(guard.resting()) << i;
        guard.tick();
    }
    // One tick more ends the hold, and the rest forgets the kept frames, as in the row where Delay
    // passes after quiet.
    guard.tick();
    EXPECT_TRUE(guard.resting());
    EXPECT_EQ(guard.framesKept(), 0u);
}

} // namespace
} // namespace dalmora::protocol
