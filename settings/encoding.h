// Character sets of settings files: GBK as the tool's own files are
// written, UTF-8 as other editors write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dalmora::ini {

inline constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
inline constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

enum class Encoding { Gbk, Utf8 };

inline std::uint8_t Byte(char c) {
    return static_cast<std::uint8_t>(c);
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i);

bool IsGbkLead(std::uint8_t c);
bool IsGbkTrail(std::uint8_t c);

// Length of the character at s[i] in the file's encoding (1 for a stray byte).
std::size_t CharLength(std::string_view s, std::size_t i, Encoding enc);

// Valid UTF-8 with every ill-formed byte replaced by `bad`.
std::string CleanUtf8(std::string_view s, std::string_view bad);

// A UTF-8 text in the file's encoding; a character the encoding cannot hold
// becomes '?'.
std::string Encode(std::string_view utf8, Encoding enc);
// The UTF-8 text of bytes in the file's encoding; what does not decode reads
// as U+FFFD.
std::string Decode(std::string_view bytes, Encoding enc);

} // namespace dalmora::ini
