/*
 * Turns the texts in the code boxes into command frames and sends them. CodeFrame is the single
 * test of a box text, shared by FirstBadCode and RunDownload. RunDownload stops on a closed port.
 * Otherwise it parses and sends each code in DownloadCodes order, pausing after each one, and then
 * sends the serial parameters and stores the code set.
 */
#include "download.h"

#include "codetext.h"
#include "mappings.h"

#include <array>
#include <string>
#include <thread>

namespace dalmora::protocol {

void DelayLoop(std::int32_t passes) {
    if (passes <= 0)
        return;
    // The loop covers early wakeups of sleep_until, and steady_clock keeps clock changes from
    // altering the wait.
    const auto until = std::chrono::steady_clock::now() + DelayLoopPass * passes;
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_until(until);
}

std::optional<CommandFrame> CodeFrame(FrameType type, std::string_view text) {
    std::array<std::uint8_t, MaxPayloadSize> payload;
    std::int32_t count = 0;
    if (ParseHexCode(text, payload, count) != CodeTextValid)
        return std::nullopt;
    // A count above the buffer means the parser counted bytes it could not store.
    if (static_cast<std::size_t>(count) > payload.size())
        return std::nullopt; // longer than a frame can carry
    return CommandFrame::Build(type, std::span(payload).first(static_cast<std::size_t>(count)));
}

std::string CodeTooLongDetail(std::string_view text) {
    const CodeTextCheck check = CheckCodeText(text);
    if (check.verdict != CodeTextVerdict::TooLong)
        return {};
    return "This code holds " + std::to_string(check.count) + " bytes; a code holds at most " +
           std::to_string(MaxPayloadSize) + ".";
}

CommandFrame SerialParamsFrame(std::string_view parity, std::string_view baud) {
    // Parity goes first and baud second, regardless of the argument order.
    const std::array<std::uint8_t, 2> payload{ParityIndex(parity), BaudIndex(baud)};
    return *CommandFrame::Build(FrameSerialParams, payload);
}

std::optional<DownloadCode> FirstBadCode(const BoxTexts& boxes) {
    for (const DownloadCode& code : DownloadCodes) {
        if (!CodeFrame(code.type, boxes.text(code.box)))
            return code;
    }
    return std::nullopt;
}

const char* DownloadResult::message() const {
    switch (end) {
    case DownloadEnd::Sent:
        return nullptr;
    case DownloadEnd::PortClosed:
        return PortNotOpenText;
    case DownloadEnd::BadCode:
        return code->malformedText;
    }
    return nullptr;
}

DownloadResult RunDownload(serial::SerialPortRecord& port, ReceiverState& rx, const BoxTexts& boxes,
                           MessageBoxService& messages, Pause& pause, CodeSetStore& store) {
    DownloadResult result;
    if (port.closed == 1) {
        messages.show(PortNotOpenText, ComErrorCaption);
        result.end = DownloadEnd::PortClosed;
        return result;
    }
    // The step counter restarts at 0 for each download.
    rx.downloadStep = 0;
    for (const DownloadCode& code : DownloadCodes) {
        const std::string text = boxes.text(code.box);
        const std::optional<CommandFrame> frame = CodeFrame(code.type, text);
        // Earlier codes have already gone out, because each code is parsed just before it is sent.
        if (!frame) {
            result.end = DownloadEnd::BadCode;
            result.code = code;
            result.check = CheckCodeText(text);
            const std::string detail = CodeTooLongDetail(text);
            // Only a too-long code gets a detail line with its byte count.
            if (detail.empty())
                messages.show(code.malformedText, ComErrorCaption);
            else
                messages.showWithDetail(code.malformedText, ComErrorCaption, detail);
            return result;
        }
        SendWatched(port, rx, *frame);
        pause.wait();
    }
    // The parameters are sent, and the code set is stored, only after every code has been sent.
    SendWatched(port, rx, SerialParamsFrame(boxes.text(Box::Parity), boxes.text(Box::Baud)));
    store.storeCodeSet(boxes);
    return result;
}

} // namespace dalmora::protocol
