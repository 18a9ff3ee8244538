/*
 * Turns bytes into upper-case hex pairs, separated by single spaces.
 */
#include "hextext.h"

namespace dalmora::protocol {

std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ' ';
        // High nibble first, so 0x7E gives "7E".
        out += Digits[bytes[i] >> 4];
        out += Digits[bytes[i] & 0x0F];
    }
    return out;
}

} // namespace dalmora::protocol
