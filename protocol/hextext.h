// Bytes as hex text for logs and traces: "7E 03 00 05".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dalmora::protocol {

std::string HexText(std::span<const std::uint8_t> bytes);

} // namespace dalmora::protocol
