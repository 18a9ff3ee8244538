// The receive tick on a full read, and a whole download against the
// controller simulator with the pauses taken out (the cost beyond them).
#include "protocol/download.h"
#include "protocol/receiver.h"
#include "tests/support/pty_pair.h"
#include "tests/support/simprocess.h"

#include <benchmark/benchmark.h>

#include <sys/ioctl.h>

namespace dalmora {
namespace {

class SilentMessages final : public protocol::MessageBoxService {
public:
    int shown = 0;
    void show(const std::string&, const std::string&) override { ++shown; }
};

class NoPause final : public protocol::Pause {
public:
    void wait() override {}
};

class NoStore final : public protocol::CodeSetStore {
public:
    void storeCodeSet(const protocol::BoxTexts&) override {}
};

// A tick that consumes 4095 waiting bytes from a real pseudo-terminal.
void BM_TickOf4095Bytes(benchmark::State& state) {
    test::PtyPair pty;
    serial::SerialPortRecord port;
    // TogglePort is what opens the device here, and port.closed is checked next to tell whether
    // that worked.
    serial::TogglePort(port, pty.path());
    if (port.closed) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    protocol::ReceiverState rx;
    SilentMessages messages;
    const std::vector<std::uint8_t> bytes(serial::MaxRxDelivered,
                                          0x33); // replies that show nothing
    // Sending and waiting are kept out of the timing, so only the tick is measured.
    for (auto _ : state) {
        state.PauseTiming();
        pty.Send(bytes);
        int waiting = 0;
        // Spins on FIONREAD until all 4095 bytes are queued, so the tick finds the whole block at
        // once and not a partial read.
        while (waiting < static_cast<int>(bytes.size()))
            ioctl(port.handle, FIONREAD, &waiting);
        state.ResumeTiming();
        protocol::ReceiveTick(rx, port, messages);
    }
    // Checked once after the loop, against the count the last tick left in the port record.
    if (port.rxCount != serial::MaxRxDelivered)
        state.SkipWithError("the tick did not read the whole queue");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // kIsRate gives bytes per second and kInvert turns that into seconds per byte: 4095 bytes in a
    // 40 µs tick reads as about 9.8e-9.
    state.counters["ns_per_byte"] =
        benchmark::Counter(static_cast<double>(state.iterations() * bytes.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The same call with an empty path releases the port opened at the start.
    serial::TogglePort(port, "");
}
BENCHMARK(BM_TickOf4095Bytes)->Unit(benchmark::kMicrosecond);

// Five frames out, five acknowledgements back through the receiver, with the
// pauses at zero: what a download costs beyond its four 250 ms pauses.
void BM_DownloadAgainstSimulatorWithoutPauses(benchmark::State& state) {
    // The simulator gets no options, and its device path stands in for the controller's serial
    // line.
    test::SimProcess sim({});
    serial::SerialPortRecord port;
    serial::TogglePort(port, sim.devicePath());
    if (port.closed) {
        state.SkipWithError("cannot open the simulator's device");
        return;
    }
    protocol::PlainBoxTexts boxes;
    boxes.setText(protocol::Box::Open, "7E 01 00 A1");
    boxes.setText(protocol::Box::Close, "7E 01 00 A2");
    boxes.setText(protocol::Box::Video, "7E 02 00 B1 01");
    boxes.setText(protocol::Box::Rgb, "7E 02 00 B1 02");
    boxes.setText(protocol::Box::Baud, "9600");
    boxes.setText(protocol::Box::Parity, "无校验");
    protocol::ReceiverState rx;
    SilentMessages messages;
    NoPause pause;
    NoStore store;
    for (auto _ : state) {
        // Only a message shown after this snapshot counts as this download's confirmation.
        const int before = messages.shown;
        protocol::RunDownload(port, rx, boxes, messages, pause, store);
        // Waits up to two seconds, each turn blocking in poll for at most 10 ms before running a
        // tick, so the loop does not spin.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (messages.shown == before && std::chrono::steady_clock::now() < until) {
            pollfd p{port.handle, POLLIN, 0};
            ::poll(&p, 1, 10);
            protocol::ReceiveTick(rx, port, messages);
        }
        if (messages.shown == before) {
            state.SkipWithError("no confirmation from the simulator");
            // Stops the run at the first missing confirmation, since later downloads would start
            // from an unknown receiver state.
            break;
        }
    }
    serial::TogglePort(port, "");
}
// Real time is used because the cost is spread over this process, the simulator and the waits in
// poll.
BENCHMARK(BM_DownloadAgainstSimulatorWithoutPauses)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace dalmora

BENCHMARK_MAIN();
