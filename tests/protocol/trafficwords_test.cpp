// The words for the traffic, shared by the command line's trace and the
// window's log, and the receiver's report of bytes that formed no reply.
#include "protocol/receiver.h"
#include "protocol/trafficwords.h"
#include "tests/support/hex.h"
#include "tests/support/recording_services.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalmora::protocol {
namespace {

using test::Bytes;

TEST(TrafficWords, FramesRepliesMessagesAndDroppedBytes) {
    EXPECT_EQ(SentFrameWords(Bytes("7E 03 00 05 7E 01")),
              "-> 7E 03 00 05 7E 01  (Open code, type 5)");
    EXPECT_EQ(SentFrameWords(Bytes("7E 03 00 08 01 03")),
              "-> 7E 03 00 08 01 03  (serial parameters, type 8)");
    EXPECT_EQ(SentFrameWords(Bytes("7E 02 00 33 00")), "-> 7E 02 00 33 00  (frame, type 51)");
    EXPECT_EQ(SentFrameWords(Bytes("7E 02 00")), "-> 7E 02 00"); // no type byte

    EXPECT_EQ(ReplyWords({0x7E, 0x03, 0x00, 0x04}, 2),
              "reply 7E 03 00 04: Close code (type 4), acknowledgement 2 of 5");
    EXPECT_EQ(ReplyWords({0x7E, 0x03, 0x00, 0x04}, std::nullopt),
              "reply 7E 03 00 04: Close code (type 4)");
    EXPECT_EQ(ReplyWords({0, 0, 0, 0x0B}, std::nullopt),
              "reply 00 00 00 0B: projector linkage (type 11)");
    EXPECT_EQ(ReplyWords({0, 0, 0, 0x03}, std::nullopt),
              "reply 00 00 00 03: type 3, not one the tool knows");

    EXPECT_EQ(MessageWords("设置成功", "关机延时!"), "message \"设置成功\" (关机延时!)");
    EXPECT_EQ(DroppedBytesWords(Bytes("7E 03")), "dropped 7E 03: no whole reply within 2 s");
}

// Which reply counts as the next acknowledgement: the one awaited, in turn:
// Open 5, Close 4, Video 7, Computer 6, serial parameters 8, then none.
TEST(CountsAsAcknowledgement, OnlyTheAwaitedTypeInTurn) {
    const int awaited[] = {0x05, 0x04, 0x07, 0x06, 0x08};
    for (std::uint8_t step = 0; step < 5; ++step)
        for (int type = 0; type < 256; ++type)
            EXPECT_EQ(CountsAsAcknowledgement(step, static_cast<std::uint8_t>(type)),
                      type == awaited[step])
                << int{step} << " " << type;
    for (int type = 0; type < 256; ++type)
        EXPECT_FALSE(CountsAsAcknowledgement(5, static_cast<std::uint8_t>(type))) << type;
}

class DropRecorder final : public ReplyObserver {
public:
    std::vector<std::string> events;
    void onReply(const ReplyEvent& reply) override {
        events.push_back("reply " + test::Hex(reply.bytes));
    }
    void onDropped(std::span<const std::uint8_t> bytes) override {
        events.push_back("dropped " + test::Hex(bytes));
    }
};

// The bytes of a partial reply are reported once, when the count-down after
// the last of them runs out; a whole reply's count-down drops nothing.
TEST(ReceiveTick, ReportsTheBytesOfAPartialReplyWhenTheyAreDropped) {
    test::WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    test::RecordingMessages messages;
    DropRecorder observer;

    device.Receive(Bytes("00 00 00 33 7E 03"));
    ReceiveTick(rx, port, messages, &observer);
    for (std::uint32_t i = 1; i < IdleTicksReload - 1; ++i)
        ReceiveTick(rx, port, messages, &observer);
    EXPECT_EQ(observer.events, std::vector<std::string>{"reply 00 00 00 33"});
    ReceiveTick(rx, port, messages, &observer); // the last tick of the count-down
    EXPECT_EQ(observer.events, (std::vector<std::string>{"reply 00 00 00 33", "dropped 7E 03"}));
    EXPECT_EQ(rx.rxFramePos, 0);

    device.Receive(Bytes("00 00 00 33"));
    for (std::uint32_t i = 0; i < IdleTicksReload + 5; ++i)
        ReceiveTick(rx, port, messages, &observer);
    EXPECT_EQ(observer.events.size(), 3u);
    EXPECT_TRUE(ReceiverResting(rx));
}

} // namespace
} // namespace dalmora::protocol
