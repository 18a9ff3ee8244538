// The download through a real pseudo-terminal: the bytes on the wire, and
// the pauses between them.
#include "protocol/download.h"
#include "tests/support/hex.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace dalmora::protocol {
namespace {

using namespace std::chrono;
using test::Hex;

// Wire opens the slave path of a pseudo-terminal as the serial port. The test then reads what was
// sent from the master side.
struct Wire {
    test::PtyPair pty;
    serial::SerialPortRecord port;
    ReceiverState rx;
    PlainBoxTexts boxes;
    test::RecordingMessages messages;
    test::RecordingStore store;

    Wire() {
        serial::TogglePort(port, pty.path());
        // closed equal to 0 shows that the toggle really opened the port.
        EXPECT_EQ(port.closed, 0) << pty.path();
        boxes.setText(Box::Parity, "无校验");
        boxes.setText(Box::Baud, "9600");
    }
    ~Wire() {
        // Toggling again closes the port, and only an open port is toggled.
        if (port.closed == 0)
            serial::TogglePort(port, "");
    }
    // The pty is drained after the run, so the returned hex is every byte the download put on the
    // wire.
    std::string Download(Pause& pause) {
        RunDownload(port, rx, boxes, messages, pause, store);
        return Hex(pty.Drain());
    }
};

// Skipping the pause keeps the byte tests fast. Timing is tested separately with ClockPause.
class NoPause final : public Pause {
public:
    void wait() override {}
};

TEST(DownloadOnTheWire, ExactBytesOfTheDocumentedCases) {
    struct Case {
        const char* what;
        const char* open;
        const char* close;
        const char* video;
        const char* rgb;
        std::string wire;
        std::vector<test::Shown> boxes;
    };
    // A malformed Video code leaves only the Open and Close frames on the wire, and "0" in Open
    // leaves nothing. The store is expected once exactly when no box was shown.
    const Case cases[] = {
        {"all four codes empty",
         "",
         "",
         "",
         "",
         "7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 03 00 08 02 01",
         {}},
        {"malformed Video code",
         "7E 01",
         "02",
         "1 2",
         "03",
         "7E 03 00 05 7E 01 7E 02 00 04 02",
         {{"数据有错，检查视频代码", "com error"}}},
        {"Open code '0' stops at once",
         "0",
         "",
         "",
         "",
         "",
         {{"数据有错，检查开代码", "com error"}}},
    };
    for (const Case& c : cases) {
        Wire w;
        w.boxes.setText(Box::Open, c.open);
        w.boxes.setText(Box::Close, c.close);
        w.boxes.setText(Box::Video, c.video);
        w.boxes.setText(Box::Rgb, c.rgb);
        NoPause pause;
        EXPECT_EQ(w.Download(pause), c.wire) << c.what;
        EXPECT_EQ(w.messages.shown, c.boxes) << c.what;
        EXPECT_EQ(w.store.count, c.boxes.empty() ? 1 : 0) << c.what;
    }
}

TEST(DownloadOnTheWire, LongestCodeAndTheRefusedOne) {
    std::string longest, tooLong;
    for (int i = 0; i < 254; ++i)
        longest += "5A ";
    // tooLong appends "5A" with no space, making 255 bytes.
    tooLong = longest + "5A";
    {
        Wire w;
        w.boxes.setText(Box::Rgb, longest);
        NoPause pause;
        const auto wire = test::Bytes(w.Download(pause));
        // Three empty code frames of 4 bytes, the 258-byte Rgb frame, and the 6-byte parameter
        // frame.
        ASSERT_EQ(wire.size(), 4u * 3 + 258 + 6);
        EXPECT_EQ(Hex(std::span(wire).subspan(12, 4)), "7E FF 00 06");
        EXPECT_EQ(Hex(std::span(wire).subspan(12 + 258)), "7E 03 00 08 02 01");
    }
    {
        Wire w;
        w.boxes.setText(Box::Rgb, tooLong);
        NoPause pause;
        EXPECT_EQ(w.Download(pause), "7E 01 00 05 7E 01 00 04 7E 01 00 07");
        EXPECT_EQ(w.messages.shown,
                  (std::vector<test::Shown>{{"数据有错，检查电脑代码", "com error"}}));
    }
}

// With the real pause: a code frame, 250 ms, the next; the serial-parameter
// frame follows the last pause directly.
TEST(DownloadOnTheWire, PausesStandAfterEachCodeFrameOnly) {
    Wire w;
    std::vector<std::pair<steady_clock::time_point, std::string>> arrivals;
    // The reader thread polls the master side every 50 ms, for up to 3 s, until it has five reads.
    // Each read is expected to hold exactly one frame, which the real pauses between frames make
    // likely.
    std::thread controller([&] {
        const auto until = steady_clock::now() + seconds(3);
        while (arrivals.size() < 5 && steady_clock::now() < until) {
            if (!w.pty.WaitFor(POLLIN, milliseconds(50)))
                continue;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(w.pty.master(), buffer, sizeof buffer);
            if (n > 0)
                arrivals.emplace_back(steady_clock::now(),
                                      Hex({buffer, static_cast<std::size_t>(n)}));
        }
    });
    // ClockPause gives the real 250 ms pause, so each of the four gaps must fall between 240 and
    // 400 ms. The whole run takes four pauses, hence 1000 to 1300 ms.
    ClockPause pause;
    const auto start = steady_clock::now();
    RunDownload(w.port, w.rx, w.boxes, w.messages, pause, w.store);
    const auto took = steady_clock::now() - start;
    controller.join();

    ASSERT_EQ(arrivals.size(), 5u);
    const char* frames[] = {"7E 01 00 05", "7E 01 00 04", "7E 01 00 07", "7E 01 00 06",
                            "7E 03 00 08 02 01"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(arrivals[i].second, frames[i]);
    for (int i = 1; i < 5; ++i) {
        const auto gap = duration_cast<milliseconds>(arrivals[i].first - arrivals[i - 1].first);
        EXPECT_GE(gap.count(), 240) << "before frame " << i;
        EXPECT_LT(gap.count(), 400) << "before frame " << i;
    }
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, milliseconds(1300));
}

} // namespace
} // namespace dalmora::protocol
