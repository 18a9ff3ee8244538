// A stalled line: nobody reads the other end and the transmit queue fills
// up. Every write gives up after about one second, through each of the
// window's senders, and the window answers afterwards.

#include "tests/field/field_forms.h"
#include "tests/support/hex.h"

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "About one second": the write deadline with room for a loaded machine.
constexpr double WriteLimit = 1.3;

class StalledLine : public FieldForms {};

TEST_F(StalledLine, EveryWriteGivesUpAfterAboutASecondAndTheWindowAnswers) {
    TimingPause pause;
    MakeFormsWith(pause);
    LoopPty line;
    OpenOn(line);
    SetValidCodes();

    // Fill the transmit queue until a write has to wait.
    const std::vector<std::uint8_t> block(16384, 0x55);
    double stalled = 0;
    for (int i = 0; i < 64 && stalled < 0.5; ++i) {
        const auto start = Clock::now();
        serial::WritePort(serial::SerialPort, static_cast<std::uint32_t>(block.size()),
                          block.data());
        stalled = SecondsBetween(start, Clock::now());
    }
    ASSERT_GE(stalled, 0.5) << "the queue never filled";

    // A Set button of the linkage dialog.
    double set = 0;
    WithLinkageDialog([&] {
        const auto start = Clock::now();
        Form2->Button1->click();
        set = SecondsBetween(start, Clock::now());
    });
    RecordProperty("set_seconds", std::to_string(set));
    EXPECT_LT(set, WriteLimit);

    // A download: five writes, each timed from the pause before it.
    const auto start = Clock::now();
    form1->Button3->click();
    const auto end = Clock::now();
    ASSERT_EQ(pause.starts.size(), 4u);
    std::vector<double> writes;
    auto from = start;
    for (const auto& at : pause.starts) {
        writes.push_back(SecondsBetween(from, at));
        from = at;
    }
    writes.push_back(SecondsBetween(from, end)); // the last frame and the store
    std::string figures;
    for (double w : writes) {
        figures += std::to_string(w) + " ";
        EXPECT_LT(w, WriteLimit);
    }
    RecordProperty("download_write_seconds", figures);

    // The window answers: a reply is taken and confirmed, the port closes.
    EXPECT_FALSE(serial::SerialPort.lost);
    ASSERT_TRUE(line.Send(Bytes("00 00 00 09")));
    EXPECT_TRUE(WaitUntil([&] { return Count(SettingDone, "关机延时!") == 1; }, 1000ms));
    const auto closing = Clock::now();
    form1->Button2->click();
    EXPECT_LT(SecondsBetween(closing, Clock::now()), 0.5);
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(boxes.shown.size(), 1u);
}

} // namespace
} // namespace dalmora::test
