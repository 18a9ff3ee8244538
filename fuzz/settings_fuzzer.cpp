// Fuzzes the settings file reader and writer.
//
// Input layout:
//   byte 0      flags: bit 0: there is no file at all (the file bytes are
//               ignored); bits 1-2: how many of the probes below are read;
//               bits 3-4: the file bytes as given (0), or their characters
//               (valid UTF-8 sequences, any other byte as U+0000-U+00FF)
//               stored as UTF-16 LE with its mark (1), UTF-16 BE with its
//               mark (2) or UTF-8 without a mark (3)
//   byte 1, 2   the section and the key written: below 0xC0 an index into a
//               table of names; from 0xC0 on a name of (b & 7) + 1 characters
//               spelt by the bytes that follow
//   6 bytes     three probes (section index, key index), read before and
//               after the write
//   byte        n, then n bytes: the value written, one token per byte
//               (0x00-0x7F that ASCII byte; 0x80-0x8F a Chinese character;
//               0x90 a character GBK cannot hold; 0x91 a byte that is no UTF-8;
//               0x92 a cut-off UTF-8 sequence; 0x93 500 x 'x' and 0x94 300 x 无,
//               both only while the value is shorter than 4096 bytes;
//               0x95-0x98 '"', '\'', ' ', '\t'; others a letter)
//   the rest    the bytes of the file
//
// Properties (a violation aborts, which the fuzzer reports as a crash):
// - Reads of any bytes never crash and give valid UTF-8 or the fallback.
// - After WriteString the key reads back the value as the reading rules give
//   it back: CR and LF become blanks; in a GBK file a character GBK cannot
//   hold, and in any file a byte sequence that is no UTF-8, becomes '?' (one
//   per byte of a broken sequence); the stored form is cut after 2047 bytes,
//   never inside a character. Leading and trailing blanks, tabs and quotes
//   survive: the writer quotes such values, so that the Windows functions,
//   which drop the blanks at both ends of a value and one pair of quotes,
//   read the written line as the same value too (checked where the value is
//   not cut and, in a GBK file, plain ASCII).
// - Every key of another section or another name reads as before, and a key
//   whose names differ from the written ones only in ASCII letter case reads
//   the new value.
// - The file is read as UTF-8 after its mark EF BB BF, as UTF-16 after FF FE
//   or FE FF, as UTF-8 when valid UTF-8 throughout and not plain ASCII, and
//   as GBK otherwise; its encoding and mark stay. (A GBK file that the write
//   would make valid UTF-8 is stored as UTF-8: its lines are compared after
//   their conversion back to GBK.)
// - Every other line of the file is unchanged byte for byte (for UTF-16:
//   line ends are the units CR and LF; an odd last byte becomes U+FFFD): the
//   key's own line (or a line holding the key alone, without '=') is
//   replaced in place (an unchanged value leaves the file alone), or one
//   line "Key=..." is inserted, or the lines "[Section]" and "Key=..." are
//   appended at the end; new lines end as the file's first ended line does
//   (CR LF when none does), and an old last line without a line end gets one.
// - No temporary file is left in the folder.

#include "fuzz/fuzz_support.h"
#include "settings/inifile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

namespace {

using dalmora::fuzz::Check;
using dalmora::fuzz::Violation;

constexpr std::string_view Bom = "\xEF\xBB\xBF";
constexpr std::size_t ValueLimit = 2047;

// ---- Characters and names ----------------------------------------------------

struct Chinese {
    const char* utf8;
    const char* gbk;
};

// Among them characters whose second GBK byte is '[', '\\', ']', 'A' and 'a'.
constexpr Chinese ChineseChars[16] = {
    {"无", "\xCE\xDE"}, {"校", "\xD0\xA3"}, {"验", "\xD1\xE9"}, {"是", "\xCA\xC7"},
    {"否", "\xB7\xF1"}, {"分", "\xB7\xD6"}, {"钟", "\xD6\xD3"}, {"\u3000", "\xA1\xA1"},
    {"选", "\xD1\xA1"}, {"项", "\xCF\xEE"}, {"乚", "\x81\x5D"}, {"乗", "\x81\x5C"},
    {"乕", "\x81\x5B"}, {"丄", "\x81\x41"}, {"乤", "\x81\x61"}, {"键", "\xBC\xFC"},
};

// The table must hold the GBK bytes the C library gives, or the expected
// values below would be wrong.
void CheckChineseTable() {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    Check(cd != reinterpret_cast<iconv_t>(-1), "iconv knows GBK");
    for (const Chinese& c : ChineseChars) {
        char in[8], out[8];
        std::strcpy(in, c.utf8);
        char* src = in;
        char* dst = out;
        std::size_t srcLeft = std::strlen(in), dstLeft = sizeof out;
        Check(iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1),
              "table character converts");
        Check(std::string_view(out, static_cast<std::size_t>(dst - out)) == c.gbk,
              "table GBK bytes match the C library");
    }
    iconv_close(cd);
}

// ---- The oracle: the harness's own encoder -----------------------------------
//
// The harness reads and writes UTF-8, UTF-16 and GBK (through iconv directly)
// with code of its own, written apart from settings/encoding.cpp and sharing
// nothing with it: the independent oracle that the library's reads and writes
// are judged by. Calling the library's encoder here instead would let a fault
// in it judge itself and pass. It stays apart on purpose; a change of the
// file format is made in both, each on its own.

enum class Form { Gbk, Utf8, Utf16Le, Utf16Be };

namespace oracle {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8At(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80)
        return 1;
    else if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else
        return 0;
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF))
            return 0;
    }
    return n;
}

bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8At(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// The characters of `bytes`: each valid UTF-8 sequence, any other byte as the
// code point of its value.
std::vector<std::uint32_t> Characters(std::string_view bytes) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = Utf8At(bytes, i);
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (n <= 1) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::uint32_t c = lead & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr std::string_view Utf16LeMark = "\xFF\xFE", Utf16BeMark = "\xFE\xFF";

// The form a file's bytes read in, and the length of its mark.
Form FormOf(std::string_view bytes, std::size_t* mark = nullptr) {
    std::size_t m = 0;
    Form form = Form::Gbk;
    if (bytes.starts_with(Bom))
        form = Form::Utf8, m = 3;
    else if (bytes.starts_with(Utf16LeMark))
        form = Form::Utf16Le, m = 2;
    else if (bytes.starts_with(Utf16BeMark))
        form = Form::Utf16Be, m = 2;
    else if (!IsAscii(bytes) && ValidUtf8(bytes))
        form = Form::Utf8;
    if (mark)
        *mark = m;
    return form;
}

// The GBK bytes of a UTF-8 text, if every character has some.
bool ToGbk(std::string_view utf8, std::string& out) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    Check(cd != reinterpret_cast<iconv_t>(-1), "iconv knows GBK");
    std::string in(utf8);
    out.assign(in.size() * 2 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t srcLeft = in.size(), dstLeft = out.size();
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return ok && srcLeft == 0;
}

void PutUtf16(std::string& out, std::uint32_t c, bool little) {
    auto unit = [&](std::uint32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += little ? lo : hi;
        out += little ? hi : lo;
    };
    if (c >= 0x10000) {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        unit(c);
    }
}

void PutUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf16Of(std::string_view utf8, bool little) {
    std::string out;
    for (const std::uint32_t c : Characters(utf8))
        PutUtf16(out, c, little);
    return out;
}

} // namespace oracle

struct Name {
    std::string utf8, gbk;
    std::string folded; // ASCII letters in lower case
    std::string in(Form form) const {
        switch (form) {
        case Form::Gbk:
            return gbk;
        case Form::Utf8:
            return utf8;
        case Form::Utf16Le:
            return oracle::Utf16Of(utf8, true);
        case Form::Utf16Be:
            return oracle::Utf16Of(utf8, false);
        }
        return {};
    }
};

void AddAscii(Name& n, char c) {
    n.utf8 += c;
    n.gbk += c;
    n.folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

void AddChinese(Name& n, const Chinese& c) {
    n.utf8 += c.utf8;
    n.gbk += c.gbk;
    n.folded += c.utf8;
}

Name MakeName(std::string_view utf8) {
    Name n;
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            AddAscii(n, utf8[i++]);
            continue;
        }
        bool found = false;
        for (const Chinese& c : ChineseChars) {
            if (utf8.substr(i).starts_with(c.utf8)) {
                AddChinese(n, c);
                i += std::strlen(c.utf8);
                found = true;
                break;
            }
        }
        if (!found)
            Violation("harness: name table holds a character outside the table");
    }
    return n;
}

const std::vector<Name>& Sections() {
    static const std::vector<Name> names = [] {
        std::vector<Name> v;
        for (const char* s :
             {"Option", "COM", "option", "OPTION", "com", "选项", "Com Port", "乚乗", "丄", "乤"})
            v.push_back(MakeName(s));
        return v;
    }();
    return names;
}

const std::vector<Name>& Keys() {
    static const std::vector<Name> names = [] {
        std::vector<Name> v;
        for (const char* s : {"Open", "Close", "Video", "Rgb", "BaudRate", "Parity", "COM",
                              "PreFile", "open", "PARITY", "键", "Key Two", "丄", "乤"})
            v.push_back(MakeName(s));
        return v;
    }();
    return names;
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t next() { return pos < size ? data[pos++] : 0; }
};

Name ReadName(Reader& r, const std::vector<Name>& table) {
    const std::uint8_t sel = r.next();
    if (sel < 0xC0)
        return table[sel % table.size()];
    static constexpr char Alnum[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    const std::size_t length = (sel & 7) + 1;
    Name n;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = r.next();
        if (b == 0x7F && i > 0 && i + 1 < length)
            AddAscii(n, ' ');
        else if (b < 0x80)
            AddAscii(n, Alnum[b % 64]);
        else
            AddChinese(n, ChineseChars[b % 16]);
    }
    return n;
}

// ---- Values ---------------------------------------------------------------------

// The value written, and what it reads back as in a GBK and in a UTF-8 file:
// each character of the stored form, while the stored form stays within
// the limit; the first character that would pass it ends the value.
struct Value {
    std::string written;
    struct Expected {
        std::string reads;
        std::size_t stored = 0;
        bool cut = false;
        void add(std::size_t size, std::string_view chars) {
            if (cut || stored + size > ValueLimit) {
                cut = true;
                return;
            }
            stored += size;
            reads += chars;
        }
    } gbk, utf8;

    void both(std::size_t size, std::string_view reads) {
        gbk.add(size, reads);
        utf8.add(size, reads);
    }
    const std::string& expected(bool utf8File) const { return utf8File ? utf8.reads : gbk.reads; }
};

// Long runs stop adding once the value is this long: enough to pass the limit.
constexpr std::size_t LongValue = 4096;

void AddToken(Value& v, std::uint8_t b) {
    if (b < 0x80) {
        const char c = static_cast<char>(b);
        v.written += c;
        v.both(1, c == '\r' || c == '\n' ? std::string_view(" ") : std::string_view(&c, 1));
    } else if (b < 0x90) {
        const Chinese& c = ChineseChars[b - 0x80];
        v.written += c.utf8;
        v.gbk.add(2, c.utf8);
        v.utf8.add(std::strlen(c.utf8), c.utf8);
    } else if (b == 0x90) {
        v.written += "\xF0\x9F\x98\x80";
        v.gbk.add(1, "?");
        v.utf8.add(4, "\xF0\x9F\x98\x80");
    } else if (b == 0x91) {
        v.written += '\xFF';
        v.both(1, "?");
    } else if (b == 0x92) {
        v.written += "\xE6\x97";
        v.both(1, "?");
        v.both(1, "?");
    } else if (b == 0x93) {
        for (int i = 0; i < 500 && v.written.size() < LongValue; ++i)
            AddToken(v, 'x');
    } else if (b == 0x94) {
        for (int i = 0; i < 300 && v.written.size() < LongValue; ++i)
            AddToken(v, 0x80);
    } else if (b <= 0x98) {
        AddToken(v, static_cast<std::uint8_t>("\"' \t"[b - 0x95]));
    } else {
        AddToken(v, static_cast<std::uint8_t>('a' + b % 26));
    }
}

// ---- Files --------------------------------------------------------------------

struct FileLine {
    std::string_view text, end;
    bool operator==(const FileLine&) const = default;
};

// Lines of a file's bytes (mark removed): split at the bytes CR and LF, or in
// UTF-16 at the units CR and LF.
std::vector<FileLine> SplitLines(std::string_view bytes, Form form) {
    const std::size_t w = form == Form::Utf16Le || form == Form::Utf16Be ? 2 : 1;
    auto at = [&](std::size_t i) -> int { // the unit at byte i, or -1
        if (i + w > bytes.size())
            return -1;
        if (w == 1)
            return static_cast<unsigned char>(bytes[i]);
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return form == Form::Utf16Le ? a | (b << 8) : (a << 8) | b;
    };
    std::vector<FileLine> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t eol = pos;
        while (eol < bytes.size() && at(eol) != '\r' && at(eol) != '\n')
            eol += w;
        eol = std::min(eol, bytes.size());
        std::size_t next = eol;
        if (next < bytes.size())
            next += at(next) == '\r' && at(next + w) == '\n' ? 2 * w : w;
        lines.push_back({bytes.substr(pos, eol - pos), bytes.substr(eol, next - eol)});
        pos = next;
    }
    return lines;
}

std::string Slurp(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

void Spit(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "harness: the test file can be created");
    Check(::write(fd, data, size) == static_cast<ssize_t>(size),
          "harness: the test file is written");
    ::close(fd);
}

// The one private folder of this process.
const std::string& Folder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/dalmora-fuzz-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr, "harness: a private folder");
        return pattern;
    }();
    return folder;
}

// Removes the folder when the fuzzer ends normally; after a finding it stays
// with the file that broke a property.
void RemoveFolder() {
    const std::string& folder = Folder();
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((folder + '/' + e->d_name).c_str());
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

int CountEntries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    int n = 0;
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++n;
    ::closedir(dir);
    return n;
}

// The characters of a line or name in `form`: a GBK pair or a UTF-16 unit as
// one, ASCII letters in lower case, blanks at both ends dropped.
std::vector<std::uint32_t> Folded(std::string_view bytes, Form form) {
    std::vector<std::uint32_t> out;
    const bool wide = form == Form::Utf16Le || form == Form::Utf16Be;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        std::uint32_t c = a;
        std::size_t n = 1;
        if (wide)
            c = form == Form::Utf16Le ? a | (b << 8) : (a << 8) | b, n = 2;
        else if (form == Form::Gbk && a >= 0x81 && a <= 0xFE && i + 1 < bytes.size())
            c = 0x10000 | (a << 8) | b, n = 2;
        out.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        i += n;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    while (!out.empty() && (out.front() == ' ' || out.front() == '\t'))
        out.erase(out.begin());
    return out;
}

// What the Windows private-profile functions read in a "Key=value" line: the
// text after the first '=' with blanks at both ends dropped, then one pair of
// matching quotes. As units (see Folded), not folded.
std::vector<std::uint32_t> WindowsValue(std::string_view line, Form form) {
    std::vector<std::uint32_t> u;
    const bool wide = form == Form::Utf16Le || form == Form::Utf16Be;
    for (std::size_t i = 0; i < line.size();) {
        const auto a = static_cast<unsigned char>(line[i]);
        const auto b = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0u;
        if (wide)
            u.push_back(form == Form::Utf16Le ? a | (b << 8) : (a << 8) | b), i += 2;
        else if (form == Form::Gbk && a >= 0x81 && a <= 0xFE && i + 1 < line.size())
            u.push_back(0x10000 | (a << 8) | b), i += 2;
        else
            u.push_back(a), i += 1;
    }
    auto eq = std::find(u.begin(), u.end(), '=');
    Check(eq != u.end(), "the written line holds '='");
    std::vector<std::uint32_t> v(eq + 1, u.end());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.pop_back();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.erase(v.begin());
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = std::vector<std::uint32_t>(v.begin() + 1, v.end() - 1);
    return v;
}

// Whether a line is the key alone, with no '=' (which the write replaces).
bool IsBareKey(std::string_view line, const Name& key, Form form) {
    const std::vector<std::uint32_t> text = Folded(line, form);
    return std::find(text.begin(), text.end(), '=') == text.end() &&
           text == Folded(key.in(form), form);
}

// Checks that `after` is `before` with only the key's line changed or the new
// lines added; both without their marks, in `form`. Gives the key's written
// line, if the file changed.
std::string CheckLines(std::string_view before, std::string_view after, bool existed, Form form,
                       const Name& section, const Name& key) {
    const std::vector<FileLine> old = SplitLines(before, form);
    const std::vector<FileLine> now = SplitLines(after, form);
    std::string eol = form == Form::Utf16Le   ? std::string("\r\0\n\0", 4)
                      : form == Form::Utf16Be ? std::string("\0\r\0\n", 4)
                                              : std::string("\r\n");
    for (const FileLine& line : old) {
        if (!line.end.empty()) {
            eol = line.end;
            break;
        }
    }
    std::size_t p = 0;
    while (p < old.size() && p < now.size() && old[p] == now[p])
        ++p;
    std::size_t s = 0;
    while (s < old.size() - p && s < now.size() - p &&
           old[old.size() - 1 - s] == now[now.size() - 1 - s])
        ++s;
    const std::size_t oldMid = old.size() - p - s;
    const std::size_t newMid = now.size() - p - s;
    const bool wide = form == Form::Utf16Le || form == Form::Utf16Be;
    auto encoded = [&](std::string_view ascii) {
        return wide ? oracle::Utf16Of(ascii, form == Form::Utf16Le) : std::string(ascii);
    };
    const std::string entryStart = key.in(form) + encoded("=");
    auto lostItsEnd = [&](std::size_t i) { // old line i gained a line end, nothing else
        return i + 1 == old.size() && old[i].end.empty() && now[i].text == old[i].text &&
               now[i].end == eol;
    };

    if (!existed && oldMid == 1 && newMid == 1 && IsBareKey(old[p].text, key, form))
        existed = true; // the key without a value, which reads as missing
    if (existed) {
        if (oldMid == 0 && newMid == 0)
            return {}; // the value was already stored
        Check(oldMid == 1 && newMid == 1, "the key's line is replaced, nothing else");
        Check(now[p].text.starts_with(entryStart), "the replaced line is Key=...");
        Check(now[p].end == old[p].end ||
                  (p + 1 == old.size() && old[p].end.empty() && now[p].end == eol),
              "the replaced line keeps its line end");
        return std::string(now[p].text);
    }

    Check(newMid > oldMid, "a new key adds lines");
    std::size_t first = p;
    if (oldMid == 1) {
        Check(lostItsEnd(p), "only an old last line without a line end may change");
        ++first;
    } else {
        Check(oldMid == 0, "no old line is removed or changed");
    }
    const std::size_t added = newMid - oldMid;
    for (std::size_t i = first; i < first + added; ++i)
        Check(now[i].end == eol, "new lines end as the file's first line");
    if (added == 1) {
        Check(now[first].text.starts_with(entryStart), "the added line is Key=...");
        return std::string(now[first].text);
    } else {
        Check(added == 2, "at most a section line and an entry line are added");
        Check(s == 0, "a new section goes to the end of the file");
        Check(now[first].text == encoded("[") + section.in(form) + encoded("]"),
              "the added section line is [Section]");
        Check(now[first + 1].text.starts_with(entryStart), "the added line is Key=...");
        return std::string(now[first + 1].text);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CheckChineseTable();
    (void)Folder();
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    const std::uint8_t flags = r.next();
    const Name section = ReadName(r, Sections());
    const Name key = ReadName(r, Keys());
    struct Probe {
        const Name* section;
        const Name* key;
        std::string before;
    } probes[3];
    const std::size_t probeCount = (flags >> 1) & 3;
    for (Probe& probe : probes) {
        probe.section = &Sections()[r.next() % Sections().size()];
        probe.key = &Keys()[r.next() % Keys().size()];
    }
    const std::span<Probe> probed(probes, std::min<std::size_t>(probeCount, 3));
    Value value;
    for (std::size_t n = r.next(); n > 0 && r.pos < size; --n)
        AddToken(value, r.next());
    const std::uint8_t* file = data + r.pos;
    const std::size_t fileSize = size - r.pos;

    const std::string path = Folder() + "/settings.ini";
    const bool noFile = (flags & 1) != 0;
    std::string before =
        noFile ? std::string() : std::string(reinterpret_cast<const char*>(file), fileSize);
    if (const int recode = (flags >> 3) & 3; recode != 0 && !noFile) {
        std::string bytes = recode == 1   ? std::string(oracle::Utf16LeMark)
                            : recode == 2 ? std::string(oracle::Utf16BeMark)
                                          : std::string();
        for (const std::uint32_t c : oracle::Characters(before)) {
            if (recode == 3)
                oracle::PutUtf8(bytes, c);
            else
                oracle::PutUtf16(bytes, c, recode == 1);
        }
        before = std::move(bytes);
    }
    if (noFile)
        ::unlink(path.c_str());
    else
        Spit(path, reinterpret_cast<const std::uint8_t*>(before.data()), before.size());
    std::size_t markSize = 0;
    const Form form = oracle::FormOf(before, &markSize);
    const bool utf8File = form != Form::Gbk;

    const std::string missing = "\xFF"; // no read can give this back
    dalmora::settings::IniFile ini(path);
    auto read = [&](const Name& s, const Name& k) {
        std::string got = ini.ReadString(s.utf8, k.utf8, missing);
        Check(got == missing || oracle::ValidUtf8(got), "reads give UTF-8");
        return got;
    };
    for (Probe& probe : probed)
        probe.before = read(*probe.section, *probe.key);
    const bool existed = read(section, key) != missing;

    try {
        ini.WriteString(section.utf8, key.utf8, value.written);
    } catch (const dalmora::settings::EIniFileException&) {
        Violation("a write in a private folder is refused");
    }

    const std::string& expected = value.expected(utf8File);
    Check(read(section, key) == expected, "the key reads back the value written");
    for (const Probe& probe : probed) {
        const bool same =
            probe.section->folded == section.folded && probe.key->folded == key.folded;
        Check(read(*probe.section, *probe.key) == (same ? expected : probe.before),
              "other keys read as before");
    }

    std::string after = Slurp(path);
    const Form afterForm = oracle::FormOf(after);
    Check(after.substr(0, markSize) == before.substr(0, markSize), "the byte-order mark stays");
    std::string old = before.substr(markSize);
    after.erase(0, markSize);
    for (std::string* text : {&old, &after}) {
        if ((form == Form::Utf16Le || form == Form::Utf16Be) && text->size() % 2 != 0) {
            text->pop_back();
            *text += form == Form::Utf16Le ? "\xFD\xFF" : "\xFF\xFD";
        }
    }
    if (form == Form::Gbk && afterForm != Form::Gbk) {
        // Stored as UTF-8: without a mark, and the same text in GBK, when
        // the old text had no byte that is no GBK (which reads as U+FFFD).
        Check(afterForm == Form::Utf8 && oracle::ValidUtf8(after), "GBK turned into UTF-8 only");
        std::string gbk;
        if (!oracle::ToGbk(after, gbk))
            return 0;
        after = std::move(gbk);
    } else {
        Check(afterForm == form || oracle::IsAscii(after), "the encoding stays");
    }
    const std::string line = CheckLines(old, after, existed, form, section, key);

    // The Windows functions read the written line as the same value (checked
    // where the value is not cut and, in a GBK file, ASCII).
    const bool cut = utf8File ? value.utf8.cut : value.gbk.cut;
    if (!line.empty() && !cut && (utf8File || oracle::IsAscii(expected))) {
        std::vector<std::uint32_t> want;
        if (form == Form::Utf16Le || form == Form::Utf16Be) {
            for (const std::uint32_t c : oracle::Characters(expected)) {
                if (c >= 0x10000) {
                    want.push_back(0xD800 + ((c - 0x10000) >> 10));
                    want.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    want.push_back(c);
                }
            }
        } else {
            for (const char c : expected)
                want.push_back(static_cast<unsigned char>(c));
        }
        Check(WindowsValue(line, form) == want, "the Windows functions read the value written");
    }
    Check(CountEntries(Folder()) == 1, "no temporary file is left behind");
    return 0;
}
