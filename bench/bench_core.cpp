// Code text parsing, frame building and the settings file.
#include "protocol/codetext.h"
#include "protocol/frame.h"
#include "settings/codeset.h"
#include "settings/inifile.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace dalmora;

// A code text standing for `bytes` bytes: "7E 01 A 3F ...", with a one-digit
// item now and then.
std::string CodeText(std::size_t bytes) {
    // Each item stands for one byte, so the text holds `bytes` items: for i = 0 to 4 it reads "00
    // 25 4A 3  94", where the one-digit item brings its own blank before the joining one.
    std::string text;
    // Four chars fit two digits, or a digit and a blank, plus the terminator.
    char item[4];
    for (std::size_t i = 0; i < bytes; ++i) {
        if (i % 7 == 3)
            std::snprintf(item, sizeof item, "%X ", static_cast<unsigned>(i % 16));
        else
            std::snprintf(item, sizeof item, "%02X", static_cast<unsigned>((i * 37) & 0xFF));
        if (!text.empty())
            text += ' ';
        text += item;
    }
    return text;
}

void BM_ParseHexCode(benchmark::State& state) {
    const std::string text = CodeText(static_cast<std::size_t>(state.range(0)));
    // 996 bytes fits the larger argument, so every item of the text has room.
    std::array<std::uint8_t, 996> bytes{};
    for (auto _ : state) {
        std::int32_t count = 0;
        const std::uint8_t result = protocol::ParseHexCode(text, bytes, count);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(count);
        benchmark::ClobberMemory();
        // The count must equal the byte count the text was built for, or the timing covers a
        // failed parse.
        if (result != protocol::CodeTextValid || count != state.range(0))
            state.SkipWithError("the code text did not parse");
    }
    // The rate is over text characters, which are about three times the parsed bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseHexCode)->Arg(254)->Arg(996);

void BM_BuildFrame(benchmark::State& state) {
    // Filled up to MaxPayloadSize, and Build sees only the first `size` bytes, so neither argument
    // may exceed that size.
    std::array<std::uint8_t, protocol::MaxPayloadSize> payload{};
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i);
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto frame = protocol::CommandFrame::Build(protocol::FrameOpenCode, {payload.data(), size});
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_BuildFrame)->Arg(2)->Arg(254);

// What the download does for one code: parse its text, build its frame.
void BM_ParseAndBuildFrame(benchmark::State& state) {
    // The result is not checked here, since the same text passes in BM_ParseHexCode.
    const std::string text = CodeText(protocol::MaxPayloadSize);
    std::array<std::uint8_t, 996> bytes{};
    for (auto _ : state) {
        std::int32_t count = 0;
        protocol::ParseHexCode(text, bytes, count);
        auto frame = protocol::CommandFrame::Build(protocol::FrameOpenCode,
                                                   {bytes.data(), static_cast<std::size_t>(count)});
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_ParseAndBuildFrame);

// A temporary folder holding one settings file with a stored code set.
class SettingsFolder {
public:
    SettingsFolder() {
        // mkdtemp rewrites the Xs in place, so the pattern must be a writable array; on failure
        // folder_ stays empty and ok() is false.
        char pattern[] = "/tmp/dalmora-bench-XXXXXX";
        if (::mkdtemp(pattern))
            folder_ = pattern;
    }
    ~SettingsFolder() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    bool ok() const { return !folder_.empty(); }
    std::string file() const { return folder_ + "/" + settings::SettingsFileName; }

private:
    std::string folder_;
};

// Only the Open code varies; the other texts include a one-digit item and a trailing blank, as
// users may type them.
settings::CodeSet StoredCodeSet(const std::string& open) {
    return {open, "7E 02", "A 0B", "12 3 ", "9600", "无校验"};
}

// Six reads of [Option], as the start-up and the import do.
void BM_SettingsLoadCodeSet(benchmark::State& state) {
    SettingsFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // Stored once before timing, so every load reads the same file.
    settings::StoreCodeSet(StoredCodeSet("7E 01"), folder.file());
    settings::CodeSet set;
    for (auto _ : state) {
        set = settings::LoadCodeSet(folder.file());
        benchmark::DoNotOptimize(set);
    }
    // Checked after the loop, on the set from the last load.
    if (set.parity != "无校验")
        state.SkipWithError("the code set did not load");
}
BENCHMARK(BM_SettingsLoadCodeSet)->Unit(benchmark::kMicrosecond);

// Six writes of [Option] after a download; the Open code changes every time,
// so at least one write replaces the file.
void BM_SettingsStoreCodeSet(benchmark::State& state) {
    SettingsFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const settings::CodeSet sets[2] = {StoredCodeSet("7E 01"), StoredCodeSet("7E 03")};
    // Storing the second set first means the first timed store, of sets[0], already changes the
    // Open code, and alternating keeps it changing.
    settings::StoreCodeSet(sets[1], folder.file());
    std::size_t turn = 0;
    for (auto _ : state)
        settings::StoreCodeSet(sets[turn++ % 2], folder.file());
}
BENCHMARK(BM_SettingsStoreCodeSet)->Unit(benchmark::kMillisecond);

// A fresh settings file each time: six writes, each a replacement.
void BM_SettingsStoreCodeSetNewFile(benchmark::State& state) {
    SettingsFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const settings::CodeSet set = StoredCodeSet("7E 01");
    for (auto _ : state) {
        state.PauseTiming();
        // Removing the file is kept out of the timing, so each store starts without a file.
        std::filesystem::remove(folder.file());
        state.ResumeTiming();
        settings::StoreCodeSet(set, folder.file());
    }
}
BENCHMARK(BM_SettingsStoreCodeSetNewFile)->Unit(benchmark::kMillisecond);

// The same code set again: nothing is written.
void BM_SettingsStoreUnchanged(benchmark::State& state) {
    SettingsFolder folder;
    if (!folder.ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const settings::CodeSet set = StoredCodeSet("7E 01");
    // This first store makes every timed call compare against an identical set.
    settings::StoreCodeSet(set, folder.file());
    for (auto _ : state)
        settings::StoreCodeSet(set, folder.file());
}
BENCHMARK(BM_SettingsStoreUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
