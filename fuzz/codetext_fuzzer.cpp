// Fuzzes the code-text parser.
//
// Properties checked on every input (a violation aborts, which the fuzzer
// reports as a crash):
// - HexDigitValue gives 0-15 for exactly the 22 hexadecimal digits and 255
//   for every other byte.
// - ParseHexCode accepts a text exactly when every character is a hex digit
//   or a space and the text does not end in a lone digit, i.e. the last item
//   (items start at the first non-space byte and take two bytes) is one digit
//   standing at the very end of the text.
// - An accepted text counts one byte per item; the bytes, written back as
//   two-digit items (upper case with single blanks, lower case run together,
//   and single-digit items with their blank where the value allows), parse to
//   the same bytes.
// - The parser never writes past the buffer it is given: a buffer smaller
//   than the count gets exactly its first bytes, the count still counts all.

#include "fuzz/fuzz_support.h"
#include "protocol/codetext.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

using dalmora::protocol::CodeTextInvalid;
using dalmora::protocol::CodeTextValid;
using dalmora::protocol::HexDigitValue;
using dalmora::protocol::NotAHexDigit;
using dalmora::protocol::ParseHexCode;

using dalmora::fuzz::Check;
using dalmora::fuzz::Violation;

int ExpectedDigit(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsDigitOrSpace(char c) {
    return c == ' ' || ExpectedDigit(static_cast<unsigned char>(c)) >= 0;
}

// Number of items of a text made of digits and spaces, and whether its last
// item is a lone digit at the very end.
struct Items {
    std::int32_t count = 0;
    bool loneDigitAtEnd = false;
};

Items CountItems(std::string_view text) {
    Items items;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 == text.size())
            items.loneDigitAtEnd = true;
        ++items.count;
        i += 2;
    }
    return items;
}

// Parses `text` into a heap buffer of exactly `capacity` bytes (so that the
// address sanitizer sees any write past it).
std::uint8_t Parse(std::string_view text, std::size_t capacity,
                   std::unique_ptr<std::uint8_t[]>& out, std::int32_t& count) {
    out = std::make_unique<std::uint8_t[]>(capacity ? capacity : 1);
    count = -1;
    return ParseHexCode(text, {out.get(), capacity}, count);
}

// Writes the bytes back as text: two digits per byte (upper or lower case),
// items separated by a blank or run together, and optionally bytes below 16
// as one digit and its blank.
std::string WriteBack(const std::uint8_t* bytes, std::int32_t count, bool upper, bool blanks,
                      bool singleDigits) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(static_cast<std::size_t>(count) * 3);
    for (std::int32_t i = 0; i < count; ++i) {
        if (singleDigits && bytes[i] < 16) {
            text += digits[bytes[i]];
            text += ' ';
            continue;
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        if (blanks)
            text += ' ';
    }
    return text;
}

void CheckRoundTrip(const std::uint8_t* bytes, std::int32_t count, bool upper, bool blanks,
                    bool singleDigits) {
    const std::string text = WriteBack(bytes, count, upper, blanks, singleDigits);
    std::unique_ptr<std::uint8_t[]> again;
    std::int32_t againCount = 0;
    Check(Parse(text, static_cast<std::size_t>(count), again, againCount) == CodeTextValid,
          "written-back bytes parse");
    Check(againCount == count, "written-back bytes give the same count");
    Check(std::memcmp(again.get(), bytes, static_cast<std::size_t>(count)) == 0,
          "written-back bytes give the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (std::size_t i = 0; i < size && i < 64; ++i) {
        const int expected = ExpectedDigit(data[i]);
        const std::uint8_t got = HexDigitValue(data[i]);
        Check(expected < 0 ? got == NotAHexDigit : got == expected, "HexDigitValue");
    }

    bool onlyDigitsAndSpaces = true;
    for (char c : text)
        onlyDigitsAndSpaces = onlyDigitsAndSpaces && IsDigitOrSpace(c);
    const Items items = onlyDigitsAndSpaces ? CountItems(text) : Items{};
    const bool shouldAccept = onlyDigitsAndSpaces && !items.loneDigitAtEnd;

    // Room for every byte a text of this size can stand for.
    const std::size_t capacity = size / 2 + 1;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::int32_t count = 0;
    const std::uint8_t result = Parse(text, capacity, bytes, count);
    Check(result == CodeTextValid || result == CodeTextInvalid, "result is 0 or 255");
    if (result == CodeTextInvalid) {
        Check(!shouldAccept,
              "rejected a text of digits and spaces that does not end in a lone digit");
        return 0;
    }
    Check(shouldAccept, "accepted a text with another character or a lone digit at the end");
    Check(count == items.count, "one byte per item");

    CheckRoundTrip(bytes.get(), count, true, true, false);
    CheckRoundTrip(bytes.get(), count, false, false, false);
    CheckRoundTrip(bytes.get(), count, true, false, true);

    // A buffer too small for the code: filled with the first bytes, nothing
    // written past it, the count unchanged.
    if (count > 0) {
        const std::size_t small =
            static_cast<std::size_t>(data[0]) % static_cast<std::size_t>(count);
        std::unique_ptr<std::uint8_t[]> part;
        std::int32_t partCount = 0;
        Check(Parse(text, small, part, partCount) == CodeTextValid, "small buffer: still valid");
        Check(partCount == count, "small buffer: the count counts every byte");
        Check(std::memcmp(part.get(), bytes.get(), small) == 0, "small buffer: the first bytes");
    }
    return 0;
}
