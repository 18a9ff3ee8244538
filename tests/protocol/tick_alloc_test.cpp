// A tick runs every 10 ms on the interface thread: it must allocate nothing.
// The program counts what a tick allocates.
#include "protocol/receiver.h"
#include "tests/support/allocation_count.h"
#include "tests/support/recording_services.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

namespace dalmora {
namespace {

TEST(ReceiveTick, AllocatesNothingForAFullRead) {
    test::WireDevice device;
    SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    test::RecordingMessages messages;
    // 4095 bytes of replies that show nothing (type 0x33), ending in a partial one.
    std::vector<std::uint8_t> bytes(MaxRxDelivered, 0x33);
    device.Receive(bytes);
    device.pending.reserve(bytes.size()); // the fake's own bookkeeping is not the tick's

    test::StartCountingAllocations();
    ReceiveTick(rx, port, messages);
    const long allocations = test::StopCountingAllocations();

    EXPECT_EQ(port.rxCount, MaxRxDelivered);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(rx.rxFramePos, MaxRxDelivered % 4);
}

// The same with the echo guard at work: frames watched, their echoes, bytes
// held and released. (The box of a line that only echoes comes once, after
// the count-down; showing it makes its long text, as any box does.)
TEST(ReceiveTick, AllocatesNothingWhileTheEchoGuardWorks) {
    test::WireDevice device;
    SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    test::RecordingMessages messages;
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t type : {5, 4, 7, 6, 8}) {
        const std::array<std::uint8_t, 2> payload{1, 2};
        const CommandFrame frame = *CommandFrame::Build(static_cast<FrameType>(type), payload);
        SendWatched(port, rx, frame);
        bytes.insert(bytes.end(), frame.bytes().begin(), frame.bytes().end());
    }
    // A frame's start that turns out to be none, then reply-shaped filler.
    for (std::uint8_t b : {0x7E, 0x03, 0x00, 0x33})
        bytes.push_back(b);
    bytes.resize(MaxRxDelivered - 3, 0x33);
    for (std::uint8_t b : {0x7E, 0x03, 0x00}) // held when the tick ends
        bytes.push_back(b);
    device.Receive(bytes);
    device.pending.reserve(bytes.size());
    messages.shown.reserve(4);

    test::StartCountingAllocations();
    ReceiveTick(rx, port, messages);
    for (std::uint32_t i = 1; i < IdleTicksReload - 1; ++i)
        ReceiveTick(rx, port, messages);
    const long allocations = test::StopCountingAllocations();

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(rx.echo.heldCount, 0); // released after the quiet ticks
    EXPECT_TRUE(messages.shown.empty());
    ReceiveTick(rx, port, messages); // the count-down runs out
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, LineEchoesText);
}

} // namespace
} // namespace dalmora
