/*
 * Drives the receiver that reads four-byte controller replies, acts on the type in their fourth
 * byte and counts the download's acknowledgements. Each table row runs once through a WireDevice
 * and ReceiveTick and once straight into ReceiveBytes, and both ways must give the same boxes and
 * download step. Other tests sweep every type at every step, the idle countdown that drops a
 * partial reply, a closed port, and boxes whose modal loops run nested ticks through
 * RecordingMessages' whileOpen.
 */
#include "protocol/receiver.h"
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
const Shown ProjectorSet{"设置成功", "投影机联动"};

// A reply of the given type; the first three bytes are never looked at.
std::string Reply(int type) {
    // "A5 5A 00 XX " is 12 characters plus the terminator, inside the 16-byte buffer; the trailing
    // space lets Replies join replies directly.
    char hex[16];
    std::snprintf(hex, sizeof hex, "A5 5A 00 %02X ", type);
    return hex;
}

std::string Replies(std::initializer_list<int> types) {
    std::string hex;
    for (int t : types)
        hex += Reply(t);
    return hex;
}

// Every reply split into single bytes, one tick each.
std::vector<std::string> ByteByByte(const std::string& hex) {
    std::vector<std::string> ticks;
    for (auto b : Bytes(hex))
        ticks.push_back(test::Hex({&b, 1}));
    return ticks;
}

// The bytes for a tick may be empty, which makes a quiet tick that reads nothing.
struct Stream {
    const char* what;
    std::uint8_t stepBefore;
    std::vector<std::string> ticks; // bytes arriving before each tick
    std::vector<Shown> boxes;
    std::uint8_t stepAfter;
    friend void PrintTo(const Stream& s, std::ostream* os) { *os << s.what; }
};

class ReceiverStreams : public ::testing::TestWithParam<Stream> {};

TEST_P(ReceiverStreams, ShowAndCountAsDocumented) {
    const Stream& s = GetParam();
    WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    // Only the step is set, so the idle count and frame position start from their defaults.
    ReceiverState rx;
    rx.downloadStep = s.stepBefore;
    RecordingMessages messages;
    for (const std::string& tick : s.ticks) {
        device.Receive(Bytes(tick));
        ReceiveTick(rx, port, messages);
    }
    EXPECT_EQ(messages.shown, s.boxes) << s.what;
    EXPECT_EQ(rx.downloadStep, s.stepAfter) << s.what;
}

// The same bytes handed to the receiver without a port, one call a tick.
TEST_P(ReceiverStreams, TheSameWithTheBytesHandedOverDirectly) {
    const Stream& s = GetParam();
    ReceiverState rx;
    rx.downloadStep = s.stepBefore;
    RecordingMessages messages;
    for (const std::string& tick : s.ticks)
        ReceiveBytes(rx, Bytes(tick), messages);
    EXPECT_EQ(messages.shown, s.boxes) << s.what;
    EXPECT_EQ(rx.downloadStep, s.stepAfter) << s.what;
}

std::vector<std::string> Empty(int n) {
    return std::vector<std::string>(n, "");
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Out of order, 5 and 4 take the step to 2, 6 is not the awaited 7 and is ignored without a reset,
// 7 gives 3, and 8 is not the awaited 6, so the step ends at 3. In the grid row "00 05 A5 5A" is
// read as one reply of type 5A, which does nothing, leaving "00 04" half read until 199 quiet
// ticks drop it.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiverStreams,
    ::testing::Values(
        Stream{"in order in one tick", 0, {Replies({5, 4, 7, 6, 8})}, {DownloadOk}, 5},
        Stream{
            "in order, one byte a tick", 0, ByteByByte(Replies({5, 4, 7, 6, 8})), {DownloadOk}, 5},
        Stream{"in order, one reply a tick with quiet ticks between",
               0,
               {Reply(5), "", "", Reply(4), Reply(7), "", Reply(6), Reply(8)},
               {DownloadOk},
               5},
        Stream{"out of order", 0, {Replies({5, 4, 6, 7, 8})}, {}, 3},
        Stream{"one missing", 0, {Replies({5, 4, 7, 8})}, {}, 3},
        Stream{"a duplicate does not break the sequence",
               0,
               {Replies({5, 5, 4, 7, 6, 8})},
               {DownloadOk},
               5},
        Stream{"a second type 8 after success",
               0,
               {Replies({5, 4, 7, 6, 8}), Reply(8)},
               {DownloadOk},
               5},
        Stream{"acknowledgements outside a download still count",
               3,
               {Replies({6, 8})},
               {DownloadOk},
               5},
        Stream{"types 0, 3, 12, 255 change nothing", 0, {Replies({0, 3, 12, 255})}, {}, 0},
        Stream{"the first three bytes may hold anything", 0, {"05 05 05 05 FF FF FF 04"}, {}, 2},
        Stream{"linkage confirmations whatever the step",
               2,
               {Reply(9), Reply(10), Reply(11)},
               {DelaySet, ScreenSet, ProjectorSet},
               2},
        Stream{"two type 9 in one tick show one box", 0, {Replies({9, 9})}, {DelaySet}, 0},
        Stream{"two type 9 in two ticks show two boxes",
               0,
               {Reply(9), Reply(9)},
               {DelaySet, DelaySet},
               0},
        Stream{
            "bytes after a box in the same tick are dropped", 0, {Replies({9, 5})}, {DelaySet}, 0},
        Stream{"the download box ends its tick", 0, {Replies({5, 4, 7, 6, 8, 9})}, {DownloadOk}, 5},
        Stream{"198 empty ticks inside a reply: the fourth byte completes it",
               0,
               Join(Join({"A5 5A 00"}, Empty(198)), {"05"}),
               {},
               1},
        Stream{"199 empty ticks inside a reply: it is dropped",
               0,
               Join(Join({"A5 5A 00"}, Empty(199)), {"05 AA BB 05"}),
               {},
               1},
        Stream{"a wrong grid after a lost byte, recovered by the drop",
               0,
               Join(Join({"00 05 " + Replies({4})}, Empty(199)), {Replies({5, 4, 7, 6, 8})}),
               {DownloadOk},
               5}));

// The receiver acts on every byte value of the type: 4 to 8 are the
// download's acknowledgements and count only in the order 5, 4, 7, 6, 8 (the
// fifth shows "下传成功"), 9 to 11 confirm a setting at any step with
// "设置成功" and its caption, and every other type changes nothing.
TEST(ReceiveTick, ActsOnEveryReplyTypeAsTheProtocolSays) {
    // Step n awaits awaited[n]; step 5 awaits nothing, so no acknowledgement counts there.
    const int awaited[] = {0x05, 0x04, 0x07, 0x06, 0x08};
    const char* captions[] = {"关机延时!", "电动幕联动", "投影机联动"};
    for (int type = 0; type < 256; ++type) {
        for (std::uint8_t step = 0; step <= 5; ++step) {
            WireDevice device;
            serial::SerialPortRecord port;
            test::OpenOn(port, device);
            ReceiverState rx;
            rx.downloadStep = step;
            RecordingMessages messages;
            device.Receive(Bytes(Reply(type)));
            ReceiveTick(rx, port, messages);

            const std::string what =
                "type " + std::to_string(type) + " at step " + std::to_string(step);
            if (type >= 4 && type <= 8) {
                // Only the type the current step awaits moves it up by one, and type 8 at step 4
                // also shows the download box.
                const bool counted = step < 5 && awaited[step] == type;
                EXPECT_EQ(rx.downloadStep, counted ? step + 1 : step) << what;
                if (counted && step == 4)
                    EXPECT_EQ(messages.shown, std::vector<Shown>{DownloadOk}) << what;
                else
                    EXPECT_TRUE(messages.shown.empty()) << what;
            } else if (type >= 9 && type <= 11) {
                EXPECT_EQ(rx.downloadStep, step) << what;
                // captions[type - 9] pairs types 9, 10 and 11 with their captions, and a
                // confirmation never moves the step.
                EXPECT_EQ(messages.shown, (std::vector<Shown>{{"设置成功", captions[type - 9]}}))
                    << what;
            } else {
                EXPECT_EQ(rx.downloadStep, step) << what;
                EXPECT_TRUE(messages.shown.empty()) << what;
            }
        }
    }
}

// The tick that reads bytes reloads the countdown to 199 without taking one off; each empty tick
// after it takes one, so 198 leave 1 and the 199th reaches 0 and drops the two bytes.
TEST(ReceiveTick, IdleCountDownDropsAtTheEndOfThe199thEmptyTick) {
    WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    RecordingMessages messages;
    device.Receive(Bytes("A5 5A"));
    ReceiveTick(rx, port, messages);
    EXPECT_EQ(rx.rxIdleTicks, 199u);
    EXPECT_EQ(rx.rxFramePos, 2);
    for (int i = 1; i < 199; ++i)
        ReceiveTick(rx, port, messages);
    EXPECT_EQ(rx.rxIdleTicks, 1u);
    EXPECT_EQ(rx.rxFramePos, 2);
    ReceiveTick(rx, port, messages);
    EXPECT_EQ(rx.rxIdleTicks, 0u);
    EXPECT_EQ(rx.rxFramePos, 0);
    EXPECT_TRUE(ReceiverResting(rx));
}

// Nothing is read from the unopened port, yet the countdown of 2 runs out over the two ticks and
// resets the frame position of 3.
TEST(ReceiveTick, ClosedPortOnlyCountsDown) {
    WireDevice device;
    serial::SerialPortRecord port;
    port.device = &device;
    ReceiverState rx;
    rx.rxIdleTicks = 2;
    rx.rxFramePos = 3;
    RecordingMessages messages;
    ReceiveTick(rx, port, messages);
    ReceiveTick(rx, port, messages);
    EXPECT_EQ(device.systemCalls, 0);
    EXPECT_EQ(rx.rxFramePos, 0);
    EXPECT_TRUE(messages.shown.empty());
}

// Ticks keep running inside a box's modal loop. The outer tick must not touch
// anything once its box closes: the nested tick's reply is the one that counts.
TEST(ReceiveTick, NestedTickUnderABoxWorksOnItsOwnBytes) {
    WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    RecordingMessages messages;
    // The outer read: a type 9 reply and the start of another reply, which is dropped.
    device.Receive(Bytes(Reply(9) + "A5 5A"));
    messages.whileOpen = [&] {
        device.Receive(Bytes(Reply(10)));
        ReceiveTick(rx, port, messages); // nested: its own box stacks over the first
        // The "A5 5A" after the outer reply was dropped when its box opened; kept, it would have
        // joined the nested reply's bytes and the screen box would not show.
        EXPECT_EQ(rx.rxFramePos, 0);
    };
    ReceiveTick(rx, port, messages);
    EXPECT_EQ(messages.shown, (std::vector<Shown>{DelaySet, ScreenSet}));
    EXPECT_EQ(rx.rxFramePos, 0);
    // The nested tick ended with its box too: nothing counted down after it.
    EXPECT_EQ(rx.rxIdleTicks, IdleTicksReload);
}

TEST(ReceiveTick, NestedDownloadRepliesCompleteWhileAConfirmationIsOpen) {
    WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    RecordingMessages messages;
    device.Receive(Bytes(Reply(11)));
    // The download completes over two nested ticks inside the confirmation's box, so its box comes
    // second and the step reaches 5.
    messages.whileOpen = [&] {
        device.Receive(Bytes(Replies({5, 4, 7})));
        ReceiveTick(rx, port, messages);
        device.Receive(Bytes(Replies({6, 8})));
        ReceiveTick(rx, port, messages);
    };
    ReceiveTick(rx, port, messages);
    EXPECT_EQ(messages.shown, (std::vector<Shown>{ProjectorSet, DownloadOk}));
    EXPECT_EQ(rx.downloadStep, 5);
}

// A service that opens no box (a window with as many boxes open over each
// other as it allows) ends no tick: every reply of the read is still acted
// on, in order.
TEST(ReceiveTick, ABoxThatIsNotOpenedEndsNoTick) {
    struct NoBoxes final : MessageBoxService {
        std::vector<Shown> asked;
        void show(const std::string& text, const std::string& caption) override {
            asked.push_back({text, caption});
        }
        // Returning false tells the receiver no box opened, so it goes on with the rest of the
        // read instead of ending the tick.
        bool opensBox() const override { return false; }
    } messages;
    WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    // Both type 9 replies show here, unlike the table row where the first box ends its tick and
    // drops the second.
    device.Receive(Bytes(Replies({9, 10, 5, 4, 7, 6, 8, 11, 9})));
    ReceiveTick(rx, port, messages);
    EXPECT_EQ(messages.asked,
              (std::vector<Shown>{DelaySet, ScreenSet, DownloadOk, ProjectorSet, DelaySet}));
    EXPECT_EQ(rx.downloadStep, DownloadComplete);
}

} // namespace
} // namespace dalmora::protocol
