// A tick runs every 10 ms on the interface thread: it must allocate nothing.
// This program replaces the global allocator to count what a tick allocates.
#include "protocol/receiver.h"
#include "tests/support/recording_services.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
} // namespace

void* operator new(std::size_t size) {
    if (counting)
        ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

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

    allocations = 0;
    counting = true;
    ReceiveTick(rx, port, messages);
    counting = false;

    EXPECT_EQ(port.rxCount, MaxRxDelivered);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(rx.rxFramePos, MaxRxDelivered % 4);
}

} // namespace
} // namespace dalmora
