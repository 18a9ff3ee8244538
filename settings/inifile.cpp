// The private-profile file.
//
// Reading rules (for files written by the tool and by hand alike), which
// follow the Windows private-profile functions where a hand-edited file could
// read otherwise there:
// - The file's encoding (GBK, UTF-8 or UTF-16) is as encoding.h tells.
// - Lines end in CR LF, LF or a lone CR. A line whose first non-blank character
//   is ';' or '#' is a comment; blank lines carry nothing.
// - "[ Name ] anything" opens section "Name": the name ends at the line's LAST
//   ']' ("[Op]tion]" is section "Op]tion", "[Option] ; see [COM]" section
//   "Option] ; see [COM"). A line starting with '[' but holding no ']' opens
//   none. Lines before the first section belong to none.
// - Any other line is split at its first '='; blanks and tabs around the key
//   and before the value are dropped. A line without '=' is its key with no
//   value: the key reads as missing, and a later line of the same key in the
//   section is not seen.
// - Blanks and tabs at the end of a value are KEPT: a code text may need its
//   trailing blank ("12 3 " is valid, "12 3" is not).
// - A value wrapped in one pair of matching '"' or '\'' (blanks after the
//   closing quote aside) loses the pair.
// - Section and key names match without regard to ASCII letter case; of
//   duplicate sections the first counts, and in it the first of duplicate keys.
// - Anything that is not a regular file of at most IniFileSizeLimit bytes
//   reads as missing.
//
// Writing:
// - A value that would not read back as written here and under the Windows
//   functions, which drop the blanks at both ends (leading or trailing
//   blanks, or wrapped in matching quotes), is stored inside double quotes,
//   which the read drops. Line breaks in a value are stored as blanks. A
//   character the file's encoding cannot hold is stored as '?'.
// - An existing key's line (one without '=' too) is rewritten in place as
//   "Key=value", keeping its own line end; a new key goes after the last line
//   of its section that is neither blank nor a comment; a new section goes to
//   the end of the file. New lines, and a last line that had none, end as the
//   file's first line does (CR LF in a new file); every other line stays byte
//   for byte, in the file's own encoding and with its byte-order mark.
// - Setting the value that is already stored, in a form that reads the same
//   under the Windows functions, changes nothing on disk.
// - The file is replaced as a whole (atomicfile.h), keeping the old one's
//   mode. A symbolic link is followed and its target replaced; the link stays.
// - A bare name's folder is created on the first write; a profile's folder is
//   not.

#include "inifile.h"

#include "atomicfile.h"
#include "encoding.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora {

EIniFileException::EIniFileException(const QString& nameAsGiven)
    : std::runtime_error("Unable to write to " + nameAsGiven.toStdString()) {}

namespace {

using namespace ini;

constexpr std::string_view Crlf = "\r\n";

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

// ---- Parsing -------------------------------------------------------------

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

// A file's text split into lines. Offsets refer to the text as DecodeFile
// gives it.
class Document {
public:
    Document(std::string text, Encoding enc) : text_(std::move(text)), encoding_(enc) {
        std::size_t pos = 0;
        while (pos < text_.size()) {
            Line line;
            line.begin = pos;
            const std::size_t eol = text_.find_first_of("\r\n", pos);
            line.end = eol == std::string::npos ? text_.size() : eol;
            line.next = line.end;
            if (line.next < text_.size()) {
                if (text_[line.next] == '\r' && line.next + 1 < text_.size() &&
                    text_[line.next + 1] == '\n')
                    line.next += 2;
                else
                    line.next += 1;
            }
            classify(line);
            lines_.push_back(line);
            pos = line.next;
        }
    }

    Encoding encoding() const { return encoding_; }
    const std::string& text() const { return text_; }
    const std::vector<Line>& lines() const { return lines_; }

    // The line end of the file's first ended line: CR LF, LF or CR; CR LF
    // when no line has one.
    std::string_view lineEnd() const {
        for (const Line& line : lines_)
            if (line.next > line.end)
                return line.lineEnd(text_);
        return Crlf;
    }

    // Index of the first section line named `section`, if any.
    std::optional<std::size_t> findSection(std::string_view section) const {
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].kind == Line::Section && SameName(lines_[i].name, section, encoding_))
                return i;
        return std::nullopt;
    }

    // One past the last line of the section whose header is line `header`.
    std::size_t sectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines_.size() && lines_[i].kind != Line::Section)
            ++i;
        return i;
    }

    std::optional<std::size_t> findKey(std::size_t header, std::string_view key) const {
        const std::size_t end = sectionEnd(header);
        for (std::size_t i = header + 1; i < end; ++i)
            if (lines_[i].kind == Line::Entry && SameName(lines_[i].name, key, encoding_))
                return i;
        return std::nullopt;
    }

private:
    void classify(Line& line) {
        const std::string_view text =
            TrimLeft(std::string_view(text_).substr(line.begin, line.end - line.begin));
        if (text.empty()) {
            line.kind = Line::Blank;
        } else if (text.front() == ';' || text.front() == '#') {
            line.kind = Line::Comment;
        } else if (text.front() == '[' && classifySection(line, text)) {
            line.kind = Line::Section;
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
    }

    // The name ends at the line's last ']'.
    bool classifySection(Line& line, std::string_view text) {
        // ']' can be the second byte of a GBK pair: step over whole characters.
        std::optional<std::size_t> close;
        for (std::size_t i = 1; i < text.size(); i += CharLength(text, i, encoding_))
            if (text[i] == ']')
                close = i;
        if (!close)
            return false;
        line.name = TrimRight(TrimLeft(text.substr(1, *close - 1)));
        return true;
    }

    std::string text_;
    Encoding encoding_;
    std::vector<Line> lines_;
};

bool IsBareName(const QString& name) {
    return !name.contains(QLatin1Char('/'));
}

} // namespace

QString ResolveIniPath(const QString& nameAsGiven) {
    if (!IsBareName(nameAsGiven))
        return nameAsGiven;
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || !folder.startsWith(QLatin1Char('/')))
        folder = QDir::homePath() + QLatin1String("/.config");
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + nameAsGiven;
}

IniFile::IniFile(const QString& nameAsGiven)
    : name_(nameAsGiven), path_(ResolveIniPath(nameAsGiven)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    std::string bytes;
    if (ReadWholeFile(QFile::encodeName(path_), bytes, IniFileSizeLimit) != Load::Ok)
        return std::string(fallback);
    FileText file = DecodeFile(std::move(bytes));
    const Encoding enc = file.form.encoding;
    const Document doc(std::move(file.text), enc);
    const auto header = doc.findSection(Encode(section, enc));
    if (!header)
        return std::string(fallback);
    const auto entry = doc.findKey(*header, Encode(key, enc));
    if (!entry || !doc.lines()[*entry].hasValue)
        return std::string(fallback);
    return Decode(CutValue(doc.lines()[*entry].value, enc), enc);
}

bool IniFile::HasSection(std::string_view section) const {
    std::string bytes;
    if (ReadWholeFile(QFile::encodeName(path_), bytes, IniFileSizeLimit) != Load::Ok)
        return false;
    FileText file = DecodeFile(std::move(bytes));
    const Encoding enc = file.form.encoding;
    const Document doc(std::move(file.text), enc);
    return doc.findSection(Encode(section, enc)).has_value();
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const QByteArray target = FollowLinks(QFile::encodeName(path_));

    std::optional<struct stat> old;
    std::string bytes;
    struct stat st {};
    switch (ReadWholeFile(target, bytes, IniFileSizeLimit, &st)) {
    case Load::Ok:
        // A file the user may not write is refused, although its folder
        // would let it be replaced.
        if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
            throw EIniFileException(name_);
        old = st;
        break;
    case Load::Missing:
        if (IsBareName(name_))
            MakeFolders(DirName(target));
        break;
    case Load::Unreadable:
        throw EIniFileException(name_);
    }

    FileText file = DecodeFile(std::move(bytes));
    const Encoding enc = file.form.encoding;
    const Document doc(std::move(file.text), enc);
    const std::string keyBytes = Encode(key, enc);
    std::string valueBytes(value);
    std::replace(valueBytes.begin(), valueBytes.end(), '\r', ' ');
    std::replace(valueBytes.begin(), valueBytes.end(), '\n', ' ');
    valueBytes = Encode(valueBytes, enc);
    const std::string entryLine = keyBytes + '=' + ValueToStored(valueBytes);
    const std::string_view eol = doc.lineEnd();

    const std::string& text = doc.text();
    const auto& lines = doc.lines();
    std::string out;
    out.reserve(text.size() + entryLine.size() + section.size() + 8);

    if (const auto header = doc.findSection(Encode(section, enc))) {
        if (const auto entry = doc.findKey(*header, keyBytes)) {
            const Line& line = lines[*entry];
            if (line.hasValue && StoresSafely(line.stored, valueBytes))
                return; // already stored: leave the file alone
            out.append(text, 0, line.begin);
            out += entryLine;
            if (line.next > line.end)
                out.append(text, line.end, std::string::npos);
            else
                out += eol;
        } else {
            std::size_t after = *header;
            const std::size_t end = doc.sectionEnd(*header);
            for (std::size_t i = *header + 1; i < end; ++i)
                if (lines[i].kind != Line::Blank && lines[i].kind != Line::Comment)
                    after = i;
            const Line& line = lines[after];
            out.append(text, 0, line.next);
            if (line.next == line.end)
                out += eol;
            out += entryLine;
            out += eol;
            out.append(text, line.next, std::string::npos);
        }
    } else {
        out = text;
        if (!lines.empty() && lines.back().next == lines.back().end)
            out += eol;
        out += '[';
        out += Encode(section, enc);
        out += ']';
        out += eol;
        out += entryLine;
        out += eol;
    }

    if (!ReplaceFile(target, EncodeFile(out, file.form), old))
        throw EIniFileException(name_);
}

} // namespace dalmora
