/*
 * Tests RunDownload. It reads the Open, Close, Video and Rgb code boxes plus the parity and baud
 * boxes. It sends one frame per code in that order, with a pause after each code frame, then a
 * serial-parameter frame, then calls the store. A frame is 7E, a length byte of payload size plus
 * one, 00, a type byte (Open 05, Close 04, Video 07, Rgb 06, parameters 08), then the payload.
 * Bench points every fake at one shared log, so writes, pauses, boxes and the store call are
 * checked as a single sequence. Further tests cover the run's result, FirstBadCode,
 * CodeTooLongDetail and DelayLoop.
 */
#include "protocol/download.h"
#include "tests/support/recording_services.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dalmora::protocol {
namespace {

using test::Shown;

// This is the caption of every error box the download shows in these tests.
constexpr const char* kComError = "com error";

// A download run against a fake wire, with every event in one log.
struct Bench {
    test::WireDevice device;
    serial::SerialPortRecord port;
    ReceiverState rx;
    PlainBoxTexts boxes;
    std::vector<std::string> log;
    test::RecordingMessages messages;
    test::CountingPause pause;
    test::RecordingStore store;

    // The port opens on the fake device unless open is false. Parity "无校验" with baud "9600" gives
    // the parameter payload 02 01, and all four codes start empty.
    explicit Bench(bool open = true) {
        port.device = &device;
        if (open)
            serial::TogglePort(port, "/dev/fake");
        // Sharing one log is what lets the tests assert the order between writes, pauses and the
        // store call.
        device.log = messages.log = pause.log = store.log = &log;
        boxes.setText(Box::Parity, "无校验");
        boxes.setText(Box::Baud, "9600");
        for (Box b : {Box::Open, Box::Close, Box::Video, Box::Rgb})
            boxes.setText(b, "");
    }
    DownloadResult Run() { return RunDownload(port, rx, boxes, messages, pause, store); }
};

// Four empty codes give four frames of 4 bytes, plus a 6-byte parameter frame: 4*4+6 = 22 bytes.
// The log shows a pause after each code frame, none after the parameter frame, and the store
// called last.
TEST(Download, FourEmptyCodesGiveFiveFramesOf22Bytes) {
    Bench b;
    b.Run();
    EXPECT_EQ(b.log,
              (std::vector<std::string>{"write 7E 01 00 05", "pause", "write 7E 01 00 04", "pause",
                                        "write 7E 01 00 07", "pause", "write 7E 01 00 06", "pause",
                                        "write 7E 03 00 08 02 01", "store"}));
    std::size_t bytes = 0;
    for (const auto& w : b.device.writes)
        bytes += test::Bytes(w).size();
    EXPECT_EQ(bytes, 22u);
    EXPECT_TRUE(b.messages.shown.empty());
}

// Codes are read in either letter case, with extra spaces and single-digit items, so "A 0B" gives
// 0A 0B. "偶校验" with "115200" gives the parameter payload 01 06.
TEST(Download, CodesParityAndBaudAsTyped) {
    Bench b;
    b.boxes.setText(Box::Open, "7e 01");
    b.boxes.setText(Box::Close, "  02   03 ");
    b.boxes.setText(Box::Video, "A 0B");
    b.boxes.setText(Box::Rgb, "FF");
    b.boxes.setText(Box::Parity, "偶校验");
    b.boxes.setText(Box::Baud, "115200");
    b.Run();
    EXPECT_EQ(b.device.writes, (std::vector<std::string>{"7E 03 00 05 7E 01", "7E 03 00 04 02 03",
                                                         "7E 03 00 07 0A 0B", "7E 02 00 06 FF",
                                                         "7E 03 00 08 01 06"}));
}

// Unlisted texts fall back: the parity fallback sends 02, the same byte as "无校验", and the baud
// fallback sends 00.
TEST(Download, TypedParityAndBaudOutsideTheListsUseTheFallbacks) {
    Bench b;
    b.boxes.setText(Box::Parity, "mark");
    b.boxes.setText(Box::Baud, "1200");
    b.Run();
    EXPECT_EQ(b.device.writes.back(), "7E 03 00 08 02 00");
}

struct Malformed {
    Box box;
    const char* message;
    std::vector<std::string> framesBefore;
};

// Each box is tried with four kinds of fault: a lone digit, an unfinished pair, a bad character
// and a Chinese character. The frames of the earlier boxes go out with their pauses, while nothing
// of the bad box or later boxes is sent. One box names the code, and the store is never called.
// downloadStep starts at 5 so its reset to 0 is visible.
TEST(Download, AMalformedCodeStopsTheRunWithItsMessage) {
    const Malformed cases[] = {
        {Box::Open, "数据有错，检查开代码", {}},
        {Box::Close, "数据有错，检查关代码", {"7E 01 00 05"}},
        {Box::Video, "数据有错，检查视频代码", {"7E 01 00 05", "7E 01 00 04"}},
        {Box::Rgb, "数据有错，检查电脑代码", {"7E 01 00 05", "7E 01 00 04", "7E 01 00 07"}},
    };
    for (const auto& c : cases) {
        for (const char* bad : {"0", "1 2", "0x12", "开"}) {
            Bench b;
            b.rx.downloadStep = 5;
            b.boxes.setText(c.box, bad);
            b.Run();
            EXPECT_EQ(b.device.writes, c.framesBefore) << c.message << " / " << bad;
            EXPECT_EQ(b.pause.count, static_cast<int>(c.framesBefore.size()));
            EXPECT_EQ(b.messages.shown, (std::vector<Shown>{{c.message, kComError}}));
            EXPECT_EQ(b.store.count, 0);
            EXPECT_EQ(b.rx.downloadStep, 0); // reset even though the run stopped
        }
    }
}

// With the port closed, the only event is the box. The step keeps its 5, and the device sees no
// system call.
TEST(Download, ClosedPortSendsNothingAndKeepsTheStep) {
    Bench b(/*open=*/false);
    b.rx.downloadStep = 5;
    b.Run();
    EXPECT_EQ(b.log, (std::vector<std::string>{"box 串口未开"}));
    EXPECT_EQ(b.messages.shown, (std::vector<Shown>{{"串口未开", kComError}}));
    EXPECT_EQ(b.rx.downloadStep, 5);
    EXPECT_EQ(b.device.systemCalls, 0);
}

std::string Items(int n, const char* item) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += item;
    return s;
}

// 254 bytes fill the length byte as FF (254+1). The Close frame is the second write and is 4+254 =
// 258 bytes long.
TEST(Download, TheLongestCodeFillsTheLengthByte) {
    Bench b;
    b.boxes.setText(Box::Close, Items(254, "7E "));
    b.Run();
    ASSERT_EQ(b.device.writes.size(), 5u);
    const auto frame = test::Bytes(b.device.writes[1]);
    EXPECT_EQ(frame.size(), 258u);
    EXPECT_EQ(test::Hex(std::span(frame).first(4)), "7E FF 00 04");
}

// "AB" repeated with no spaces stands for n bytes, so 255, 996 and 2000 are all over the limit.
// The Open and Close frames are already out, and no byte of the Video code is sent.
TEST(Download, ACodeTooLongForAFrameIsRefusedBeforeAnyOfItIsSent) {
    for (int n : {255, 996, 2000}) {
        Bench b;
        b.boxes.setText(Box::Video, Items(n, "AB"));
        b.Run();
        EXPECT_EQ(b.device.writes, (std::vector<std::string>{"7E 01 00 05", "7E 01 00 04"})) << n;
        EXPECT_EQ(b.messages.shown, (std::vector<Shown>{{"数据有错，检查视频代码", kComError}}));
        EXPECT_EQ(b.store.count, 0);
    }
}

// The detail is empty both for a code that fits and for a malformed one. "7e " repeated 300 times
// plus "1 " counts 301 bytes.
TEST(Download, ACodeTooLongSaysHowLongItIsUnderTheMessage) {
    struct Case {
        std::string text;
        std::string detail;
    };
    const Case cases[] = {
        {Items(254, "7E "), ""}, // fits
        {Items(255, "AB"), "This code holds 255 bytes; a code holds at most 254."},
        {Items(300, "7e ") + "1 ", "This code holds 301 bytes; a code holds at most 254."},
        {Items(300, "AB") + "G", ""}, // malformed: no count to give
        {"0", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeTooLongDetail(c.text), c.detail) << c.text.size();

    // Through the download: the code's own message and caption, the count below.
    class DetailMessages final : public MessageBoxService {
    public:
        std::vector<std::string> lines;
        void show(const std::string& text, const std::string& caption) override {
            lines.push_back(text + " | " + caption);
        }
        void showWithDetail(const std::string& text, const std::string& caption,
                            const std::string& detail) override {
            lines.push_back(text + " | " + caption + " | " + detail);
        }
    };
    Bench b;
    b.boxes.setText(Box::Open, Items(400, "01"));
    DetailMessages messages;
    RunDownload(b.port, b.rx, b.boxes, messages, b.pause, b.store);
    EXPECT_EQ(messages.lines,
              std::vector<std::string>{"数据有错，检查开代码 | com error | This code holds 400 "
                                       "bytes; a code holds at most 254."});
    // With the Open code too long, the run stops before the first write.
    EXPECT_TRUE(b.device.writes.empty());
}

// What the caller learns of the run, besides the box the user saw: how it
// ended, which code stopped it and why, as the code's own check says.
TEST(Download, TheResultSaysHowTheRunEndedWhichCodeStoppedItAndWhy) {
    struct Case {
        const char* what;
        bool open;
        Box box; // the box given `text`; the other codes are valid
        std::string text;
        DownloadEnd end;
        std::optional<Box> badBox;
        CodeTextVerdict verdict;
        std::size_t position; // of a bad character
        std::int32_t count;   // of a code too long
        const char* message;
    };
    // Positions count from 1: the 'x' of "01 0x12" is character 5, and 开 alone is character 1.
    // With the port closed there is no bad code, but there is still a message.
    const Case cases[] = {
        {"all four valid", true, Box::Open, "7E 01", DownloadEnd::Sent, std::nullopt,
         CodeTextVerdict::Valid, 0, 0, nullptr},
        {"port closed", false, Box::Open, "0", DownloadEnd::PortClosed, std::nullopt,
         CodeTextVerdict::Valid, 0, 0, "串口未开"},
        {"Open ends in a lone digit", true, Box::Open, "0", DownloadEnd::BadCode, Box::Open,
         CodeTextVerdict::LoneDigit, 0, 0, "数据有错，检查开代码"},
        {"Close with a bad character", true, Box::Close, "01 0x12", DownloadEnd::BadCode,
         Box::Close, CodeTextVerdict::BadCharacter, 5, 0, "数据有错，检查关代码"},
        {"Video too long", true, Box::Video, Items(255, "AB"), DownloadEnd::BadCode, Box::Video,
         CodeTextVerdict::TooLong, 0, 255, "数据有错，检查视频代码"},
        {"Computer with a Chinese character", true, Box::Rgb, "开", DownloadEnd::BadCode, Box::Rgb,
         CodeTextVerdict::BadCharacter, 1, 0, "数据有错，检查电脑代码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(c.open);
        // The other codes are set to "01" so that only c.box can stop the run.
        for (Box box : {Box::Open, Box::Close, Box::Video, Box::Rgb})
            b.boxes.setText(box, "01");
        b.boxes.setText(c.box, c.text);
        const DownloadResult result = b.Run();
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.sent(), c.end == DownloadEnd::Sent);
        ASSERT_EQ(result.code.has_value(), c.badBox.has_value());
        if (c.badBox) {
            EXPECT_EQ(result.code->box, *c.badBox);
            EXPECT_EQ(result.check.verdict, c.verdict);
            EXPECT_EQ(result.check.position, c.position);
            EXPECT_EQ(result.check.count, c.count);
        }
        if (c.message == nullptr) {
            EXPECT_EQ(result.message(), nullptr);
            EXPECT_TRUE(b.messages.shown.empty());
        } else {
            ASSERT_NE(result.message(), nullptr);
            EXPECT_STREQ(result.message(), c.message);
            // The result names the box the user was shown.
            EXPECT_EQ(b.messages.shown, (std::vector<Shown>{{c.message, kComError}}));
        }
    }
}

// Both Close (255 bytes) and Rgb (a lone digit) are bad. Close is reported because it comes first
// in sending order, not because of the kind of fault.
TEST(Download, CheckingTheCodesFindsTheFirstBadOneInSendingOrder) {
    PlainBoxTexts boxes;
    for (Box box : {Box::Open, Box::Close, Box::Video, Box::Rgb})
        boxes.setText(box, "01");
    EXPECT_FALSE(FirstBadCode(boxes));
    boxes.setText(Box::Rgb, "1");
    boxes.setText(Box::Close, Items(255, "00"));
    auto bad = FirstBadCode(boxes);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->box, Box::Close);
    EXPECT_STREQ(bad->malformedText, "数据有错，检查关代码");
}

TEST(DelayLoop, WaitsItsPassesOnTheClock) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    // A fifth of the pause passes must take at least 50 ms and less than 500 ms.
    DelayLoop(DownloadPausePasses / 5); // 50 ms
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(50));
    EXPECT_LT(took, milliseconds(500));
    const auto again = steady_clock::now();
    // A zero or negative number of passes must return almost at once (under 5 ms for both calls).
    DelayLoop(0);
    DelayLoop(-1);
    EXPECT_LT(steady_clock::now() - again, milliseconds(5));
}

} // namespace
} // namespace dalmora::protocol
