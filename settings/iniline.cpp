// The lines of a private-profile file, one at a time: what kind each is, and
// how a value is stored and read.
#include "iniline.h"

#include "inifile.h"

namespace dalmora::settings::ini {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Names are compared with ASCII letters folded; other characters (a GBK
// pair's trail byte too) must be equal.
bool SameName(std::string_view a, std::string_view b, Encoding enc) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size();) {
        const std::size_t n = CharLength(a, i, enc);
        if (n == 1) {
            auto fold = [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            };
            if (fold(a[i]) != fold(b[i]))
                return false;
        } else if (a.substr(i, n) != b.substr(i, n)) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// What a value's stored text reads as.
std::string_view StoredToValue(std::string_view stored) {
    stored = TrimLeft(stored);
    const std::string_view core = TrimRight(stored);
    if (core.size() >= 2 && (core.front() == '"' || core.front() == '\'') &&
        core.back() == core.front())
        return core.substr(1, core.size() - 2);
    return stored;
}

// Whether a value's stored text reads as `value` both here and where the
// blanks at the end of a value are dropped.
bool StoresSafely(std::string_view stored, std::string_view value) {
    return StoredToValue(stored) == value && StoredToValue(TrimRight(stored)) == value;
}

// What a value is stored as so that it reads back unchanged: inside double
// quotes when it starts or ends with a blank or stands in matching quotes.
std::string ValueToStored(std::string_view value) {
    if (StoresSafely(value, value))
        return std::string(value);
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '"';
    quoted += value;
    quoted += '"';
    return quoted;
}

// The longest start of `value` of at most IniValueLimit bytes that ends on a
// character boundary.
std::string_view CutValue(std::string_view value, Encoding enc) {
    if (value.size() <= IniValueLimit)
        return value;
    std::size_t end = 0;
    while (end < value.size()) {
        const std::size_t n = CharLength(value, end, enc);
        if (end + n > IniValueLimit)
            break;
        end += n;
    }
    return value.substr(0, end);
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Where the line that ends at `end` (its text's end) is followed by the next.
std::size_t NextLine(std::string_view text, std::size_t end) {
    if (end >= text.size())
        return end;
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
        return end + 2;
    return end + 1;
}

// Where the section name of a line that starts with '[' (after blanks) ends:
// at the line's last ']'; nothing when it holds none. ']' can be the second
// byte of a GBK pair: whole characters are stepped over.
std::optional<std::size_t> SectionClose(std::string_view text, Encoding enc) {
    std::optional<std::size_t> close;
    for (std::size_t i = 1; i < text.size(); i += CharLength(text, i, enc))
        if (text[i] == ']')
            close = i;
    return close;
}

// The line that starts at `begin`.
Line ParseLine(std::string_view all, std::size_t begin, Encoding enc) {
    Line line;
    line.begin = begin;
    std::size_t end = begin;
    while (end < all.size() && !IsLineEnd(all[end]))
        ++end;
    line.end = end;
    line.next = NextLine(all, end);
    const std::string_view text = TrimLeft(all.substr(begin, end - begin));
    if (text.empty()) {
        line.kind = Line::Blank;
    } else if (text.front() == ';' || text.front() == '#') {
        line.kind = Line::Comment;
    } else if (const auto close = text.front() == '[' ? SectionClose(text, enc) : std::nullopt) {
        line.kind = Line::Section;
        line.name = TrimRight(TrimLeft(text.substr(1, *close - 1)));
    } else if (const std::size_t eq = text.find('='); eq != std::string_view::npos) {
        // '=' is never the second byte of a GBK pair.
        line.kind = Line::Entry;
        line.name = TrimRight(text.substr(0, eq));
        line.hasValue = true;
        line.stored = text.substr(eq + 1);
        line.value = StoredToValue(line.stored);
    } else {
        // A key without a value: it hides the later lines of its name.
        line.kind = Line::Entry;
        line.name = TrimRight(text);
    }
    return line;
}

} // namespace dalmora::settings::ini
