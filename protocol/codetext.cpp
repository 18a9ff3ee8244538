#include "codetext.h"

namespace dalmora {

std::uint8_t HexDigitValue(std::uint8_t c) {
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    return NotAHexDigit;
}

std::uint8_t ParseHexCode(std::string_view text, std::span<std::uint8_t> bytes,
                          std::int32_t& count) {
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
            return CodeTextInvalid;
        // The end of the text counts as neither a space nor a digit.
        std::uint8_t value;
        if (i + 1 < n && text[i + 1] == ' ') {
            value = high;
        } else {
            const std::uint8_t low =
                i + 1 < n ? HexDigitValue(static_cast<std::uint8_t>(text[i + 1])) : NotAHexDigit;
            if (low == NotAHexDigit)
                return CodeTextInvalid;
            value = static_cast<std::uint8_t>(high * 16 + low);
        }
        if (static_cast<std::size_t>(count) < bytes.size())
            bytes[static_cast<std::size_t>(count)] = value;
        ++count;
        i += 2;
    }
    return CodeTextValid;
}

} // namespace dalmora
