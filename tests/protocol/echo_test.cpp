// A line that returns what is sent: the frames that come back as they were
// written are no replies, an echoing converter with a controller behind it
// still works, and a reply that only looks like the start of a frame is
// delayed, not lost.
#include "protocol/download.h"
#include "protocol/linkage.h"
#include "protocol/receiver.h"
#include "protocol/trafficwords.h"
#include "tests/support/recording_services.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalmora::protocol {
namespace {

using test::Bytes;
using test::RecordingMessages;
using test::Shown;
using test::WireDevice;

const Shown DownloadOk{"下传成功", "DOWN LOAD OK!"};
const Shown DelaySet{"设置成功", "关机延时!"};
const Shown ScreenSet{"设置成功", "电动幕联动"};
const Shown LineEchoes{LineEchoesText, "com error"};

class EchoRecorder final : public ReplyObserver {
public:
    std::vector<std::string> events;
    void onReply(const ReplyEvent& reply) override {
        events.push_back("reply " + test::Hex(reply.bytes));
    }
    void onEcho(const EchoEvent& echo) override {
        events.push_back("echo " + test::Hex(echo.came));
    }
    int echoes() const {
        int n = 0;
        for (const std::string& e : events)
            n += e.rfind("echo ", 0) == 0;
        return n;
    }
};

// A frame as the senders build it, from its bytes.
CommandFrame FrameOf(const std::string& hex) {
    const std::vector<std::uint8_t> bytes = Bytes(hex);
    return *CommandFrame::Build(static_cast<FrameType>(bytes[3]),
                                std::span(bytes).subspan(FrameHeaderSize));
}

// Code frames of two bytes, as a download of the codes 01 02 sends them, and
// the replies of a controller that answers 7E 01 00 T.
const std::vector<std::string> DownloadFrames{"7E 03 00 05 01 02", "7E 03 00 04 01 02",
                                              "7E 03 00 07 01 02", "7E 03 00 06 01 02",
                                              "7E 03 00 08 02 01"};
const std::vector<std::string> EmptyCodeFrames{"7E 01 00 05", "7E 01 00 04", "7E 01 00 07",
                                               "7E 01 00 06", "7E 03 00 08 02 01"};

std::string Concat(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items)
        out += item + " ";
    return out;
}

// Each frame's echo followed by the controller's reply to it.
std::string EchoAndReplyEach(const std::vector<std::string>& frames) {
    std::string out;
    for (const std::string& frame : frames) {
        char reply[16];
        std::snprintf(reply, sizeof reply, "7E 01 00 %02X ", Bytes(frame)[3]);
        out += frame + " " + reply;
    }
    return out;
}

std::vector<std::string> Then(std::vector<std::string> ticks, int emptyTicks) {
    ticks.insert(ticks.end(), static_cast<std::size_t>(emptyTicks), "");
    return ticks;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// After the last byte, the idle count-down runs out at the end of the 199th empty tick.
constexpr int CountDown = IdleTicksReload - 1;

struct EchoCase {
    const char* what;
    std::vector<std::string> sent;  // frames written, each watched for its echo
    std::vector<std::string> ticks; // bytes arriving before each tick
    std::vector<Shown> boxes;
    std::uint8_t stepAfter;
    int echoes; // frames reported as come back
    friend void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.what; }
};

class EchoStreams : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoStreams, ShowAndCount) {
    const EchoCase& c = GetParam();
    WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    for (const std::string& frame : c.sent)
        SendWatched(port, rx, FrameOf(frame));
    ASSERT_EQ(device.writes, c.sent);
    RecordingMessages messages;
    EchoRecorder observer;
    for (const std::string& tick : c.ticks) {
        device.Receive(Bytes(tick));
        ReceiveTick(rx, port, messages, &observer);
    }
    EXPECT_EQ(messages.shown, c.boxes);
    EXPECT_EQ(rx.downloadStep, c.stepAfter);
    EXPECT_EQ(observer.echoes(), c.echoes) << ::testing::PrintToString(observer.events);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EchoStreams,
    ::testing::Values(
        EchoCase{"the echo of a linkage frame confirms nothing; the line is named once the "
                 "count-down runs out",
                 {"7E 02 00 09 05"},
                 Then({"7E 02 00 09 05"}, CountDown),
                 {LineEchoes},
                 0,
                 1},
        EchoCase{"... and not before",
                 {"7E 02 00 09 05"},
                 Then({"7E 02 00 09 05"}, CountDown - 1),
                 {},
                 0,
                 1},
        EchoCase{"the echo of a download acknowledges nothing",
                 DownloadFrames,
                 Then({Concat(DownloadFrames)}, CountDown),
                 {LineEchoes},
                 0,
                 5},
        EchoCase{"an echoed download of empty codes: the four-byte frames count as before, the "
                 "serial parameters do not",
                 EmptyCodeFrames,
                 Then({Concat(EmptyCodeFrames)}, CountDown),
                 {LineEchoes},
                 4,
                 1},
        EchoCase{"the echo, one byte a tick",
                 {"7E 02 00 0A 01"},
                 Then({"7E", "02", "00", "0A", "01"}, CountDown),
                 {LineEchoes},
                 0,
                 1},
        EchoCase{"the echo in two pieces with fewer quiet ticks between than the hold",
                 {"7E 02 00 0A 01"},
                 Then(Join(Then({"7E 02 00"}, EchoHoldTicks - 1), {"0A 01"}), CountDown),
                 {LineEchoes},
                 0,
                 1},
        EchoCase{"the echo with its last byte changed on the way confirms nothing",
                 {"7E 02 00 09 05"},
                 Then({"7E 02 00 09 FA"}, CountDown),
                 {LineEchoes},
                 0,
                 1},
        EchoCase{
            "an echoed download of empty codes whose last byte changed is no download",
            EmptyCodeFrames,
            Then({"7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 03 00 08 02 FE"}, CountDown),
            {LineEchoes},
            4,
            1},
        EchoCase{"an echo of a two-byte payload with one byte changed is an echo",
                 DownloadFrames,
                 Then({"7E 03 00 05 01 FD 7E 03 00 04 00 02"}, CountDown),
                 {LineEchoes},
                 0,
                 2},
        EchoCase{"... with both changed, the header was a reply (Open code, counted)",
                 {"7E 03 00 05 01 02"},
                 Then({"7E 03 00 05 FE FD"}, CountDown),
                 {},
                 1,
                 0},
        EchoCase{"the echo in two pieces 150 ms apart: after the header",
                 {"7E 02 00 09 05"},
                 Then(Join(Then({"7E 02 00 09"}, 15), {"05"}), CountDown),
                 {LineEchoes},
                 0,
                 1},
        EchoCase{"the echo in two pieces 150 ms apart: inside the header",
                 {"7E 02 00 09 05"},
                 Then(Join(Then({"7E 02"}, 15), {"00 09 05"}), CountDown),
                 {LineEchoes},
                 0,
                 1},
        EchoCase{"an echoing converter with a controller, the echo's last byte changed",
                 {"7E 02 00 09 05"},
                 Then({"7E 02 00 09 FA 7E 01 00 09"}, CountDown + 50),
                 {DelaySet},
                 0,
                 1},
        EchoCase{"an echoing converter with a controller: the linkage reply confirms",
                 {"7E 02 00 09 05"},
                 Then({"7E 02 00 09 05 7E 01 00 09"}, CountDown + 50),
                 {DelaySet},
                 0,
                 1},
        EchoCase{"an echoing converter with a controller: the download succeeds",
                 DownloadFrames,
                 Then({EchoAndReplyEach(DownloadFrames)}, CountDown + 50),
                 {DownloadOk},
                 5,
                 5},
        EchoCase{"an echoing converter with a controller, read in odd pieces",
                 {"7E 02 00 0A 01"},
                 {"7E 02 00", "0A 01 7E", "01 00", "0A"},
                 {ScreenSet},
                 0,
                 1},
        EchoCase{"a controller that answers 7E 01 00 T is unaffected",
                 DownloadFrames,
                 {"7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08"},
                 {DownloadOk},
                 5,
                 0},
        EchoCase{"a reply equal to the frame's first four bytes is held while the line is quiet",
                 {"7E 02 00 09 05"},
                 Then({"7E 02 00 09"}, EchoHoldTicks - 1),
                 {},
                 0,
                 0},
        EchoCase{"... and counted at the end of the hold",
                 {"7E 02 00 09 05"},
                 Then({"7E 02 00 09"}, EchoHoldTicks),
                 {DelaySet},
                 0,
                 0},
        EchoCase{"a reply that starts like a frame and then differs is taken in its own tick",
                 {"7E 02 00 09 05"},
                 {"7E 02 00 0A"},
                 {ScreenSet},
                 0,
                 0},
        EchoCase{"a four-byte frame is not watched: its echo counts as a reply, as before",
                 {"7E 01 00 05"},
                 {"7E 01 00 05"},
                 {},
                 1,
                 0},
        EchoCase{"a frame that was not sent is no echo", {}, {"7E 02 00 09 05"}, {DelaySet}, 0, 0},
        EchoCase{"an older frame whose echo did not come is forgotten at a newer one's echo",
                 {"7E 02 00 09 05", "7E 02 00 0A 01"},
                 Then({"7E 02 00 0A 01"}, CountDown),
                 {LineEchoes},
                 0,
                 1},
        EchoCase{"one box for a batch, however long the line stays quiet",
                 DownloadFrames,
                 Then({Concat(DownloadFrames)}, 3 * IdleTicksReload),
                 {LineEchoes},
                 0,
                 5}));

// The window's and the command line's senders watch what they actually wrote.
TEST(EchoGuard, TheSendersWatchWhatTheyWroteAndNothingWhenThePortIsClosed) {
    WireDevice device;
    serial::SerialPortRecord port;
    port.device = &device;
    ReceiverState rx;
    SendLinkage(port, rx, *FindLinkage(FrameShutdownDelay), "5分钟");
    EXPECT_EQ(rx.echo.framesKept(), 0u);

    test::OpenOn(port, device);
    SendLinkage(port, rx, *FindLinkage(FrameShutdownDelay), "5分钟");
    SendLinkage(port, rx, *FindLinkage(FrameScreenLink), "是");
    SendLinkage(port, rx, *FindLinkage(FrameProjectorLink), "否");
    ASSERT_EQ(rx.echo.framesKept(), 3u);
    EXPECT_EQ(device.writes,
              (std::vector<std::string>{"7E 02 00 09 05", "7E 02 00 0A 01", "7E 02 00 0B 00"}));

    // The download: every frame but the four-byte one of an empty code.
    device.writes.clear();
    PlainBoxTexts boxes;
    boxes.setText(Box::Open, "01 02");
    boxes.setText(Box::Video, "0A");
    boxes.setText(Box::Rgb, "0B 0C 0D");
    boxes.setText(Box::Parity, "无校验");
    boxes.setText(Box::Baud, "9600");
    test::CountingPause pause;
    test::RecordingStore store;
    RecordingMessages messages;
    ReceiverState downloadRx;
    RunDownload(port, downloadRx, boxes, messages, pause, store);
    ASSERT_EQ(device.writes.size(), 5u);
    ASSERT_EQ(downloadRx.echo.framesKept(), 4u);
    // The line returns all five frames: no box but the line's, no step.
    for (const std::string& written : device.writes)
        device.Receive(Bytes(written));
    for (int i = 0; i <= CountDown; ++i)
        ReceiveTick(downloadRx, port, messages);
    EXPECT_EQ(messages.shown, std::vector<Shown>{LineEchoes});
    EXPECT_EQ(downloadRx.downloadStep, 0); // 7E 01 00 04 came before the Open code's turn
}

// Each frame sent fills a kept place; more than fit push out the oldest.
// (Frames of one to ten payload bytes: no two have the same header.)
TEST(EchoGuard, KeepsTheNewestFramesWhenMoreAreSentThanFit) {
    WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    std::vector<std::string> sent;
    for (int i = 1; i <= static_cast<int>(EchoFramesKept) + 2; ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "7E %02X 00 09", i + 1);
        std::string frame = hex;
        for (int b = 0; b < i; ++b)
            frame += " 05";
        SendWatched(port, rx, FrameOf(frame));
        sent.push_back(frame);
    }
    ASSERT_EQ(rx.echo.framesKept(), EchoFramesKept);
    EXPECT_EQ(rx.echo.frame(0).size(), 7u); // the frame of three payload bytes
    RecordingMessages messages;
    EchoRecorder observer;
    device.Receive(Bytes("7E 02 00 09 05")); // pushed out: a reply again
    ReceiveTick(rx, port, messages, &observer);
    EXPECT_EQ(messages.shown, std::vector<Shown>{DelaySet});
    EXPECT_EQ(rx.rxFramePos, 0); // the box ended the tick: 05 was dropped with it
    device.Receive(Bytes(sent.back()));
    ReceiveTick(rx, port, messages, &observer);
    EXPECT_EQ(observer.echoes(), 1);
    EXPECT_EQ(rx.echo.framesKept(), 0u); // the older ones go with the newest
}

// A box shown for a released reply ends the tick as every box does: the
// bytes after it in the read are dropped, and a tick run under the box works
// on its own bytes.
TEST(EchoGuard, ABoxOfReleasedBytesEndsTheTick) {
    WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    SendWatched(port, rx, FrameOf("7E 02 00 09 05"));
    RecordingMessages messages;
    messages.whileOpen = [&] {
        device.Receive(Bytes("00 00 00 0A"));
        ReceiveTick(rx, port, messages);
    };
    // Held as the start of the frame until 0A differs: then the reply 7E 02 00 0A.
    device.Receive(Bytes("7E 02 00 0A 00 00 00 0B"));
    ReceiveTick(rx, port, messages);
    EXPECT_EQ(messages.shown, (std::vector<Shown>{ScreenSet, ScreenSet}));
    EXPECT_EQ(rx.rxFramePos, 0);
    EXPECT_EQ(rx.echo.heldCount(), 0u);
}

TEST(EchoGuard, TheTrafficWordsNameTheFrameThatCameBack) {
    EXPECT_EQ(EchoWords(Bytes("7E 02 00 09 05")),
              "echo 7E 02 00 09 05: the shutdown delay frame came back as it was sent, not a "
              "reply");
    EXPECT_EQ(EchoWords(Bytes("7E 02 00 33 05")),
              "echo 7E 02 00 33 05: the frame came back as it was sent, not a reply");
}

} // namespace
} // namespace dalmora::protocol
