// Command frames (tool to controller) and reply frames (controller to tool).
//
// CommandFrame: 0x7E, length (= payload size + 1), 0x00, type, payload.
// ReplyFrame: four bytes, of which only the fourth (the type) matters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dalmora {

struct SerialPortRecord;

enum FrameType : std::uint8_t {
    FrameCloseCode = 4,
    FrameOpenCode = 5,
    FrameRgbCode = 6,
    FrameVideoCode = 7,
    FrameSerialParams = 8,
    FrameShutdownDelay = 9,
    FrameScreenLink = 10,
    FrameProjectorLink = 11,
};

inline constexpr std::uint8_t FrameStart = 0x7E;
inline constexpr std::size_t FrameHeaderSize = 4;
// The length byte counts the type byte too, so a payload can be at most 254 bytes.
inline constexpr std::size_t MaxPayloadSize = 254;
inline constexpr std::size_t MaxFrameSize = FrameHeaderSize + MaxPayloadSize;
inline constexpr std::size_t ReplyFrameSize = 4;
inline constexpr std::size_t ReplyTypeOffset = 3;

// One whole command frame as it goes on the wire.
class CommandFrame {
public:
    // Builds a frame, or nothing when the payload is longer than a frame can carry.
    static std::optional<CommandFrame> Build(FrameType type, std::span<const std::uint8_t> payload);

    FrameType type() const { return static_cast<FrameType>(bytes_[3]); }
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    CommandFrame() = default;
    std::array<std::uint8_t, MaxFrameSize> bytes_{};
    std::size_t size_ = 0;
};

// Hands the whole frame to WritePort in one call.
void SendFrame(SerialPortRecord& port, const CommandFrame& frame);

} // namespace dalmora
