// The private-profile file.
//
// Reading rules (for files written by the tool and by hand alike):
// - Lines end in CR LF, LF or a lone CR. A line whose first non-blank character
//   is ';' or '#' is a comment; blank lines carry nothing.
// - "[ Name ] anything" opens section "Name"; a line starting with '[' but
//   holding no ']' opens none. Lines before the first section belong to none.
// - Any other line is split at its first '='; blanks and tabs around the key
//   and before the value are dropped. A line without '=' holds no key.
// - Blanks and tabs at the end of a value are KEPT: a code text may need its
//   trailing blank ("12 3 " is valid, "12 3" is not).
// - A value wrapped in one pair of matching '"' or '\'' (blanks after the
//   closing quote aside) loses the pair.
// - Section and key names match without regard to ASCII letter case; of
//   duplicate sections the first counts, and in it the first of duplicate keys.
// - A file that starts with the UTF-8 byte-order mark is UTF-8 throughout and
//   stays so when written; any other file is GBK. Bytes that do not decode
//   read as U+FFFD.
// - Anything that is not a regular file of at most IniFileSizeLimit bytes
//   reads as missing.
//
// Writing:
// - A value that would not read back as written (leading blanks, or wrapped
//   in matching quotes) is stored inside double quotes, which the read drops.
//   Line breaks in a value are stored as blanks. A character GBK cannot hold
//   is stored as '?'.
// - An existing key's line is rewritten in place as "Key=value" (keeping its
//   own line end); a new key goes after the last line of its section that is
//   neither blank nor a comment; a new section goes to the end of the file.
//   New lines end in CR LF; every other line stays byte for byte.
// - Setting the value that is already stored changes nothing on disk.
// - The file is replaced as a whole: a temporary file in the same folder is
//   written, synced and renamed over the old one, with the old one's mode.
//   A symbolic link is followed and its target replaced; the link stays.
// - A bare name's folder is created on the first write; a profile's folder is
//   not.

#include "inifile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora {

EIniFileException::EIniFileException(const QString& nameAsGiven)
    : std::runtime_error("Unable to write to " + nameAsGiven.toStdString()) {}

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr std::string_view Crlf = "\r\n";

enum class Encoding { Gbk, Utf8 };

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::uint8_t Byte(char c) {
    return static_cast<std::uint8_t>(c);
}

// ---- Character sets ------------------------------------------------------

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    const std::uint8_t c = Byte(s[i]);
    if (c < 0x80)
        return 1;
    std::size_t n;
    std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    if (Byte(s[i + 1]) < lo || Byte(s[i + 1]) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((Byte(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

bool IsGbkLead(std::uint8_t c) {
    return c >= 0x81 && c <= 0xFE;
}
bool IsGbkTrail(std::uint8_t c) {
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// Length of the character at s[i] in the file's encoding (1 for a stray byte).
std::size_t CharLength(std::string_view s, std::size_t i, Encoding enc) {
    if (enc == Encoding::Utf8)
        return std::max<std::size_t>(1, Utf8Length(s, i));
    return IsGbkLead(Byte(s[i])) && i + 1 < s.size() ? 2 : 1;
}

// Valid UTF-8 with every ill-formed byte replaced by `bad`.
std::string CleanUtf8(std::string_view s, std::string_view bad) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s, i);
        if (n == 0) {
            out += bad;
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts `in`; at a sequence that cannot be converted, appends `bad`
    // and goes on after `skip(in, offset)` bytes.
    template <typename Skip>
    std::string convert(std::string_view in, std::string_view bad, Skip skip) {
        std::string out;
        std::vector<char> buffer(in.size() * 3 + 16);
        std::size_t pos = 0;
        while (pos < in.size()) {
            char* src = const_cast<char*>(in.data() + pos);
            std::size_t srcLeft = in.size() - pos;
            char* dst = buffer.data();
            std::size_t dstLeft = buffer.size();
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            const int err = errno;
            out.append(buffer.data(), static_cast<std::size_t>(dst - buffer.data()));
            pos = in.size() - srcLeft;
            if (r != static_cast<std::size_t>(-1))
                break;
            if (err == E2BIG)
                continue;
            out += bad;
            pos += skip(in, pos);
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
};

// GBK bytes of a UTF-8 text; a character GBK cannot hold becomes '?'.
std::string ToGbk(std::string_view utf8) {
    Iconv cd("GBK", "UTF-8");
    if (!cd.ok())
        return CleanUtf8(utf8, "?"); // no GBK tables installed: keep what is ASCII-safe
    return cd.convert(utf8, "?", [](std::string_view s, std::size_t i) {
        return std::max<std::size_t>(1, Utf8Length(s, i));
    });
}

// UTF-8 of GBK bytes; a byte or pair that is no GBK character reads as U+FFFD.
std::string FromGbk(std::string_view gbk) {
    Iconv cd("UTF-8", "GBK");
    if (!cd.ok())
        return CleanUtf8(gbk, Replacement);
    return cd.convert(gbk, Replacement, [](std::string_view s, std::size_t i) -> std::size_t {
        return IsGbkLead(Byte(s[i])) && i + 1 < s.size() && IsGbkTrail(Byte(s[i + 1])) ? 2 : 1;
    });
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return Byte(c) < 0x80; });
}

std::string Encode(std::string_view utf8, Encoding enc) {
    if (enc == Encoding::Utf8)
        return CleanUtf8(utf8, "?");
    return IsAscii(utf8) ? std::string(utf8) : ToGbk(utf8);
}

std::string Decode(std::string_view bytes, Encoding enc) {
    if (enc == Encoding::Utf8)
        return CleanUtf8(bytes, Replacement);
    return IsAscii(bytes) ? std::string(bytes) : FromGbk(bytes);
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

// What a value is stored as so that it reads back unchanged.
std::string ValueToStored(std::string_view value) {
    if (StoredToValue(value) == value)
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
    enum Kind { Blank, Comment, Section, Entry, Other };
    std::size_t begin = 0; // first byte of the line's text
    std::size_t end = 0;   // one past its text, where its line end starts
    std::size_t next = 0;  // first byte of the next line
    Kind kind = Blank;
    std::string_view name;  // section name or key
    std::string_view value; // an entry's value as it reads, quotes removed
};

class Document {
public:
    Document() = default;
    explicit Document(std::string bytes) : bytes_(std::move(bytes)) {
        std::size_t pos = 0;
        if (std::string_view(bytes_).starts_with(Utf8Bom)) {
            encoding_ = Encoding::Utf8;
            pos = Utf8Bom.size();
        }
        while (pos < bytes_.size()) {
            Line line;
            line.begin = pos;
            const std::size_t eol = bytes_.find_first_of("\r\n", pos);
            line.end = eol == std::string::npos ? bytes_.size() : eol;
            line.next = line.end;
            if (line.next < bytes_.size()) {
                if (bytes_[line.next] == '\r' && line.next + 1 < bytes_.size() &&
                    bytes_[line.next + 1] == '\n')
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
    const std::string& bytes() const { return bytes_; }
    const std::vector<Line>& lines() const { return lines_; }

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
            TrimLeft(std::string_view(bytes_).substr(line.begin, line.end - line.begin));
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
            line.value = StoredToValue(text.substr(eq + 1));
        } else {
            line.kind = Line::Other;
        }
    }

    bool classifySection(Line& line, std::string_view text) {
        // ']' can be the second byte of a GBK pair: step over whole characters.
        for (std::size_t i = 1; i < text.size(); i += CharLength(text, i, encoding_)) {
            if (text[i] == ']') {
                line.name = TrimRight(TrimLeft(text.substr(1, i - 1)));
                return true;
            }
        }
        return false;
    }

    std::string bytes_;
    Encoding encoding_ = Encoding::Gbk;
    std::vector<Line> lines_;
};

// ---- Files ---------------------------------------------------------------

enum class Load { Ok, Missing, Unreadable };

// Reads a regular file whole; `status` receives its status. Nothing but a
// regular file is opened at all: opening a FIFO would let in a writer that
// waits on it, and opening some devices changes them. The open does not block
// should the path change into something else meanwhile.
Load ReadWholeFile(const QByteArray& path, std::string& out, struct stat* status = nullptr) {
    out.clear();
    struct stat before {};
    if (::stat(path.constData(), &before) != 0)
        return errno == ENOENT ? Load::Missing : Load::Unreadable;
    if (!S_ISREG(before.st_mode))
        return Load::Unreadable;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? Load::Missing : Load::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > IniFileSizeLimit) {
        ::close(fd);
        return Load::Unreadable;
    }
    if (status)
        *status = st;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (out.size() > IniFileSizeLimit) // the file grew past the limit
                break;
            out.resize(std::min(out.size() * 2, IniFileSizeLimit + 1));
        }
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            out.clear();
            return Load::Unreadable;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (have > IniFileSizeLimit) {
        out.clear();
        return Load::Unreadable;
    }
    out.resize(have);
    return Load::Ok;
}

QByteArray DirName(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return path.left(slash);
}

// The file a write replaces: the path itself, or the end of its chain of
// symbolic links (which need not exist yet).
QByteArray FollowLinks(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.constData(), target.data(), target.size() - 1);
        if (n <= 0)
            return path;
        QByteArray next(target.data(), n);
        if (!next.startsWith('/'))
            next = DirName(path) + '/' + next;
        path = next;
    }
    return path;
}

// Creates the folder and its missing parents (mode 0700, as for a user's
// configuration folder).
void MakeFolders(const QByteArray& dir) {
    struct stat st {};
    if (dir.isEmpty() || ::stat(dir.constData(), &st) == 0)
        return;
    MakeFolders(DirName(dir));
    ::mkdir(dir.constData(), 0700);
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Replaces the file at `target` with `content`: either the old file or the
// new one is there at every moment. `old` is the replaced file's status, if
// there is one.
bool ReplaceFile(const QByteArray& target, std::string_view content,
                 const std::optional<struct stat>& old) {
    const QByteArray dir = DirName(target);
    const QByteArray base = target.mid(target.lastIndexOf('/') + 1);
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + base + ".tmp" + QByteArray::number(::getpid()) + '-' +
               QByteArray::number(counter++) + '-' + QByteArray::number(random(), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, content);
    if (ok && old) {
        if (::geteuid() == 0)
            (void)::fchown(fd, old->st_uid, old->st_gid);
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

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
    if (ReadWholeFile(QFile::encodeName(path_), bytes) != Load::Ok)
        return std::string(fallback);
    const Document doc(std::move(bytes));
    const Encoding enc = doc.encoding();
    const auto header = doc.findSection(Encode(section, enc));
    if (!header)
        return std::string(fallback);
    const auto entry = doc.findKey(*header, Encode(key, enc));
    if (!entry)
        return std::string(fallback);
    return Decode(CutValue(doc.lines()[*entry].value, enc), enc);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const QByteArray target = FollowLinks(QFile::encodeName(path_));

    std::optional<struct stat> old;
    std::string bytes;
    struct stat st {};
    switch (ReadWholeFile(target, bytes, &st)) {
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

    const Document doc(std::move(bytes));
    const Encoding enc = doc.encoding();
    const std::string keyBytes = Encode(key, enc);
    std::string valueBytes(value);
    std::replace(valueBytes.begin(), valueBytes.end(), '\r', ' ');
    std::replace(valueBytes.begin(), valueBytes.end(), '\n', ' ');
    valueBytes = Encode(valueBytes, enc);
    const std::string entryLine = keyBytes + '=' + ValueToStored(valueBytes);

    const std::string& text = doc.bytes();
    const auto& lines = doc.lines();
    std::string out;
    out.reserve(text.size() + entryLine.size() + section.size() + 8);

    if (const auto header = doc.findSection(Encode(section, enc))) {
        if (const auto entry = doc.findKey(*header, keyBytes)) {
            const Line& line = lines[*entry];
            if (line.value == valueBytes)
                return; // already stored: leave the file alone
            out.append(text, 0, line.begin);
            out += entryLine;
            if (line.next > line.end)
                out.append(text, line.end, std::string::npos);
            else
                out += Crlf;
        } else {
            std::size_t after = *header;
            const std::size_t end = doc.sectionEnd(*header);
            for (std::size_t i = *header + 1; i < end; ++i)
                if (lines[i].kind != Line::Blank && lines[i].kind != Line::Comment)
                    after = i;
            const Line& line = lines[after];
            out.append(text, 0, line.next);
            if (line.next == line.end)
                out += Crlf;
            out += entryLine;
            out += Crlf;
            out.append(text, line.next, std::string::npos);
        }
    } else {
        out = text;
        if (!lines.empty() && lines.back().next == lines.back().end)
            out += Crlf;
        out += '[';
        out += Encode(section, enc);
        out += ']';
        out += Crlf;
        out += entryLine;
        out += Crlf;
    }

    if (!ReplaceFile(target, out, old))
        throw EIniFileException(name_);
}

} // namespace dalmora
