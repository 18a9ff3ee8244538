// Code text: the hexadecimal form in which a command code is typed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dalmora {

// Result of ParseHexCode.
inline constexpr std::uint8_t CodeTextValid = 0;
inline constexpr std::uint8_t CodeTextInvalid = 255;
// HexDigitValue of a byte that is no hexadecimal digit.
inline constexpr std::uint8_t NotAHexDigit = 255;

// '0'-'9' -> 0-9, 'A'-'F' and 'a'-'f' -> 10-15, anything else -> 255.
std::uint8_t HexDigitValue(std::uint8_t c);

// Reads a code text: items of two hex digits, or of one hex digit followed by
// a space, separated by any number of spaces. Returns CodeTextValid or
// CodeTextInvalid. On success `count` holds the number of bytes the text
// stands for; the first min(count, bytes.size()) of them are stored in
// `bytes`. Bytes beyond the buffer are counted but never written, so the
// caller sees an oversized code by comparing `count` with its capacity.
std::uint8_t ParseHexCode(std::string_view text, std::span<std::uint8_t> bytes,
                          std::int32_t& count);

} // namespace dalmora
