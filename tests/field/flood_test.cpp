// Floods and noise on the line: random bytes before the replies leave the
// receiver out of step only until the idle drop, after which a download goes
// through; and a flood of a megabyte does not make the program grow.

#include "tests/field/field_forms.h"
#include "tests/support/hex.h"

#include <random>
#include <sys/ioctl.h>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::uint8_t> DownloadReplies =
    Bytes("00 00 00 05 00 00 00 04 00 00 00 07 00 00 00 06 00 00 00 08");

std::vector<std::uint8_t> Noise(std::size_t count, std::mt19937& random, bool quiet) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(byte(random));
        // Quiet noise holds no reply type the receiver acts on (4 to 11).
        if (quiet && b >= 4 && b <= 11)
            b = static_cast<std::uint8_t>(b + 0x40);
    }
    return bytes;
}

class Floods : public FieldForms {
protected:
    void SetUp() override {
        FieldForms::SetUp();
        MakeForms();
    }
    // Sends the bytes in chunks, letting the ticks run between them.
    void Flood(const std::vector<std::uint8_t>& bytes, std::size_t chunk) {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const auto end = bytes.begin() + static_cast<long>(std::min(at + chunk, bytes.size()));
            ASSERT_TRUE(line.Send({bytes.begin() + static_cast<long>(at), end}));
            QCoreApplication::processEvents();
        }
    }
    // The line has been read empty and no partial reply is counting down.
    bool ReceiverQuiet(std::chrono::milliseconds timeout) {
        return WaitUntil(
            [] {
                return protocol::Receiver.rxFramePos == 0 &&
                       protocol::ReceiverResting(protocol::Receiver);
            },
            timeout);
    }
    // Nothing of a flood is left in the driver: the receive queue has stayed
    // empty for 200 ms. A flood that is discarded whole leaves the receiver
    // quiet while the driver still holds the rest of it, and a reply sent
    // behind that rest goes with it.
    bool LineDrained(std::chrono::milliseconds timeout) {
        auto emptySince = std::chrono::steady_clock::now();
        return WaitUntil(
            [&] {
                int waiting = 0;
                ::ioctl(serial::SerialPort.handle, FIONREAD, &waiting);
                const auto now = std::chrono::steady_clock::now();
                if (waiting != 0)
                    emptySince = now;
                return now - emptySince >= 200ms;
            },
            timeout);
    }
    LoopPty line;
};

TEST_F(Floods, NoiseThenRepliesRecoversThroughTheIdleDropAndTheNextDownloadSucceeds) {
    OpenOn(line);
    SetValidCodes();
    form1->Button3->click();
    line.Discard();

    // Ten kilobytes of noise: whatever it makes the receiver do, boxes
    // included, it is taken without harm.
    std::mt19937 random(20240611);
    Flood(Noise(10 * 1024, random, false), 1024);
    RunEventsFor(100ms);
    // Then the replies of the download, one byte out of step with the
    // receiver's four-byte grid (filled up with noise that holds no reply).
    const std::size_t fill = (5 - protocol::Receiver.rxFramePos) % 4;
    std::vector<std::uint8_t> late = Noise(fill, random, true);
    late.insert(late.end(), DownloadReplies.begin(), DownloadReplies.end());
    const std::size_t successes = Count(DownloadDone, DownloadCaption);
    Flood(late, 1024);
    ASSERT_TRUE(WaitUntil([] { return protocol::Receiver.rxFramePos == 1; }, 500ms));
    // Out of step, the replies were not taken for acknowledgements; the
    // partial reply left over is dropped once the line is quiet.
    ASSERT_TRUE(ReceiverQuiet(3000ms));
    EXPECT_EQ(Count(DownloadDone, DownloadCaption), successes);

    form1->Button3->click();
    ASSERT_TRUE(line.Send(DownloadReplies));
    EXPECT_TRUE(
        WaitUntil([&] { return Count(DownloadDone, DownloadCaption) == successes + 1; }, 1000ms));
    EXPECT_EQ(protocol::Receiver.downloadStep, protocol::DownloadComplete);
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(serial::SerialPort.closed, 0);
}

TEST_F(Floods, AMegabyteOfNoiseDoesNotMakeTheProgramGrow) {
    OpenOn(line);
    std::mt19937 random(7);
    // Warm up: every path of the reading is taken once before measuring.
    Flood(Noise(64 * 1024, random, true), 4096);
    ASSERT_TRUE(ReceiverQuiet(3000ms));
    const long before = ResidentKiB();

    Flood(Noise(1024 * 1024, random, true), 4096);
    ASSERT_TRUE(ReceiverQuiet(3000ms));
    const long after = ResidentKiB();
    RecordProperty("rss_before_kib", std::to_string(before));
    RecordProperty("rss_after_kib", std::to_string(after));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back, so the resident size tells
    // nothing here.
    (void)before;
    (void)after;
#else
    EXPECT_LT(after - before, 256) << "resident memory grew by " << after - before << " KiB";
#endif
    EXPECT_TRUE(boxes.shown.empty());

    // The receiver still takes replies.
    ASSERT_TRUE(LineDrained(3000ms));
    ASSERT_TRUE(line.Send(Bytes("00 00 00 0B")));
    EXPECT_TRUE(WaitUntil([&] { return Count(SettingDone, "投影机联动") == 1; }, 1000ms));
    EXPECT_TRUE(errors.messages.empty());
}

} // namespace
} // namespace dalmora::test
