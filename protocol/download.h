// The code download: the four codes as frames 5, 4, 7, 6, each followed by a
// pause, then the serial-parameter frame 8, then the code set is stored.
#pragma once

#include "protocol/boxtexts.h"
#include "protocol/codetext.h"
#include "protocol/frame.h"
#include "protocol/receiver.h"
#include "protocol/services.h"
#include "serial/serialport.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dalmora::protocol {

inline constexpr const char* ComErrorCaption = "com error";
inline constexpr const char* PortNotOpenText = "串口未开";

struct DownloadCode {
    Box box;
    FrameType type;
    const char* malformedText;
};

// The codes in the order they are sent.
inline constexpr std::array<DownloadCode, 4> DownloadCodes{{
    {Box::Open, FrameOpenCode, "数据有错，检查开代码"},
    {Box::Close, FrameCloseCode, "数据有错，检查关代码"},
    {Box::Video, FrameVideoCode, "数据有错，检查视频代码"},
    {Box::Rgb, FrameRgbCode, "数据有错，检查电脑代码"},
}};

// The receiver counts the acknowledgements in the order the frames go out.
constexpr bool AckOrderIsSendingOrder() {
    for (std::size_t i = 0; i < DownloadCodes.size(); ++i)
        if (DownloadAckOrder[i] != DownloadCodes[i].type)
            return false;
    return DownloadCodes.size() + 1 == DownloadAckOrder.size() &&
           DownloadAckOrder.back() == FrameSerialParams;
}
static_assert(AckOrderIsSendingOrder());

// The pause after each code frame is DelayLoop(DownloadPausePasses): 250 ms.
inline constexpr std::int32_t DownloadPausePasses = 1000000;
inline constexpr std::chrono::nanoseconds DelayLoopPass{250};
inline constexpr std::chrono::milliseconds DownloadPause{250};
static_assert(DelayLoopPass * DownloadPausePasses == DownloadPause);

// Waits passes x 250 ns on the clock, without handling any event.
void DelayLoop(std::int32_t passes);

// The pause of the real tool.
class ClockPause final : public Pause {
public:
    void wait() override { DelayLoop(DownloadPausePasses); }
};

// The frame of one code text, or nothing when the text is malformed or longer
// than a frame can carry.
std::optional<CommandFrame> CodeFrame(FrameType type, std::string_view text);

// For a code text that is valid but longer than a frame can carry, the line
// that says so: "This code holds N bytes; a code holds at most 254.". Empty
// for any other text.
std::string CodeTooLongDetail(std::string_view text);

// The serial-parameter frame from the parity and baud texts.
CommandFrame SerialParamsFrame(std::string_view parity, std::string_view baud);

// The first of the four codes (in sending order) that cannot be sent, if any.
std::optional<DownloadCode> FirstBadCode(const BoxTexts& boxes);

// How a Transmit ended. The user has been told already (a box for each end
// but Sent); the result is for callers that go on from there.
enum class DownloadEnd : std::uint8_t {
    Sent,       // the five frames went out and the code set was stored
    PortClosed, // nothing was sent: "串口未开"
    BadCode,    // the frames before `code` went out, then the download stopped
};

struct DownloadResult {
    DownloadEnd end = DownloadEnd::Sent;
    // BadCode: the first code that cannot be sent, and why.
    std::optional<DownloadCode> code;
    CodeTextCheck check;

    bool sent() const { return end == DownloadEnd::Sent; }
    // The text of the box that said why the download did not go out; null
    // when it went out.
    const char* message() const;
};

// The Transmit command.
DownloadResult RunDownload(serial::SerialPortRecord& port, ReceiverState& rx, const BoxTexts& boxes,
                           MessageBoxService& messages, Pause& pause, CodeSetStore& store);

} // namespace dalmora::protocol
