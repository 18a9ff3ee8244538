// Hex strings for comparing bytes in tests: "7E 03 00 05".
#pragma once

#include "protocol/hextext.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace dalmora::test {

inline std::string Hex(std::span<const std::uint8_t> bytes) {
    return protocol::HexText(bytes);
}

// "7E 03 00 05" -> bytes; blanks between items are optional.
inline std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

} // namespace dalmora::test
