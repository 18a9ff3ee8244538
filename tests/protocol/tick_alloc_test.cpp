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

} // namespace
} // namespace dalmora
