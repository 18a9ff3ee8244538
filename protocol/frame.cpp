/*
 * Builds command frames byte by byte and writes each whole frame to the port in a single WritePort
 * call.
 */
#include "frame.h"

#include "serial/serialport.h"

#include <algorithm>

namespace dalmora::protocol {

std::optional<CommandFrame> CommandFrame::Build(FrameType type,
                                                std::span<const std::uint8_t> payload) {
    if (payload.size() > MaxPayloadSize)
        return std::nullopt;
    CommandFrame frame;
    frame.bytes_[0] = FrameStart;
    // The length byte counts the type byte too, so a 3-byte payload gives 04 and the 254-byte
    // maximum gives 255.
    frame.bytes_[1] = static_cast<std::uint8_t>(payload.size() + 1);
    frame.bytes_[2] = 0x00;
    frame.bytes_[3] = type;
    std::copy(payload.begin(), payload.end(), frame.bytes_.begin() + FrameHeaderSize);
    frame.size_ = FrameHeaderSize + payload.size();
    return frame;
}

void SendFrame(serial::SerialPortRecord& port, const CommandFrame& frame) {
    serial::WritePort(port, static_cast<std::uint32_t>(frame.size()), frame.data());
}

} // namespace dalmora::protocol
