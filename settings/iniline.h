// The lines of a private-profile file, one at a time (the rules are those of
// inifile.cpp): what kind of line each is, where it ends, and how a value is
// stored and read.
#pragma once

#include "encoding.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dalmora::settings::ini {

bool IsBlank(char c);
bool IsLineEnd(char c);

// Names are compared with ASCII letters folded; other characters (a GBK
// pair's trail byte too) must be equal.
bool SameName(std::string_view a, std::string_view b, Encoding enc);

std::string_view TrimLeft(std::string_view s);
std::string_view TrimRight(std::string_view s);

// What a value's stored text reads as.
std::string_view StoredToValue(std::string_view stored);
// Whether a value's stored text reads as `value` both here and where the
// blanks at the end of a value are dropped.
bool StoresSafely(std::string_view stored, std::string_view value);
// What a value is stored as so that it reads back unchanged.
std::string ValueToStored(std::string_view value);
// The longest start of `value` of at most IniValueLimit bytes that ends on a
// character boundary.
std::string_view CutValue(std::string_view value, Encoding enc);

struct Line {
    enum Kind { Blank, Comment, Section, Entry };
    std::size_t begin = 0; // first byte of the line's text
    std::size_t end = 0;   // one past its text, where its line end starts
    std::size_t next = 0;  // first byte of the next line
    Kind kind = Blank;
    std::string_view name;   // section name or key
    bool hasValue = false;   // an entry line holds a '='
    std::string_view stored; // an entry's text after the '='
    std::string_view value;  // an entry's value as it reads, quotes removed
    std::string_view lineEnd(std::string_view text) const { return text.substr(end, next - end); }
};

// Where the line that ends at `end` (its text's end) is followed by the next.
std::size_t NextLine(std::string_view text, std::size_t end);

// Where the section name of a line that starts with '[' (after blanks) ends:
// at the line's last ']'; nothing when it holds none.
std::optional<std::size_t> SectionClose(std::string_view text, Encoding enc);

// The line that starts at `begin`.
Line ParseLine(std::string_view all, std::size_t begin, Encoding enc);

} // namespace dalmora::settings::ini
