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
// A document keeps the file's text and, of its lines, only where each
// section line and each key line starts (blank and comment lines cost
// nothing): a file of millions of blank lines costs its text alone, and a
// look-up parses the lines of one section.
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
#include "iniline.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::settings {

EIniFileException::EIniFileException(const std::string& nameAsGiven)
    : std::runtime_error("Unable to write to " + nameAsGiven) {}

namespace {

using namespace ini;

constexpr std::string_view Crlf = "\r\n";

bool IsBareName(const std::string& name) {
    return name.find('/') == std::string::npos;
}

} // namespace

// ---- The document ----------------------------------------------------------

struct IniDocument::Text {
    FileForm form;
    std::string text;
    // Where each section line and each key line starts, in the file's order;
    // SectionMark set for a section line.
    std::vector<std::uint32_t> marks;
    static constexpr std::uint32_t SectionMark = 0x80000000u;
    // Sections looked up so far: name in the file's encoding -> its mark.
    mutable std::vector<std::pair<std::string, std::optional<std::size_t>>> sections;

    explicit Text(std::string bytes) {
        FileText file = DecodeFile(std::move(bytes));
        form = file.form;
        text = std::move(file.text);
        index();
    }

    Encoding encoding() const { return form.encoding; }

    // One pass over the text.
    void index() {
        marks.clear();
        sections.clear();
        if (text.size() >= SectionMark)
            throw std::length_error("settings file too large");
        const char* const data = text.data();
        const std::size_t size = text.size();
        std::size_t pos = 0;
        while (pos < size) {
            const std::size_t begin = pos;
            while (pos < size && IsBlank(data[pos]))
                ++pos;
            if (pos == size)
                break;
            const char first = data[pos];
            if (IsLineEnd(first)) {
                pos = NextLine(text, pos);
                continue;
            }
            std::size_t end = pos;
            while (end < size && !IsLineEnd(data[end]))
                ++end;
            if (first != ';' && first != '#') {
                const bool section =
                    first == '[' &&
                    SectionClose(std::string_view(data + pos, end - pos), encoding());
                marks.push_back(static_cast<std::uint32_t>(begin) | (section ? SectionMark : 0u));
            }
            pos = NextLine(text, end);
        }
    }

    bool isSection(std::size_t mark) const { return (marks[mark] & SectionMark) != 0; }
    Line line(std::size_t mark) const {
        return ParseLine(text, marks[mark] & ~SectionMark, encoding());
    }

    // The mark of the first section line named `section`, if any.
    std::optional<std::size_t> findSection(std::string_view section) const {
        for (const auto& [name, found] : sections)
            if (name == section)
                return found;
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < marks.size() && !found; ++i)
            if (isSection(i) && SameName(line(i).name, section, encoding()))
                found = i;
        sections.emplace_back(std::string(section), found);
        return found;
    }

    // One past the last mark of the section whose header is mark `header`.
    std::size_t sectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < marks.size() && !isSection(i))
            ++i;
        return i;
    }

    std::optional<Line> findKey(std::size_t header, std::string_view key) const {
        const std::size_t end = sectionEnd(header);
        for (std::size_t i = header + 1; i < end; ++i) {
            Line entry = line(i);
            if (SameName(entry.name, key, encoding()))
                return entry;
        }
        return std::nullopt;
    }

    // The line end of the file's first ended line: CR LF, LF or CR; CR LF
    // when no line has one.
    std::string_view lineEnd() const {
        const std::size_t at = text.find_first_of("\r\n");
        if (at == std::string::npos)
            return Crlf;
        return std::string_view(text).substr(at, NextLine(text, at) - at);
    }
};

IniDocument::IniDocument() = default;
IniDocument::~IniDocument() = default;
IniDocument::IniDocument(IniDocument&&) noexcept = default;
IniDocument& IniDocument::operator=(IniDocument&&) noexcept = default;

IniDocument IniDocument::Load(const std::string& nameAsGiven) {
    const std::optional<std::string> path = ResolveIniPath(nameAsGiven);
    std::string bytes;
    if (!path || ReadWholeFile(*path, bytes, IniFileSizeLimit) != ini::Load::Ok)
        return IniDocument();
    return FromBytes(std::move(bytes));
}

IniDocument IniDocument::FromBytes(std::string bytes) {
    IniDocument doc;
    doc.text_ = std::make_unique<Text>(std::move(bytes));
    doc.found_ = true;
    return doc;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view fallback) const {
    if (!text_)
        return std::string(fallback);
    const Encoding enc = text_->encoding();
    const auto header = text_->findSection(Encode(section, enc));
    if (!header)
        return std::string(fallback);
    const auto entry = text_->findKey(*header, Encode(key, enc));
    if (!entry || !entry->hasValue)
        return std::string(fallback);
    return Decode(CutValue(entry->value, enc), enc);
}

std::optional<std::size_t> IniDocument::RepeatedSection(std::string_view section) const {
    if (!text_)
        return std::nullopt;
    const Text& doc = *text_;
    const std::string name = Encode(section, doc.encoding());
    bool seen = false;
    for (std::size_t i = 0; i < doc.marks.size(); ++i) {
        if (!doc.isSection(i) || !SameName(doc.line(i).name, name, doc.encoding()))
            continue;
        if (!seen) {
            seen = true;
            continue;
        }
        const std::size_t begin = doc.marks[i] & ~Text::SectionMark;
        std::size_t number = 1;
        for (std::size_t at = doc.text.find_first_of("\r\n"); at < begin;
             at = doc.text.find_first_of("\r\n", NextLine(doc.text, at)))
            ++number;
        return number;
    }
    return std::nullopt;
}

bool IniDocument::HasSection(std::string_view section) const {
    return text_ && text_->findSection(Encode(section, text_->encoding())).has_value();
}

void IniDocument::ForEachKey(std::string_view section,
                             const std::function<bool(const std::string& name)>& visit) const {
    if (!text_)
        return;
    const Encoding enc = text_->encoding();
    const auto header = text_->findSection(Encode(section, enc));
    if (!header)
        return;
    const std::size_t end = text_->sectionEnd(*header);
    for (std::size_t i = *header + 1; i < end; ++i)
        if (!visit(Decode(text_->line(i).name, enc)))
            return;
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    if (!text_)
        text_ = std::make_unique<Text>(std::string());
    Text& doc = *text_;
    const Encoding enc = doc.encoding();
    const std::string keyBytes = Encode(key, enc);
    std::string valueBytes(value);
    std::replace(valueBytes.begin(), valueBytes.end(), '\r', ' ');
    std::replace(valueBytes.begin(), valueBytes.end(), '\n', ' ');
    valueBytes = Encode(valueBytes, enc);
    const std::string entryLine = keyBytes + '=' + ValueToStored(valueBytes);
    const std::string_view eol = doc.lineEnd();

    const std::string& text = doc.text;
    std::string out;
    out.reserve(text.size() + entryLine.size() + section.size() + 8);

    if (const auto header = doc.findSection(Encode(section, enc))) {
        if (const auto entry = doc.findKey(*header, keyBytes)) {
            if (entry->hasValue && StoresSafely(entry->stored, valueBytes))
                return false; // already stored: leave the file alone
            out.append(text, 0, entry->begin);
            out += entryLine;
            if (entry->next > entry->end)
                out.append(text, entry->end, std::string::npos);
            else
                out += eol;
        } else {
            // After the section's last line that is neither blank nor a
            // comment: its last mark.
            const Line after = doc.line(doc.sectionEnd(*header) - 1);
            out.append(text, 0, after.next);
            if (after.next == after.end)
                out += eol;
            out += entryLine;
            // A lone CR (the file's first line end) before a line that starts
            // with LF (a blank line of a file with mixed line ends) would read
            // as one CR LF and swallow that line: the new line then ends as
            // the line above it does.
            const bool crWouldJoin =
                eol == "\r" && after.next < text.size() && text[after.next] == '\n';
            out += crWouldJoin ? after.lineEnd(text) : eol;
            out.append(text, after.next, std::string::npos);
        }
    } else {
        out = text;
        if (!text.empty() && !IsLineEnd(text.back()))
            out += eol;
        out += '[';
        out += Encode(section, enc);
        out += ']';
        out += eol;
        out += entryLine;
        out += eol;
    }
    doc.text = std::move(out);
    doc.index();
    found_ = true;
    return true;
}

std::string IniDocument::FileBytes() const {
    return text_ ? EncodeFile(text_->text, text_->form) : std::string();
}

// ---- Edits -------------------------------------------------------------------

struct IniEdit::State {
    std::string name;
    std::optional<std::string> target; // the end of the link chain
    FileLock lock;
    ini::Load load = ini::Load::Unreadable;
    std::optional<struct stat> old;
    IniDocument doc;
    bool tidied = false;
};

IniEdit::IniEdit(const std::string& nameAsGiven) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.name = nameAsGiven;
    const std::optional<std::string> path = ResolveIniPath(nameAsGiven);
    if (!path)
        return; // every write is refused
    s.target = FollowLinks(*path);
    struct stat st {};
    if (IsBareName(nameAsGiven) && ::stat(s.target->c_str(), &st) != 0 && errno == ENOENT)
        MakeFolders(DirName(*s.target));
    std::string bytes;
    s.load = s.lock.lockAndRead(*s.target, bytes, IniFileSizeLimit, &st);
    if (s.load == ini::Load::Ok) {
        s.old = st;
        s.doc = IniDocument::FromBytes(std::move(bytes));
    }
}

IniEdit::~IniEdit() = default;

const IniDocument& IniEdit::document() const {
    return state_->doc;
}

void IniEdit::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    State& s = *state_;
    if (!s.target || ini::Failed(s.load))
        throw EIniFileException(s.name);
    // A file the user may not write is refused, although its folder would
    // let it be replaced.
    if (s.load == ini::Load::Ok && ::faccessat(AT_FDCWD, s.target->c_str(), W_OK, AT_EACCESS) != 0)
        throw EIniFileException(s.name);
    try {
        if (!s.doc.Set(section, key, value))
            return;
    } catch (const std::length_error&) {
        throw EIniFileException(s.name);
    }
    if (!s.tidied) {
        RemoveStaleTemporaries(*s.target);
        s.tidied = true;
    }
    if (!s.lock.replace(*s.target, s.doc.FileBytes(), s.old))
        throw EIniFileException(s.name);
    struct stat st {};
    if (::stat(s.target->c_str(), &st) == 0)
        s.old = st;
    s.load = ini::Load::Ok;
}

// ---- One call, one operation -----------------------------------------------

IniFile::IniFile(const std::string& nameAsGiven) : name_(nameAsGiven) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    return IniDocument::Load(name_).ReadString(section, key, fallback);
}

bool IniFile::HasSection(std::string_view section) const {
    return IniDocument::Load(name_).HasSection(section);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    IniEdit(name_).WriteString(section, key, value);
}

} // namespace dalmora::settings
