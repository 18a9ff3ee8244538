// Fuzzes the reply receiver with arbitrary byte streams cut into ticks,
// handed to ReceiveBytes as a tick hands over what the port brought.
//
// Input layout:
//   byte 0      the downloadStep the receiver starts from (mod 6)
//   byte 1      number of schedule entries (mod 33)
//   2 bytes     per entry:
//     A         bytes arriving before the tick, taken from the stream (0-254);
//               255 floods the line with 4094-4097 bytes instead (the port
//               hands a tick at most 4095; it discards 4096 and more whole,
//               and the tick then gets none)
//     B         bits 0-2: empty ticks after it (0, 0, 0, 0, 1, 2, 198, 199;
//               after three runs of 198 or 199, further ones are 2);
//               bit 3: a new download starts before it (downloadStep = 0);
//               bit 4: the tick runs in the modal loop of the box that is
//               open, if any (an entry without the bit closes all boxes);
//               bit 5: the bytes come a few at a time, a tick for each few
//   the rest    the byte stream; what the entries leave arrives in one last tick
//
// Every schedule runs twice: through ReceiveBytes and through a small
// reference model of the receiver; the boxes shown and the state after every
// tick and at every box must agree. On top of that: downloadStep never goes
// back (except when a download starts), never passes 5 and never moves more
// steps in a tick than the tick completed replies; rxFramePos stays below 4;
// "下传成功" shows at most once per download. (A tick's own steps exclude
// those of the ticks run inside its boxes.) A violation aborts, which the
// fuzzer reports as a crash.

#include "fuzz/fuzz_support.h"
#include "protocol/receiver.h"
#include "protocol/services.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace {

using dalmora::protocol::ReceiverState;

using dalmora::fuzz::Check;
using dalmora::fuzz::Violation;

// ---- The schedule ----------------------------------------------------------

struct Entry {
    std::span<const std::uint8_t> bytes; // arriving before the tick
    int emptyTicks = 0;
    bool newDownload = false;
    bool nested = false;
    std::size_t piece = 0; // 0: all of them in one tick
};

// What the port hands a tick of the bytes that arrived: all of them, or none
// when 4096 or more were waiting.
constexpr std::size_t PortDiscardsFrom = 4096;
std::span<const std::uint8_t> Delivered(std::span<const std::uint8_t> arrived) {
    return arrived.size() < PortDiscardsFrom ? arrived : std::span<const std::uint8_t>{};
}

struct Schedule {
    std::uint8_t startStep = 0;
    std::vector<Entry> entries;
    std::vector<std::uint8_t> flood; // the stream over and over
};

constexpr std::size_t MaxEntries = 32;
constexpr std::size_t FloodSize = 4097;
constexpr int MaxLongGaps = 3;

Schedule ParseSchedule(const std::uint8_t* data, std::size_t size) {
    static constexpr int Gaps[8] = {0, 0, 0, 0, 1, 2, 198, 199};
    Schedule s;
    if (size < 2)
        return s;
    s.startStep = data[0] % 6;
    std::size_t wanted = data[1] % (MaxEntries + 1);
    std::size_t pos = 2;
    const std::size_t count = std::min(wanted, (size - pos) / 2);
    const std::uint8_t* stream = data + pos + 2 * count;
    const std::size_t streamSize = size - pos - 2 * count;
    s.entries.reserve(count + 1);
    std::size_t at = 0;
    int longGaps = 0;
    for (std::size_t i = 0; i < count; ++i, pos += 2) {
        const std::uint8_t a = data[pos];
        const std::uint8_t b = data[pos + 1];
        Entry e;
        if (a == 255) {
            if (s.flood.empty()) {
                s.flood.resize(FloodSize);
                std::size_t filled = std::min(streamSize, FloodSize);
                std::memcpy(s.flood.data(), stream, filled);
                while (filled && filled < FloodSize) {
                    const std::size_t n = std::min(filled, FloodSize - filled);
                    std::memcpy(s.flood.data() + filled, s.flood.data(), n);
                    filled += n;
                }
            }
            e.bytes = std::span(s.flood).first(4094 + (b >> 6));
        } else {
            const std::size_t n = std::min<std::size_t>(a, streamSize - at);
            e.bytes = {stream + at, n};
            at += n;
        }
        e.emptyTicks = Gaps[b & 7];
        if (e.emptyTicks > 100 && ++longGaps > MaxLongGaps)
            e.emptyTicks = 2; // keeps every run short
        e.newDownload = (b & 8) != 0;
        e.nested = (b & 16) != 0;
        e.piece = (b & 32) ? (a % 7) + 1 : 0;
        s.entries.push_back(e);
    }
    if (at < streamSize) {
        Entry last;
        last.bytes = {stream + at, streamSize - at};
        s.entries.push_back(last);
    }
    return s;
}

// ---- What a run records -------------------------------------------------------

// Box events name the box by the position of its caption in this list.
constexpr const char* Captions[] = {"DOWN LOAD OK!", "关机延时!", "电动幕联动", "投影机联动"};
constexpr int DownloadOkBox = 0;

int BoxCode(const std::string& text, const std::string& caption) {
    const std::string expectedText = caption == Captions[DownloadOkBox] ? "下传成功" : "设置成功";
    Check(text == expectedText, "each caption comes with its text");
    for (int i = 0; i < 4; ++i)
        if (caption == Captions[i])
            return i;
    Violation("a box with an unknown caption");
}

struct Event {
    enum Kind : std::uint8_t { Box, TickEnd, DownloadStart } kind;
    int box; // Box: which one
    std::uint8_t step, pos;
    std::uint32_t idle;
    bool operator==(const Event&) const = default;
};

// ---- The receiver under test -------------------------------------------------------

class CallbackBoxes final : public dalmora::protocol::MessageBoxService {
public:
    std::function<void(const std::string&, const std::string&)> onShow;
    void show(const std::string& text, const std::string& caption) override {
        onShow(text, caption);
    }
};

// ---- The reference model -----------------------------------------------------------

struct Model {
    std::array<std::uint8_t, 4> frame{};
    std::uint8_t pos = 0;
    std::uint32_t idle = 0;
    std::uint8_t step = 0;
};

template <typename Show>
void ModelTick(Model& m, std::span<const std::uint8_t> arrived, Show show) {
    static constexpr std::uint8_t Order[5] = {5, 4, 7, 6, 8};
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        m.idle = 200;
        m.frame[m.pos++] = arrived[i];
        if (m.pos < 4)
            continue;
        m.pos = 0;
        const std::uint8_t type = m.frame[3];
        if (type >= 4 && type <= 8) {
            if (m.step < 5 && Order[m.step] == type && ++m.step == 5) {
                show(DownloadOkBox);
                return;
            }
        } else if (type >= 9 && type <= 11) {
            show(type - 8);
            return;
        }
    }
    if (m.idle != 0 && --m.idle == 0)
        m.pos = 0;
}

// ---- Running a schedule ------------------------------------------------------------

// Walks the schedule. `tick(bytes, record)` runs one tick over the bytes the
// port delivers to it (`record` false for the pieces of an entry but the last
// and for all but the last of a run of empty ticks), and a box shown by it
// calls back into runNested(), which runs the entries marked nested.
class Driver {
public:
    using Tick = std::function<void(std::span<const std::uint8_t>, bool)>;
    Driver(const Schedule& s, Tick tick, std::function<void()> startDownload)
        : s_(s), tick_(std::move(tick)), start_(std::move(startDownload)) {}

    void run() { runFrom(false); }
    void runNested() { runFrom(true); }

private:
    void runFrom(bool nested) {
        while (next_ < s_.entries.size()) {
            const Entry& e = s_.entries[next_];
            if (nested && !e.nested)
                break; // the box is closed
            ++next_;
            if (e.newDownload)
                start_();
            const std::span<const std::uint8_t> bytes = Delivered(e.bytes);
            if (e.piece == 0 || bytes.size() <= e.piece) {
                tick_(bytes, true);
            } else {
                for (std::size_t at = 0; at < bytes.size(); at += e.piece) {
                    const std::size_t n = std::min(e.piece, bytes.size() - at);
                    tick_(bytes.subspan(at, n), at + n == bytes.size());
                }
            }
            for (int k = 0; k < e.emptyTicks; ++k)
                tick_({}, k + 1 == e.emptyTicks);
        }
    }

    const Schedule& s_;
    Tick tick_;
    std::function<void()> start_;
    std::size_t next_ = 0;
};

std::vector<Event> RunReal(const Schedule& s) {
    ReceiverState rx;
    rx.downloadStep = s.startStep;
    std::vector<Event> events;
    events.reserve(64);
    CallbackBoxes boxes;
    Driver* driver = nullptr;

    int successesThisDownload = 0;
    std::uint8_t lastStep = rx.downloadStep;
    // Steps made by the ticks run inside the boxes of each tick under way.
    std::vector<int> nestedSteps;
    auto checkState = [&] {
        Check(rx.rxFramePos < 4, "rxFramePos stays below 4");
        Check(rx.downloadStep <= 5, "downloadStep never passes 5");
        Check(rx.downloadStep >= lastStep, "downloadStep never goes back");
        lastStep = rx.downloadStep;
    };
    boxes.onShow = [&](const std::string& text, const std::string& caption) {
        checkState();
        const int box = BoxCode(text, caption);
        if (box == DownloadOkBox) {
            Check(rx.downloadStep == 5, "the success box comes with downloadStep 5");
            Check(++successesThisDownload == 1, "the success box comes at most once per download");
        }
        events.push_back({Event::Box, box, rx.downloadStep, rx.rxFramePos, rx.rxIdleTicks});
        driver->runNested();
    };
    auto tick = [&](std::span<const std::uint8_t> bytes, bool record) {
        const std::uint8_t stepBefore = rx.downloadStep;
        const std::size_t replies = (rx.rxFramePos + bytes.size()) / 4;
        nestedSteps.push_back(0);
        dalmora::protocol::ReceiveBytes(rx, bytes, boxes);
        const int inBoxes = nestedSteps.back();
        nestedSteps.pop_back();
        checkState();
        // A download started inside a box may leave the step below where it was.
        const int steps = rx.downloadStep - stepBefore;
        if (steps >= 0) {
            Check(steps - inBoxes <= static_cast<int>(replies),
                  "downloadStep moves at most one step per completed reply");
            if (!nestedSteps.empty())
                nestedSteps.back() += steps;
        }
        if (record)
            events.push_back({Event::TickEnd, -1, rx.downloadStep, rx.rxFramePos, rx.rxIdleTicks});
    };
    auto start = [&] {
        rx.downloadStep = 0;
        lastStep = 0;
        successesThisDownload = 0;
        events.push_back({Event::DownloadStart, -1, 0, rx.rxFramePos, rx.rxIdleTicks});
    };
    Driver d(s, tick, start);
    driver = &d;
    d.run();
    return events;
}

std::vector<Event> RunModel(const Schedule& s) {
    Model m;
    m.step = s.startStep;
    std::vector<Event> events;
    events.reserve(64);
    Driver* driver = nullptr;
    auto show = [&](int box) {
        events.push_back({Event::Box, box, m.step, m.pos, m.idle});
        driver->runNested();
    };
    auto tick = [&](std::span<const std::uint8_t> bytes, bool record) {
        ModelTick(m, bytes, show);
        if (record)
            events.push_back({Event::TickEnd, -1, m.step, m.pos, m.idle});
    };
    auto start = [&] {
        m.step = 0;
        events.push_back({Event::DownloadStart, -1, 0, m.pos, m.idle});
    };
    Driver d(s, tick, start);
    driver = &d;
    d.run();
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Schedule schedule = ParseSchedule(data, size);
    const std::vector<Event> real = RunReal(schedule);
    const std::vector<Event> model = RunModel(schedule);
    if (real != model) {
        const std::size_t n = std::min(real.size(), model.size());
        std::size_t i = 0;
        while (i < n && real[i] == model[i])
            ++i;
        std::fprintf(stderr, "receiver and model part at event %zu of %zu/%zu\n", i, real.size(),
                     model.size());
        Violation("the receiver does what the model of the receiver does");
    }
    return 0;
}
