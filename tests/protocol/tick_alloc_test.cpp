// A tick runs every 10 ms on the interface thread: it must allocate nothing.
// The program counts what a tick allocates. First, that the count misses no
// form of the allocator, and that memory from each form goes back to where it
// came from (under AddressSanitizer a mismatch is reported).
#include "protocol/receiver.h"
#include "tests/support/allocation_count.h"
#include "tests/support/recording_services.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

namespace dalmora::protocol {
namespace {

struct alignas(64) Wide {
    char bytes[64];
};

// A pointer the compiler must assume is read, so that no pair of new and
// delete below is optimised away.
void* volatile seen = nullptr;
template <typename T> T* Seen(T* p) {
    seen = p;
    return p;
}

TEST(AllocationCounter, CountsEveryFormOfTheAllocator) {
    const struct {
        const char* form;
        std::function<void()> allocateAndFree;
    } cases[] = {
        {"new", [] { delete Seen(new int(1)); }},
        {"new[]", [] { delete[] Seen(new int[3]); }},
        {"new (nothrow)", [] { delete Seen(new (std::nothrow) int(1)); }},
        {"new[] (nothrow)", [] { delete[] Seen(new (std::nothrow) int[3]); }},
        {"aligned new", [] { delete Seen(new Wide); }},
        {"aligned new[]", [] { delete[] Seen(new Wide[2]); }},
        {"aligned new (nothrow)", [] { delete Seen(new (std::nothrow) Wide); }},
        {"aligned new[] (nothrow)", [] { delete[] Seen(new (std::nothrow) Wide[2]); }},
        {"sized delete", [] { ::operator delete(Seen(::operator new(24)), 24); }},
        {"aligned sized delete",
         [] {
             ::operator delete (Seen(::operator new (128, std::align_val_t{64})), 128,
                                std::align_val_t{64});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        test::StartCountingAllocations();
        c.allocateAndFree();
        EXPECT_EQ(test::StopCountingAllocations(), 1);
    }
}

TEST(AllocationCounter, CountsTheBufferOfAStableSort) {
    // std::stable_sort takes its buffer with the nothrow form and gives it
    // back with the sized one: the pair the port scan uses.
    std::vector<int> numbers(1000);
    for (int i = 0; i < 1000; ++i)
        numbers[static_cast<std::size_t>(i)] = (i * 7919) % 1000;
    test::StartCountingAllocations();
    std::stable_sort(numbers.begin(), numbers.end());
    EXPECT_GE(test::StopCountingAllocations(), 1);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

TEST(ReceiveTick, AllocatesNothingForAFullRead) {
    test::WireDevice device;
    serial::SerialPortRecord port;
    test::OpenOn(port, device);
    ReceiverState rx;
    test::RecordingMessages messages;
    // 4095 bytes of replies that show nothing (type 0x33), ending in a partial one.
    std::vector<std::uint8_t> bytes(serial::MaxRxDelivered, 0x33);
    device.Receive(bytes);
    device.pending.reserve(bytes.size()); // the fake's own bookkeeping is not the tick's

    test::StartCountingAllocations();
    ReceiveTick(rx, port, messages);
    const long allocations = test::StopCountingAllocations();

    EXPECT_EQ(port.rxCount, serial::MaxRxDelivered);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(rx.rxFramePos, serial::MaxRxDelivered % 4);
}

// The same with the echo guard at work: frames watched, their echoes, bytes
// held and released. (The box of a line that only echoes comes once, after
// the count-down; showing it makes its long text, as any box does.)
TEST(ReceiveTick, AllocatesNothingWhileTheEchoGuardWorks) {
    test::WireDevice device;
    serial::SerialPortRecord port;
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
    bytes.resize(serial::MaxRxDelivered - 3, 0x33);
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
    EXPECT_EQ(rx.echo.heldCount(), 0u);
    EXPECT_TRUE(messages.shown.empty());
    ReceiveTick(rx, port, messages); // the count-down runs out
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, LineEchoesText);
}

} // namespace
} // namespace dalmora::protocol
