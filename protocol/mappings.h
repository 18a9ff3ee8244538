// Texts of the list boxes mapped to the payload bytes of the frames. Texts are
// UTF-8 and compared whole and exactly; a text outside a table takes the
// table's fallback value.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dalmora::protocol {

// The texts of the baud list, in the order of their payload bytes 0 .. 6.
inline constexpr std::array<std::string_view, 7> BaudTexts{"4800",  "9600",  "19200", "38400",
                                                           "57600", "76800", "115200"};

// "奇校验" 0, "偶校验" 1, anything else ("无校验" among them) 2.
std::uint8_t ParityIndex(std::string_view text);
// "4800" 0 ... "115200" 6, anything else 0.
std::uint8_t BaudIndex(std::string_view text);
// "1分钟" .. "9分钟" -> 1 .. 9, anything else 2.
std::uint8_t DelayMinutes(std::string_view text);
// "是" 1, anything else 0.
std::uint8_t YesNoFlag(std::string_view text);

} // namespace dalmora::protocol
