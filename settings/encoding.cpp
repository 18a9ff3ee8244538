// GBK through the C library's iconv; UTF-8 checked by hand, strictly.

#include "encoding.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <iconv.h>

namespace dalmora::ini {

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

namespace {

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

} // namespace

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

} // namespace dalmora::ini
