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
#include <string_view>

namespace dalmora::serial {
struct SerialPortRecord;
} // namespace dalmora::serial

namespace dalmora::protocol {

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

// What the receiver makes of a reply, by its type.
enum class ReplyKind : std::uint8_t {
    Ignored,         // no frame type: the reply acknowledges nothing
    Acknowledgement, // of a download frame (4 to 8), counted when it comes in turn
    Confirmation,    // of a linkage setting (9 to 11), shown at once
};

// The words for one frame type, shared by everything that names frames and
// replies to people (the command line's output, traces and logs).
struct FrameTypeWords {
    FrameType type;
    std::string_view name;
    std::string_view chinese; // the name in the window's words
    ReplyKind reply;
};

// Every frame type, by its byte: FrameTypeTable[type - FirstFrameType].
inline constexpr std::uint8_t FirstFrameType = FrameCloseCode;
inline constexpr std::array<FrameTypeWords, 8> FrameTypeTable{{
    {FrameCloseCode, "Close code", "关代码", ReplyKind::Acknowledgement},
    {FrameOpenCode, "Open code", "开代码", ReplyKind::Acknowledgement},
    {FrameRgbCode, "Computer code", "电脑代码", ReplyKind::Acknowledgement},
    {FrameVideoCode, "Video code", "视频代码", ReplyKind::Acknowledgement},
    {FrameSerialParams, "serial parameters", "串口参数", ReplyKind::Acknowledgement},
    {FrameShutdownDelay, "shutdown delay", "关机延时", ReplyKind::Confirmation},
    {FrameScreenLink, "screen linkage", "电动幕联动", ReplyKind::Confirmation},
    {FrameProjectorLink, "projector linkage", "投影机联动", ReplyKind::Confirmation},
}};

constexpr bool FrameTypeTableInOrder() {
    for (std::size_t i = 0; i < FrameTypeTable.size(); ++i)
        if (FrameTypeTable[i].type != FirstFrameType + i)
            return false;
    return true;
}
static_assert(FrameTypeTableInOrder());

// Whether a byte is a frame type, that is, has its words in the table.
constexpr bool HasTypeWords(std::uint8_t type) {
    return type >= FirstFrameType &&
           static_cast<std::size_t>(type) - FirstFrameType < FrameTypeTable.size();
}

// "Open code", "shutdown delay", ...; empty for a byte that is no frame type.
// (Indexes rather than pointers: a compiler that checks pointers for null at
// run time would no longer evaluate these at compile time.)
constexpr std::string_view FrameTypeName(std::uint8_t type) {
    return HasTypeWords(type) ? FrameTypeTable[type - FirstFrameType].name : std::string_view{};
}

// "开代码", "关机延时", ...: the name in Chinese; empty likewise.
constexpr std::string_view FrameTypeNameChinese(std::uint8_t type) {
    return HasTypeWords(type) ? FrameTypeTable[type - FirstFrameType].chinese : std::string_view{};
}

// What a reply whose fourth byte is `type` means to the receiver.
constexpr ReplyKind ReplyKindOf(std::uint8_t type) {
    return HasTypeWords(type) ? FrameTypeTable[type - FirstFrameType].reply : ReplyKind::Ignored;
}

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
void SendFrame(serial::SerialPortRecord& port, const CommandFrame& frame);

} // namespace dalmora::protocol
