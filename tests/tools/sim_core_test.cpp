/*
 * Tests the controller simulator through its surface: receive feeds it bytes stamped with a time,
 * poll returns the answers due by a given time, and takeLog hands over the log. state,
 * nextDeadline and policy show what the simulator holds. In these tests a frame is 7E, then a
 * length that counts the type byte plus the payload, then 00, the type and the payload; an answer
 * is 7E 01 00 followed by the type. The tests cover decoding and its log lines, junk between
 * frames, the cut-off of unfinished frames, and how each fault option shapes the answers to a
 * five-frame download.
 */
#include "simulator.h"
#include "tests/support/hex.h"

#include "tests/tools/test_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace dalmora::sim {
namespace {

using test::Bytes;
using test::Hex;

// A default time point; every time in these tests is an offset from it.
const TimePoint T0{};

using test::Slug;

// The five frames of a download, in the order the tool sends them.
const std::vector<std::string> DownloadFrames{
    "7E 03 00 05 7E 01", "7E 01 00 04", "7E 03 00 07 0A 0B", "7E 01 00 06", "7E 03 00 08 01 06"};

// All five frames back to back, so that a single receive call carries the whole download.
std::vector<std::uint8_t> DownloadStream() {
    std::vector<std::uint8_t> out;
    for (const auto& f : DownloadFrames) {
        const auto b = Bytes(f);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Sends each download frame at its own time (10 ms apart), lets the clock
// run on for a minute and returns what went out, answer by answer.
std::vector<Answer> RunDownload(Simulator& sim) {
    // Frames go in at 0, 10, 20, 30 and 40 ms, so now ends at 50 ms and the last poll runs at
    // 60050 ms, late enough for delayed answers.
    std::vector<Answer> out;
    TimePoint now = T0;
    for (const auto& f : DownloadFrames) {
        sim.receive(Bytes(f), now);
        for (Answer& a : sim.poll(now))
            out.push_back(std::move(a));
        now += Millis{10};
    }
    for (Answer& a : sim.poll(now + Millis{60000}))
        out.push_back(std::move(a));
    return out;
}

// Each answer's bytes() includes its garbage in front, so the string is everything sent, in order.
std::string Wire(const std::vector<Answer>& answers) {
    std::vector<std::uint8_t> bytes;
    for (const Answer& a : answers) {
        const auto b = a.bytes();
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return Hex(bytes);
}

TEST(Simulator, AnswersADownloadAndKeepsTheCodes) {
    Simulator sim({});
    sim.receive(DownloadStream(), T0);
    const auto answers = sim.poll(T0);
    // With no faults, every frame's answer follows in frame order and all of them are due at once.
    EXPECT_EQ(Wire(answers), "7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08");

    const ControllerState& s = sim.state();
    // An empty close code shows as [], while a setting that was never received shows as -. Parity
    // and baud show their name together with the raw byte.
    EXPECT_EQ(s.describe(), "open=[7E 01] close=[] video=[0A 0B] computer=[] parity=even(1) "
                            "baud=115200(6) delay=- screen=- projector=-");

    const auto log = sim.takeLog();
    // Each frame is followed by the state and then by its answer.
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], "<- 7E 03 00 05 7E 01 = Open code: 7E 01");
    EXPECT_EQ(log[1], "   state: open=[7E 01] close=- video=- computer=- parity=- baud=- "
                      "delay=- screen=- projector=-");
    EXPECT_EQ(log[2], "-> reply 7E 01 00 05");
    // Three lines per frame put the second frame's reply at log[5].
    EXPECT_EQ(log[5], "-> reply 7E 01 00 04");
    EXPECT_TRUE(Contains(log, "<- 7E 01 00 04 = Close code: (empty)"));
    EXPECT_TRUE(Contains(log, "<- 7E 03 00 08 01 06 = serial parameters: parity even(1), baud "
                              "115200(6)"));
    EXPECT_TRUE(Contains(log, "-> reply 7E 01 00 08"));
    EXPECT_TRUE(sim.takeLog().empty());
}

struct MeaningCase {
    std::string frame;
    std::string meaning;
    std::string state; // describe() after the frame, on a fresh controller
};

void PrintTo(const MeaningCase& c, std::ostream* os) {
    *os << c.frame;
}

class FrameMeaning : public ::testing::TestWithParam<MeaningCase> {};

// In a frame string the type byte sits at characters 9 and 10, for example 09 in 7E 02 00 09 05,
// and the expected answer is built from it.
TEST_P(FrameMeaning, ShowsTheMeaningAndTheNewState) {
    const MeaningCase& c = GetParam();
    Simulator sim({});
    sim.receive(Bytes(c.frame), T0);
    const auto log = sim.takeLog();
    ASSERT_GE(log.size(), 2u) << c.frame;
    EXPECT_EQ(log[0], "<- " + c.frame + " = " + c.meaning);
    EXPECT_EQ(log[1], "   state: " + c.state);
    // Every frame that is recognised is answered, whatever it carried.
    EXPECT_EQ(Wire(sim.poll(T0)), "7E 01 00 " + c.frame.substr(9, 2));
}

// The state of a fresh controller, used for frames that change nothing.
const std::string Unset = "open=- close=- video=- computer=- parity=- baud=- delay=- screen=- "
                          "projector=-";

// Parity or baud bytes outside the known values show as unknown with the byte. A length too short
// for the type, as in 7E 02 00 08 01, which carries one of the two parameter bytes, changes
// nothing but is still answered. A delay of 10 is stored even though it is outside 1..9.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameMeaning,
    ::testing::Values(
        MeaningCase{"7E 02 00 06 7E", "Computer code: 7E",
                    "open=- close=- video=- computer=[7E] parity=- baud=- delay=- screen=- "
                    "projector=-"},
        MeaningCase{"7E 03 00 08 02 01", "serial parameters: parity none(2), baud 9600(1)",
                    "open=- close=- video=- computer=- parity=none(2) baud=9600(1) delay=- "
                    "screen=- projector=-"},
        MeaningCase{"7E 03 00 08 00 05", "serial parameters: parity odd(0), baud 76800(5)",
                    "open=- close=- video=- computer=- parity=odd(0) baud=76800(5) delay=- "
                    "screen=- projector=-"},
        MeaningCase{"7E 03 00 08 07 09", "serial parameters: parity unknown(7), baud unknown(9)",
                    "open=- close=- video=- computer=- parity=unknown(7) baud=unknown(9) "
                    "delay=- screen=- projector=-"},
        MeaningCase{"7E 02 00 08 01",
                    "serial parameters: 2 payload byte(s) expected, 1 received; nothing changed",
                    Unset},
        MeaningCase{"7E 02 00 09 05", "shutdown delay 5 min",
                    "open=- close=- video=- computer=- parity=- baud=- delay=5min screen=- "
                    "projector=-"},
        MeaningCase{"7E 02 00 09 0A", "shutdown delay 10 min (outside 1..9)",
                    "open=- close=- video=- computer=- parity=- baud=- delay=10min screen=- "
                    "projector=-"},
        MeaningCase{"7E 01 00 09",
                    "shutdown delay: 1 payload byte(s) expected, 0 received; nothing changed",
                    Unset},
        MeaningCase{"7E 02 00 0A 01", "screen linkage on(1)",
                    "open=- close=- video=- computer=- parity=- baud=- delay=- screen=on(1) "
                    "projector=-"},
        MeaningCase{"7E 02 00 0B 00", "projector linkage off(0)",
                    "open=- close=- video=- computer=- parity=- baud=- delay=- screen=- "
                    "projector=off(0)"},
        MeaningCase{"7E 02 00 0B 02", "projector linkage unknown(2)",
                    "open=- close=- video=- computer=- parity=- baud=- delay=- screen=- "
                    "projector=unknown(2)"}),
    [](const auto& info) { return Slug(info.param.frame); });

TEST(Simulator, ALaterFrameReplacesTheSetting) {
    Simulator sim({});
    sim.receive(Bytes("7E 03 00 05 7E 01 7E 02 00 0A 01"), T0);
    // The 7E 01 inside the first frame is read as payload because the length covers it. This
    // second receive then sets an empty open code and screen 0 over the earlier values.
    sim.receive(Bytes("7E 01 00 05 7E 02 00 0A 00"), T0);
    // An empty Bytes("") equals a code that is set but empty, unlike the unset code that the
    // cut-off test checks.
    EXPECT_EQ(sim.state().openCode, Bytes(""));
    EXPECT_EQ(sim.state().screenLink, 0);
}

TEST(Simulator, AnswersOnlyTheFramesFoundInGarbage) {
    Simulator sim({});
    sim.receive(Bytes("11 22 7E 00 7E 01 05 04 7E 02 00 09 03 33"), T0);
    // Only the shutdown-delay frame 7E 02 00 09 03 is whole, so it gets the only answer. The
    // headers with length 0 and with a third byte other than 00 are dropped.
    EXPECT_EQ(Wire(sim.poll(T0)), "7E 01 00 09");
    const auto log = sim.takeLog();
    EXPECT_TRUE(Contains(log, "skipped 2 bytes before 7E: 11 22"));
    EXPECT_TRUE(Contains(log, "dropped 7E, no frame header (length 0): 7E 00"));
    EXPECT_TRUE(Contains(log, "dropped 7E, no frame header (third byte 05, not 00): 7E 01 05"));
    EXPECT_TRUE(Contains(log, "<- 7E 02 00 09 03 = shutdown delay 3 min"));
    EXPECT_TRUE(Contains(log, "skipped 1 byte before 7E: 33"));
}

TEST(Simulator, ReportsAFrameCutOffWhenItsTimeComes) {
    // A frame's full size is its 3 header bytes plus its length, here 3 + 3 = 6, and only 5
    // arrive; the cut-off is 1000 ms.
    Simulator sim({}, Millis{1000});
    sim.receive(Bytes("7E 03 00 05 7E"), T0);
    ASSERT_TRUE(sim.nextDeadline());
    EXPECT_EQ(*sim.nextDeadline(), T0 + Millis{1000});
    EXPECT_TRUE(sim.poll(T0 + Millis{999}).empty());
    EXPECT_TRUE(sim.takeLog().empty());

    EXPECT_TRUE(sim.poll(T0 + Millis{1000}).empty());
    EXPECT_EQ(sim.takeLog(),
              std::vector<std::string>{"dropped unfinished frame, 5 bytes of 6: 7E 03 00 05 7E"});
    // Dropping the frame clears the deadline and leaves the open code unset.
    EXPECT_FALSE(sim.nextDeadline());
    EXPECT_FALSE(sim.state().openCode);
}

// What each fault option does to the answers of a download.
struct FaultCase {
    const char* what;
    FaultOptions faults;
    std::string wire;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.what;
}

// A captureless lambda converts to this function pointer, so each table row sets its options in
// one expression, starting from the defaults.
FaultOptions With(void (*set)(FaultOptions&)) {
    FaultOptions f;
    set(f);
    return f;
}

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, ShapesTheAnswersOfADownload) {
    const FaultCase& c = GetParam();
    Simulator sim(c.faults);
    EXPECT_EQ(Wire(RunDownload(sim)), c.wire) << c.what;
    // The faults touch only the answers: the controller still takes every frame.
    EXPECT_EQ(sim.state().parity, 1) << c.what;
    EXPECT_EQ(sim.state().videoCode, Bytes("0A 0B")) << c.what;
}

// With reorder, the answer to Close (04) moves behind the Video answer (07). partial {4} drops the
// type byte and leaves 7E 01 00. noAnswer removes only the listed types' answers. silent leaves
// the wire empty.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTable,
    ::testing::Values(
        FaultCase{"none", {}, "7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08"},
        FaultCase{"silent", With([](FaultOptions& f) { f.silent = true; }), ""},
        FaultCase{"no answer to 7", With([](FaultOptions& f) { f.noAnswer = {7}; }),
                  "7E 01 00 05 7E 01 00 04 7E 01 00 06 7E 01 00 08"},
        FaultCase{"no answer to 5 and 8", With([](FaultOptions& f) {
                      f.noAnswer = {5, 8};
                  }),
                  "7E 01 00 04 7E 01 00 07 7E 01 00 06"},
        FaultCase{"partial answer to 4", With([](FaultOptions& f) { f.partial = {4}; }),
                  "7E 01 00 05 7E 01 00 7E 01 00 07 7E 01 00 06 7E 01 00 08"},
        FaultCase{"reorder", With([](FaultOptions& f) { f.reorder = true; }),
                  "7E 01 00 05 7E 01 00 07 7E 01 00 04 7E 01 00 06 7E 01 00 08"},
        FaultCase{"reorder with no answer to 7", With([](FaultOptions& f) {
                      // The held Close answer still goes out when the Video frame arrives, even
                      // though the Video answer itself is dropped, so 04 stays ahead of 06.
                      f.reorder = true;
                      f.noAnswer = {7};
                  }),
                  "7E 01 00 05 7E 01 00 04 7E 01 00 06 7E 01 00 08"},
        FaultCase{"reorder with a delay", With([](FaultOptions& f) {
                      f.reorder = true;
                      // The 100 ms delay makes every answer later, but the final poll at 60050 ms
                      // still takes them all, in the same order as reorder alone.
                      f.delay = Millis{100};
                  }),
                  "7E 01 00 05 7E 01 00 07 7E 01 00 04 7E 01 00 06 7E 01 00 08"},
        FaultCase{"silent outweighs everything", With([](FaultOptions& f) {
                      f.silent = true;
                      f.garbage = 3;
                      f.reorder = true;
                  }),
                  ""}),
    [](const auto& info) { return Slug(info.param.what); });

// The first frames of a type go unanswered, the later ones are answered: a
// tool that sends again gets its answer on the next try.
TEST(Faults, SilentFirstLeavesOnlyTheFirstFramesOfATypeUnanswered) {
    // Trace: the first run leaves 5 and 7 unanswered, the second leaves only 7 (its second
    // silenced frame), and the third answers all five. The counts carry over between runs on the
    // same simulator.
    FaultOptions faults;
    faults.silentFirst = {{7, 2}, {5, 1}};
    Simulator sim(faults);
    EXPECT_EQ(Wire(RunDownload(sim)), "7E 01 00 04 7E 01 00 06 7E 01 00 08");
    EXPECT_EQ(Wire(RunDownload(sim)), "7E 01 00 05 7E 01 00 04 7E 01 00 06 7E 01 00 08");
    EXPECT_EQ(Wire(RunDownload(sim)),
              "7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08");
}

TEST(Faults, GarbageGoesInFrontOfEveryAnswerAndFollowsTheSeed) {
    FaultOptions faults;
    faults.garbage = 3;
    faults.partial = {6};
    faults.seed = 7;
    Simulator a(faults);
    Simulator b(faults);
    // a and b are built while the seed is 7, and c after it is set to 8; the test expects a and b
    // to match and c to differ.
    faults.seed = 8;
    Simulator c(faults);

    const auto answers = RunDownload(a);
    ASSERT_EQ(answers.size(), 5u);
    const std::vector<std::uint8_t> types{5, 4, 7, 6, 8};
    std::vector<std::uint8_t> allGarbage;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].garbage.size(), 3u);
        const auto bytes = answers[i].bytes();
        const std::string tail =
            types[i] == 6 ? "7E 01 00" : "7E 01 00 0" + std::to_string(types[i]);
        // substr(9) skips the three garbage bytes, which take nine characters of hex.
        EXPECT_EQ(Hex(bytes).substr(9), tail) << i;
        allGarbage.insert(allGarbage.end(), answers[i].garbage.begin(), answers[i].garbage.end());
    }
    // Random, not a fixed filler.
    EXPECT_GT(std::count_if(allGarbage.begin(), allGarbage.end(),
                            [&](std::uint8_t x) { return x != allGarbage[0]; }),
              0);
    EXPECT_EQ(Wire(RunDownload(b)), Wire(answers));
    EXPECT_NE(Wire(RunDownload(c)), Wire(answers));
    EXPECT_TRUE(Contains(a.takeLog(), "-> garbage 3 bytes: " + Hex(answers[0].garbage)));
}

// Frames at 0 and 50 ms with a 200 ms delay make their answers due at 200 and 250 ms; nextDeadline
// shows the earliest one still pending.
TEST(Faults, DelayHoldsEachAnswerBackFromItsOwnFrame) {
    FaultOptions faults;
    faults.delay = Millis{200};
    Simulator sim(faults);
    sim.receive(Bytes("7E 03 00 05 7E 01"), T0);
    sim.receive(Bytes("7E 01 00 04"), T0 + Millis{50});
    ASSERT_TRUE(sim.nextDeadline());
    EXPECT_EQ(*sim.nextDeadline(), T0 + Millis{200});

    EXPECT_TRUE(sim.poll(T0 + Millis{199}).empty());
    EXPECT_EQ(Wire(sim.poll(T0 + Millis{200})), "7E 01 00 05");
    EXPECT_EQ(*sim.nextDeadline(), T0 + Millis{250});
    EXPECT_TRUE(sim.poll(T0 + Millis{249}).empty());
    EXPECT_EQ(Wire(sim.poll(T0 + Millis{250})), "7E 01 00 04");
    EXPECT_FALSE(sim.nextDeadline());
}

TEST(Faults, ReorderHoldsACloseAnswerUntilTheNextVideoFrame) {
    FaultOptions faults;
    faults.reorder = true;
    Simulator sim(faults);
    sim.receive(Bytes("7E 01 00 04"), T0);
    // Even a minute later the Close answer stays held, so time alone does not free it.
    EXPECT_TRUE(sim.poll(T0 + Millis{60000}).empty());
    EXPECT_TRUE(sim.policy().held());
    EXPECT_TRUE(Contains(sim.takeLog(),
                         "-> answer to Close code (4) held back until the next Video code "
                         "(--reorder)"));

    // Other frames pass it; a second Close frame lets the first answer go.
    sim.receive(Bytes("7E 02 00 09 01"), T0);
    EXPECT_EQ(Wire(sim.poll(T0)), "7E 01 00 09");
    sim.receive(Bytes("7E 02 00 04 33"), T0);
    EXPECT_EQ(Wire(sim.poll(T0)), "7E 01 00 04");
    // The Video frame's own answer goes first and the held Close answer right after it, which
    // leaves nothing held.
    sim.receive(Bytes("7E 01 00 07"), T0);
    EXPECT_EQ(Wire(sim.poll(T0)), "7E 01 00 07 7E 01 00 04");
    EXPECT_FALSE(sim.policy().held());
}

} // namespace
} // namespace dalmora::sim
