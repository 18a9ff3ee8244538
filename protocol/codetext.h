// Code text: the hexadecimal form in which a command code is typed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dalmora::protocol {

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

// Why a code text can or cannot go into a code frame.
enum class CodeTextVerdict : std::uint8_t {
    Valid,        // fits a frame
    BadCharacter, // a character stands where a hex digit must
    LoneDigit,    // the text ends in one hex digit with no space behind it
    TooLong,      // valid, but more bytes than a frame carries
};

struct CodeTextCheck {
    CodeTextVerdict verdict = CodeTextVerdict::Valid;
    // Valid and TooLong: the number of bytes the text stands for.
    std::int32_t count = 0;
    // BadCharacter: its place in the text, from 1 (all before it is spaces
    // and digits, so this counts bytes and characters alike), and its UTF-8
    // bytes (one byte when the text is no UTF-8 there).
    std::size_t position = 0;
    std::array<char, 4> character{};
    std::uint8_t characterSize = 0;

    bool valid() const { return verdict == CodeTextVerdict::Valid; }
};

// Reads a code text with the parser of ParseHexCode and says why it cannot be
// sent, if it cannot: it is valid exactly when CodeFrame builds a frame of it.
// Allocates nothing.
CodeTextCheck CheckCodeText(std::string_view text);

// Whether a BadCharacter is shown as its byte value rather than as itself: a
// control character, or a byte that is no UTF-8.
bool CharacterShownAsByte(const CodeTextCheck& check);

// The reason in words, to follow the quoted text: "ends in a lone digit",
// "'G' at character 2 is no hex digit", "byte 0x09 at character 3 is no hex
// digit" (a control character or a byte that is no UTF-8), "stands for 300
// bytes; a frame carries at most 254". Empty for a valid text.
std::string CodeTextReason(const CodeTextCheck& check);
// The same reason in Chinese: "以单个数字结尾", "第 2 个字符 'G' 不是十六进制数字",
// "第 3 个字符（字节 0x09）不是十六进制数字", ...
std::string CodeTextReasonChinese(const CodeTextCheck& check);

} // namespace dalmora::protocol
