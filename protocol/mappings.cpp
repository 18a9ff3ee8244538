/*
 * Maps list-box texts to payload bytes by exact whole-string comparison against small tables, each
 * lookup with its own starting value and fallback.
 */
#include "mappings.h"

#include <array>

namespace dalmora::protocol {

namespace {

// The text at index i gives first + i, so with first 1, "3分钟" at index 2 gives 3.
template <std::size_t N>
std::uint8_t Lookup(const std::array<std::string_view, N>& table, std::string_view text,
                    std::uint8_t first, std::uint8_t fallback) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == text)
            return static_cast<std::uint8_t>(first + i);
    }
    return fallback;
}

constexpr std::array<std::string_view, 2> Parities{"奇校验", "偶校验"};
constexpr std::array<std::string_view, 9> Delays{"1分钟", "2分钟", "3分钟", "4分钟", "5分钟",
                                                 "6分钟", "7分钟", "8分钟", "9分钟"};
constexpr std::array<std::string_view, 1> Yes{"是"};

} // namespace

std::uint8_t ParityIndex(std::string_view text) {
    return Lookup(Parities, text, 0, 2);
}
std::uint8_t BaudIndex(std::string_view text) {
    return Lookup(BaudTexts, text, 0, 0);
}
std::uint8_t DelayMinutes(std::string_view text) {
    // The fallback 2 equals the byte for "2分钟", so an unknown text sends two minutes.
    return Lookup(Delays, text, 1, 2);
}
std::uint8_t YesNoFlag(std::string_view text) {
    return Lookup(Yes, text, 1, 0);
}

} // namespace dalmora::protocol
