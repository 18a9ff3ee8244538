// GBK through the C library's iconv; UTF-8 checked by hand, strictly.

#include "encoding.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <iconv.h>

namespace dalmora::settings::ini {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    // The lead byte fixes the length and narrows the range of the second byte. Any other byte must
    // be a continuation byte, 80..BF.
    const std::uint8_t c = Byte(s[i]);
    if (c < 0x80)
        return 1;
    std::size_t n;
    // Examples: after E0 the second byte must be A0..BF, so the overlong E0 80 80 gives 0. After
    // ED it must be at most 9F, which excludes the surrogates D800..DFFF. After F4 it must be at
    // most 8F, which caps the value at U+10FFFF.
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
        // C0, C1, the continuation bytes 80..BF and F5..FF never start a sequence.
        return 0;
    }
    // A sequence cut short by the end of `s` gives 0 before any byte past the end is read.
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
    if (HeldAsUtf8(enc))
        return std::max<std::size_t>(1, Utf8Length(s, i));
    // A lead byte with any byte after it counts as a pair, whether or not that byte is a GBK
    // trail. A lead byte that is the last byte counts as 1.
    return IsGbkLead(Byte(s[i])) && i + 1 < s.size() ? 2 : 1;
}

// Valid UTF-8 with every ill-formed byte replaced by `bad`.
std::string CleanUtf8(std::string_view s, std::string_view bad) {
    std::string out;
    out.reserve(s.size());
    // Each ill-formed byte is replaced on its own, and scanning resumes at the next byte. For
    // example, C3 41 gives `bad` followed by "A".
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

// Owns one iconv descriptor. `cd_` is (iconv_t)-1 when iconv_open failed, and the descriptor is
// closed only when `ok()` is true. Copying is deleted so the descriptor is closed exactly once.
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
        // The buffer only bounds one call's output. When it fills, iconv reports E2BIG and the
        // loop calls again from `pos` with an empty buffer.
        std::vector<char> buffer(in.size() * 3 + 16);
        std::size_t pos = 0;
        while (pos < in.size()) {
            char* src = const_cast<char*>(in.data() + pos);
            std::size_t srcLeft = in.size() - pos;
            char* dst = buffer.data();
            std::size_t dstLeft = buffer.size();
            const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            // errno is read right after iconv, before `out.append` or any other library call can
            // change it.
            const int err = errno;
            // Bytes converted before iconv stopped are kept, whatever the reason it stopped.
            out.append(buffer.data(), static_cast<std::size_t>(dst - buffer.data()));
            // `srcLeft` counts from the end of `in`, so `pos` becomes the offset of the first byte
            // not consumed.
            pos = in.size() - srcLeft;
            if (r != static_cast<std::size_t>(-1))
                break;
            if (err == E2BIG)
                continue;
            // Any other stop, an invalid or incomplete sequence, yields one `bad` for the bytes
            // that `skip` passes over.
            out += bad;
            pos += skip(in, pos);
            // Calling iconv with null pointers returns the descriptor to its initial shift state
            // before conversion resumes.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
};

} // namespace

// The skip passes a whole well-formed character, or one ill-formed byte. For example, "é" (C3 A9)
// in a set that lacks it becomes a single '?'.
std::optional<std::string> ToCharacterSet(std::string_view utf8, const char* charset) {
    Iconv cd(charset, "UTF-8");
    if (!cd.ok())
        return std::nullopt;
    return cd.convert(utf8, "?", [](std::string_view s, std::size_t i) {
        return std::max<std::size_t>(1, Utf8Length(s, i));
    });
}

namespace {

// GBK bytes of a UTF-8 text; a character GBK cannot hold becomes '?'.
std::string ToGbk(std::string_view utf8) {
    if (auto gbk = ToCharacterSet(utf8, "GBK"))
        return std::move(*gbk);
    // When iconv_open fails, the text stays UTF-8, with each ill-formed byte as '?'.
    return CleanUtf8(utf8, "?"); // no GBK tables installed: keep what is ASCII-safe
}

// UTF-8 of GBK bytes; a byte or pair that is no GBK character reads as U+FFFD.
std::string FromGbk(std::string_view gbk) {
    Iconv cd("UTF-8", "GBK");
    if (!cd.ok())
        return CleanUtf8(gbk, Replacement);
    // A valid lead and trail pair is skipped as 2 bytes, so it gives one U+FFFD. Any other byte is
    // skipped alone.
    return cd.convert(gbk, Replacement, [](std::string_view s, std::size_t i) -> std::size_t {
        return IsGbkLead(Byte(s[i])) && i + 1 < s.size() && IsGbkTrail(Byte(s[i + 1])) ? 2 : 1;
    });
}

// True for the empty string.
bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

constexpr std::string_view Utf16LeMark = "\xFF\xFE";
constexpr std::string_view Utf16BeMark = "\xFE\xFF";

// Writes the generalised UTF-8 form of any value below 0x200000, without checking the range.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) { // surrogates too: the generalised three-byte form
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

bool IsHighSurrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The three-byte form of a lone surrogate at s[i] (ED A0..BF 80..BF).
bool IsSurrogateForm(std::string_view s, std::size_t i) {
    // Matches exactly the bytes that AppendUtf8 writes for D800..DFFF.
    return i + 3 <= s.size() && Byte(s[i]) == 0xED && Byte(s[i + 1]) >= 0xA0 &&
           Byte(s[i + 1]) <= 0xBF && (Byte(s[i + 2]) & 0xC0) == 0x80;
}

std::string FromUtf16(std::string_view bytes, bool little) {
    // Reads unit k from bytes 2k and 2k+1 in the given byte order.
    auto unit = [&](std::size_t k) -> std::uint32_t {
        const std::uint32_t a = Byte(bytes[2 * k]), b = Byte(bytes[2 * k + 1]);
        return little ? a | (b << 8) : (a << 8) | b;
    };
    // Integer division leaves an odd last byte out of the loop; it is handled after the loop.
    const std::size_t units = bytes.size() / 2;
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t k = 0; k < units; ++k) {
        const std::uint32_t u = unit(k);
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is then
        // written as four bytes.
        if (IsHighSurrogate(u) && k + 1 < units && IsLowSurrogate(unit(k + 1))) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else {
            // A surrogate with no partner is written as its three-byte form, which keeps its
            // value.
            AppendUtf8(out, u);
        }
    }
    if (bytes.size() % 2 != 0)
        out += Replacement;
    return out;
}

std::string ToUtf16(std::string_view text, bool little) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](std::uint32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += little ? lo : hi;
        out += little ? hi : lo;
    };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = Utf8Length(text, i);
        // Taking the surrogate form as 3 bytes writes that lone surrogate back as the same single
        // unit it was read as.
        if (n == 0 && IsSurrogateForm(text, i))
            n = 3;
        if (n == 0) { // not in a text that DecodeFile and Encode made
            put(0xFFFD);
            ++i;
            continue;
        }
        // `0x7F >> n` keeps the payload bits of the lead byte. For n = 2, 3 and 4 the masks are
        // 0x1F, 0x0F and 0x07.
        std::uint32_t c = n == 1 ? Byte(text[i]) : Byte(text[i]) & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k)
            c = (c << 6) | (Byte(text[i + k]) & 0x3F);
        // For example, 0x1F600 gives 0xF600. Shifting right by 10 gives 0x3D, so the first unit is
        // D83D; the low 10 bits give 0x200, so the second is DE00.
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
        i += n;
    }
    return out;
}

} // namespace

// True for the empty string.
bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return Byte(c) < 0x80; });
}

FileForm FormOf(std::string_view bytes) {
    // Marks are checked before content, so a leading mark decides the encoding even if the bytes
    // after it are not valid in it.
    if (bytes.starts_with(Utf8Bom))
        return {Encoding::Utf8, true};
    if (bytes.starts_with(Utf16LeMark))
        return {Encoding::Utf16Le, true};
    if (bytes.starts_with(Utf16BeMark))
        return {Encoding::Utf16Be, true};
    // Plain ASCII, including an empty file, is taken as GBK. A file that holds only ASCII is
    // therefore written back as GBK.
    if (!IsAscii(bytes) && IsValidUtf8(bytes))
        return {Encoding::Utf8, false};
    return {Encoding::Gbk, false};
}

FileText DecodeFile(std::string bytes) {
    const FileForm form = FormOf(bytes);
    switch (form.encoding) {
    case Encoding::Utf16Le:
    case Encoding::Utf16Be:
        return {form,
                FromUtf16(std::string_view(bytes).substr(2), form.encoding == Encoding::Utf16Le)};
    case Encoding::Utf8:
        // Text without a mark is already valid UTF-8 here, because FormOf checked it.
        if (form.mark)
            bytes.erase(0, Utf8Bom.size());
        break;
    case Encoding::Gbk:
        break;
    }
    return {form, std::move(bytes)};
}

std::string EncodeFile(std::string_view text, FileForm form) {
    switch (form.encoding) {
    case Encoding::Gbk:
        // GBK bytes that happen to read as another encoding are stored as
        // UTF-8, where they read as written.
        if (FormOf(text).encoding != Encoding::Gbk)
            return FromGbk(text);
        // Text with no non-ASCII bytes, or with some that are not valid UTF-8, goes out byte for
        // byte.
        return std::string(text);
    case Encoding::Utf8:
        // The mark is written only when the file was read with one.
        return std::string(form.mark ? Utf8Bom : "") + std::string(text);
    case Encoding::Utf16Le:
        return std::string(form.mark ? Utf16LeMark : "") + ToUtf16(text, true);
    case Encoding::Utf16Be:
        return std::string(form.mark ? Utf16BeMark : "") + ToUtf16(text, false);
    }
    return {};
}

std::string Encode(std::string_view utf8, Encoding enc) {
    if (HeldAsUtf8(enc))
        return CleanUtf8(utf8, "?");
    // ASCII is the same in GBK, so iconv is not called for it.
    return IsAscii(utf8) ? std::string(utf8) : ToGbk(utf8);
}

std::string Decode(std::string_view text, Encoding enc) {
    if (enc == Encoding::Gbk)
        return IsAscii(text) ? std::string(text) : FromGbk(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n != 0) {
            out.append(text.substr(i, n));
            i += n;
        } else if (enc != Encoding::Utf8 && IsSurrogateForm(text, i)) {
            out += Replacement;
            i += 3;
        } else {
            // For example, C3 41 decodes to U+FFFD followed by "A".
            out += Replacement;
            ++i;
        }
    }
    return out;
}

} // namespace dalmora::settings::ini
