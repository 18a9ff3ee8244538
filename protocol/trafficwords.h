// The words for the traffic on the line, shared by everything that shows it
// to people: the command line's --trace and the window's traffic log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dalmora::protocol {

// A block written to the port: "-> 7E 03 00 05 7E 01  (Open code, type 5)";
// a block too short to have a type byte is shown as its bytes alone.
std::string SentFrameWords(std::span<const std::uint8_t> bytes);

// A complete reply: "reply 7E 03 00 05: Open code (type 5), acknowledgement 1
// of 5" when the receiver counts it as the `counted`-th acknowledgement of a
// download, "reply 00 00 00 09: shutdown delay (type 9)" otherwise, and
// "reply 00 00 00 33: type 51, not one the tool knows" for an unknown type.
std::string ReplyWords(const std::array<std::uint8_t, 4>& reply,
                       std::optional<std::uint8_t> counted);

// A box that a reply made the receiver show: "message \"设置成功\" (关机延时!)".
std::string MessageWords(std::string_view text, std::string_view caption);

// Bytes that formed no reply and were dropped when the receiver's count-down
// ran out: "dropped 00 00 00: no whole reply within 2 s".
std::string DroppedBytesWords(std::span<const std::uint8_t> bytes);

// A frame that came back as it was sent: "echo 7E 02 00 09 05: the shutdown
// delay frame came back as it was sent, not a reply"; with a byte changed on
// the way, what came and what was sent: "echo 7E 02 00 09 FA: the shutdown
// delay frame 7E 02 00 09 05 came back with a byte changed, not a reply".
std::string EchoWords(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> came);
inline std::string EchoWords(std::span<const std::uint8_t> frame) {
    return EchoWords(frame, frame);
}

} // namespace dalmora::protocol
