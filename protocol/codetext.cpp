/*
 * Reads the hex text a command code is typed in and explains why a text is refused. ReadCode is
 * the one parser. ParseHexCode uses it to fill a byte buffer, while CheckCodeText runs it with an
 * empty buffer only to count the bytes or find where the text breaks, then turns the stop offset
 * into a verdict. CodeTextReason and CodeTextReasonChinese put that verdict into words, showing a
 * bad character as itself or, per CharacterShownAsByte, as its byte value.
 */
#include "codetext.h"

#include "frame.h"

#include <cstdio>

namespace dalmora::protocol {

std::uint8_t HexDigitValue(std::uint8_t c) {
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    return NotAHexDigit;
}

namespace {

inline constexpr std::size_t ReadToTheEnd = static_cast<std::size_t>(-1);

// The parser behind ParseHexCode. Returns ReadToTheEnd for a valid text, or
// the offset of the byte that made it invalid (the text's size when it ends
// in a lone digit).
std::size_t ReadCode(std::string_view text, std::span<std::uint8_t> bytes, std::int32_t& count) {
    // A failed read leaves count at the number of items read before the fault.
    count = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c == ' ') {
            ++i;
            continue;
        }
        const std::uint8_t high = HexDigitValue(c);
        if (high == NotAHexDigit)
            return i;
        // The end of the text counts as neither a space nor a digit.
        std::uint8_t value;
        // A digit followed by a space is a whole item: "A 1F" gives 0x0A then 0x1F, count 2, and
        // the i += 2 below steps over that space.
        if (i + 1 < n && text[i + 1] == ' ') {
            value = high;
        } else {
            const std::uint8_t low =
                i + 1 < n ? HexDigitValue(static_cast<std::uint8_t>(text[i + 1])) : NotAHexDigit;
            // At the text's end this returns n, which CheckCodeText reads as a lone digit. A bad
            // second digit inside the text returns an offset below n: "1F3" returns 3 and "1G"
            // returns 1.
            if (low == NotAHexDigit)
                return i + 1;
            value = static_cast<std::uint8_t>(high * 16 + low);
        }
        // Bytes past the buffer are still counted, so an empty span only counts and an oversized
        // code shows as count above bytes.size().
        if (static_cast<std::size_t>(count) < bytes.size())
            bytes[static_cast<std::size_t>(count)] = value;
        ++count;
        i += 2;
    }
    return ReadToTheEnd;
}

bool IsContinuation(std::uint8_t c) {
    return (c & 0xC0) == 0x80;
}

// The size of the UTF-8 character that starts at `offset`, or 1 when no
// well-formed one starts there.
std::size_t CharacterSize(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<std::uint8_t>(text[offset]);
    std::size_t size = 1;
    // ASCII, stray continuation bytes, 0xC0, 0xC1 and 0xF5-0xFF stay at size 1.
    if (lead >= 0xC2 && lead <= 0xDF)
        size = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        size = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        size = 4;
    // A character cut off by the end of the text, or one with a non-continuation byte, falls back
    // to one byte, which is then shown in hex.
    if (offset + size > text.size())
        return 1;
    for (std::size_t k = 1; k < size; ++k)
        if (!IsContinuation(static_cast<std::uint8_t>(text[offset + k])))
            return 1;
    return size;
}

} // namespace

std::uint8_t ParseHexCode(std::string_view text, std::span<std::uint8_t> bytes,
                          std::int32_t& count) {
    return ReadCode(text, bytes, count) == ReadToTheEnd ? CodeTextValid : CodeTextInvalid;
}

CodeTextCheck CheckCodeText(std::string_view text) {
    CodeTextCheck check;
    const std::size_t stop = ReadCode(text, {}, check.count);
    if (stop == ReadToTheEnd) {
        if (static_cast<std::size_t>(check.count) > MaxPayloadSize)
            check.verdict = CodeTextVerdict::TooLong;
        return check;
    }
    check.count = 0;
    // ReadCode stops exactly at the text's size only when the last item is a single digit with no
    // space after it.
    if (stop == text.size()) {
        check.verdict = CodeTextVerdict::LoneDigit;
        return check;
    }
    check.verdict = CodeTextVerdict::BadCharacter;
    // This is one-based. Everything before the stop is ASCII, so byte and character positions
    // agree.
    check.position = stop + 1;
    check.characterSize = static_cast<std::uint8_t>(CharacterSize(text, stop));
    for (std::size_t k = 0; k < check.characterSize; ++k)
        check.character[k] = text[stop + k];
    return check;
}

bool CharacterShownAsByte(const CodeTextCheck& check) {
    const auto first = static_cast<std::uint8_t>(check.character[0]);
    // Control bytes, DEL and single bytes that start no well-formed UTF-8 character are shown in
    // hex, while multi-byte characters are quoted as they stand.
    return check.characterSize == 1 && (first < 0x20 || first >= 0x7F);
}

namespace {

// The character that is no hex digit, as a byte (0x80) or as it stands.
std::string ByteInHex(const CodeTextCheck& check) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<std::uint8_t>(check.character[0]));
    return hex;
}

std::string CharacterText(const CodeTextCheck& check) {
    return std::string(check.character.data(), check.characterSize);
}

} // namespace

std::string CodeTextReason(const CodeTextCheck& check) {
    switch (check.verdict) {
    case CodeTextVerdict::Valid:
        return {};
    case CodeTextVerdict::LoneDigit:
        return "ends in a lone digit";
    case CodeTextVerdict::TooLong:
        return "stands for " + std::to_string(check.count) + " bytes; a frame carries at most " +
               std::to_string(MaxPayloadSize);
    case CodeTextVerdict::BadCharacter:
        // BadCharacter leaves the switch to build its message below: "1G" gives "'G' at character
        // 2 is no hex digit".
        break;
    }
    const std::string what =
        CharacterShownAsByte(check) ? "byte " + ByteInHex(check) : "'" + CharacterText(check) + "'";
    return what + " at character " + std::to_string(check.position) + " is no hex digit";
}

std::string CodeTextReasonChinese(const CodeTextCheck& check) {
    switch (check.verdict) {
    case CodeTextVerdict::Valid:
        return {};
    case CodeTextVerdict::LoneDigit:
        return "以单个数字结尾";
    case CodeTextVerdict::TooLong:
        return "相当于 " + std::to_string(check.count) + " 个字节，一帧最多只能带 " +
               std::to_string(MaxPayloadSize) + " 个";
    case CodeTextVerdict::BadCharacter:
        break;
    }
    // The byte form sits in full-width parentheses and the quoted form between spaces, so each
    // reads as one phrase after the position.
    const std::string what = CharacterShownAsByte(check) ? "（字节 " + ByteInHex(check) + "）"
                                                         : " '" + CharacterText(check) + "' ";
    return "第 " + std::to_string(check.position) + " 个字符" + what + "不是十六进制数字";
}

} // namespace dalmora::protocol
