// The adapter is pulled: the controller's end of the line goes away while the
// port is idle, during the pauses of a download and while the linkage dialog
// is open. Nothing crashes or freezes, the process does not spin, the device
// is let go and the window goes on working on another line.

#include "app/receivescheduler.h"
#include "tests/field/field_forms.h"
#include "tests/support/hex.h"

#include <QElapsedTimer>

#include <thread>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The share of one core that the process may use once the line is gone.
constexpr double IdleCpuLimit = 0.05;

class PulledAdapter : public FieldForms {
protected:
    // After the pull: the port was let go and said so once, the process rests,
    // and the device is no longer held.
    void ExpectReleased(const std::string& device) {
        EXPECT_EQ(serial::SerialPort.closed, 1);
        EXPECT_EQ(serial::SerialPort.handle, -1);
        EXPECT_FALSE(serial::SerialPort.lost);
        EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
        EXPECT_EQ(Count(PortNotOpen, ComError), 1u);
        EXPECT_FALSE(HoldsDescriptorOn(device));
        const double cpu = CpuShareWhileIdle(1000ms);
        RecordProperty("cpu_share_after_pull", std::to_string(cpu));
        EXPECT_LT(cpu, IdleCpuLimit) << "the process keeps busy after the pull";
        EXPECT_EQ(Count(PortNotOpen, ComError), 1u) << "said once only";
        EXPECT_TRUE(errors.messages.empty());
    }

    // The window works on a new line: the port opens, a setting is sent and
    // its confirmation shown.
    void ExpectUsableOnANewLine() {
        LoopPty next;
        OpenOn(next);
        const std::size_t before = boxes.shown.size();
        std::vector<std::uint8_t> sent;
        WithLinkageDialog([&] {
            Form2->Button2->click();
            sent = next.Receive(5, 500ms);
        });
        EXPECT_EQ(Hex(sent), "7E 02 00 0A 00");
        ASSERT_TRUE(next.Send(Bytes("00 00 00 0A")));
        EXPECT_TRUE(WaitUntil([&] { return boxes.shown.size() > before; }, 1000ms));
        EXPECT_EQ(boxes.shown.back().text, SettingDone);
        form1->Button2->click();
        EXPECT_EQ(serial::SerialPort.closed, 1);
    }
};

TEST_F(PulledAdapter, WhileThePortIsIdle) {
    MakeForms();
    LoopPty line;
    OpenOn(line);
    // The receive timer rests and the device is watched instead.
    ASSERT_TRUE(WaitUntil([&] { return form1->scheduler().resting(); }, 500ms));

    line.CloseMaster();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitUntil([&] { return Count(PortNotOpen, ComError) == 1; }, 1000ms));
    RecordProperty("ms_until_noticed", std::to_string(clock.elapsed()));
    EXPECT_LT(clock.elapsed(), 200);
    ExpectReleased(line.path());
    ExpectUsableOnANewLine();
}

TEST_F(PulledAdapter, DuringTheDownloadsPauses) {
    clockPause = true; // the real 250 ms pauses
    MakeForms();
    LoopPty line;
    OpenOn(line);
    SetValidCodes();

    std::thread puller([&] {
        std::this_thread::sleep_for(300ms);
        line.CloseMaster();
    });
    const auto start = Clock::now();
    form1->Button3->click();
    const double took = SecondsBetween(start, Clock::now());
    puller.join();
    RecordProperty("download_seconds", std::to_string(took));
    EXPECT_GE(took, 0.95);
    EXPECT_LT(took, 1.5) << "the writes after the pull must not wait";

    ASSERT_TRUE(WaitUntil([&] { return Count(PortNotOpen, ComError) == 1; }, 1000ms));
    EXPECT_EQ(Count(DownloadDone, DownloadCaption), 0u);
    ExpectReleased(line.path());

    // A whole download on the next line succeeds.
    LoopPty next;
    OpenOn(next);
    form1->Button3->click();
    EXPECT_EQ(next.Receive(200, 300ms).size(), 5u * 6u); // five frames, two-byte payloads
    ASSERT_TRUE(next.Send(Bytes("00 00 00 05 00 00 00 04 00 00 00 07 00 00 00 06 00 00 00 08")));
    EXPECT_TRUE(WaitUntil([&] { return Count(DownloadDone, DownloadCaption) == 1; }, 1000ms));
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(PulledAdapter, WhileTheLinkageDialogIsOpen) {
    MakeForms();
    LoopPty line;
    OpenOn(line);

    bool noticedInDialog = false;
    double cpuInDialog = 1;
    double slowestSet = 0;
    WithLinkageDialog([&] {
        Form2->Button1->click();
        EXPECT_EQ(line.Receive(5, 500ms).size(), 5u);
        line.CloseMaster();
        // The ticks go on in the dialog's modal loop and notice it there.
        noticedInDialog = WaitUntil([&] { return Count(PortNotOpen, ComError) == 1; }, 1000ms);
        cpuInDialog = CpuShareWhileIdle(1000ms);
        for (QPushButton* set : {Form2->Button1, Form2->Button2, Form2->Button3}) {
            const auto start = Clock::now();
            set->click();
            slowestSet = std::max(slowestSet, SecondsBetween(start, Clock::now()));
        }
        EXPECT_TRUE(Form2->isVisible());
    });
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(noticedInDialog);
    RecordProperty("cpu_share_in_dialog", std::to_string(cpuInDialog));
    EXPECT_LT(cpuInDialog, IdleCpuLimit);
    EXPECT_LT(slowestSet, 0.1);
    ExpectReleased(line.path());

    // The dialog is refused now that the port is closed, and works once it
    // is open again.
    form1->Button5->click();
    EXPECT_EQ(Count(PortNotOpen, ComError), 2u);
    ExpectUsableOnANewLine();
}

} // namespace
} // namespace dalmora::test
