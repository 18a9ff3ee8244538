// Texts of the libraries (UTF-8 std::string) and bytes in hex, as QString.
#pragma once

#include "protocol/hextext.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string_view>

namespace dalmora::cli {

inline QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline QString Hex(std::span<const std::uint8_t> bytes) {
    return Q(protocol::HexText(bytes));
}

} // namespace dalmora::cli
