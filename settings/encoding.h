// Character sets of settings files.
//
// A file is read as:
// - UTF-8 when it starts with the UTF-8 byte-order mark EF BB BF;
// - UTF-16 little-endian after FF FE, big-endian after FE FF;
// - UTF-8 when it holds no mark but is valid UTF-8 throughout and not plain
//   ASCII (as Linux editors save it);
// - GBK otherwise, as the tool itself writes its files.
// A write keeps the file's encoding and its mark. A new file is GBK. (One
// exception: GBK text that as a whole would pass for UTF-8 is written as
// UTF-8, so that it reads back as written.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dalmora::settings::ini {

inline constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
inline constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

enum class Encoding { Gbk, Utf8, Utf16Le, Utf16Be };

// How a file holds its text.
struct FileForm {
    Encoding encoding = Encoding::Gbk;
    bool mark = false; // a byte-order mark leads
};

// A file's text, which the parser works on: a GBK file's bytes as they are;
// the text of any other file as UTF-8, the mark removed. In a UTF-16 file a
// surrogate that pairs with nothing is held as the three-byte form of its
// value and an odd last byte as U+FFFD, so that every other line is written
// back unchanged.
struct FileText {
    FileForm form;
    std::string text;
};

// The form a file's bytes are read in.
FileForm FormOf(std::string_view bytes);
FileText DecodeFile(std::string bytes);
// The bytes of a file that holds `text` in `form`, mark included. A GBK text
// that would read as UTF-8 (or start with a mark) is stored as UTF-8 without
// a mark: its meaning is kept, where GBK bytes would read as other characters.
std::string EncodeFile(std::string_view text, FileForm form);

// The encoding of a file's text as DecodeFile gives it: GBK or UTF-8.
inline bool HeldAsUtf8(Encoding enc) {
    return enc != Encoding::Gbk;
}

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

// A UTF-8 text as the file's text holds it; a character GBK cannot hold,
// and a byte that is no UTF-8, becomes '?'.
std::string Encode(std::string_view utf8, Encoding enc);
// The UTF-8 text of a piece of the file's text; what does not decode reads
// as U+FFFD (one for a GBK byte or pair, one for each byte of broken UTF-8,
// one for a lone UTF-16 surrogate).
std::string Decode(std::string_view text, Encoding enc);

bool IsAscii(std::string_view s);

// A UTF-8 text in the character set `charset` (an iconv name: "GB18030",
// "BIG5"); a character that set cannot hold, and a byte that is no UTF-8,
// becomes '?'. Nothing when the C library does not know the set.
std::optional<std::string> ToCharacterSet(std::string_view utf8, const char* charset);

} // namespace dalmora::settings::ini
