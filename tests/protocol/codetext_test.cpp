/*
 * Tests the hex code-text parser and its check against a table of worked inputs, and ties them
 * together. ParseHexCode writes bytes into a caller's buffer and reports a count. CheckCodeText
 * reads the text the same way and yields a verdict, count and position. CodeTextReason and
 * CodeTextReasonChinese turn that verdict into English or Chinese words. The check is also held
 * against CodeFrame, so any text the check refuses is also refused when a frame is built from it.
 * HexDigitValue is checked over every byte value, and the parser's buffer bound and count reset
 * each have a test of their own.
 */
#include "protocol/codetext.h"
#include "protocol/download.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

namespace dalmora::protocol {
namespace {

using test::Hex;

struct CodeCase {
    std::string text;
    bool valid;
    std::string bytes; // hex, when valid
    // PrintTo makes gtest name a failing parameter by its quoted text rather than by a dump of the
    // struct.
    friend void PrintTo(const CodeCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }
};

class CodeTextTable : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeTextTable, ParsesAsDocumented) {
    const CodeCase& c = GetParam();
    // The buffer of 996 bytes is large enough for every valid row. The count starts at -1, so a
    // parser that never set it would give a wrong size at the comparison below.
    std::array<std::uint8_t, 996> buffer{};
    std::int32_t count = -1;
    const std::uint8_t result = ParseHexCode(c.text, buffer, count);
    if (c.valid) {
        ASSERT_EQ(result, CodeTextValid) << "'" << c.text << "'";
        // Only the first count bytes are compared. For example, "1 2 " gives a count of 2 and "01
        // 02".
        EXPECT_EQ(Hex({buffer.data(), static_cast<std::size_t>(count)}), c.bytes);
    } else {
        EXPECT_EQ(result, CodeTextInvalid) << "'" << c.text << "'";
    }
    // The check reads the text with the same parser.
    const CodeTextCheck check = CheckCodeText(c.text);
    EXPECT_EQ(check.valid(), c.valid) << "'" << c.text << "'";
    if (c.valid) {
        // The count is compared only on valid rows, because an invalid row's parser count is never
        // asserted.
        EXPECT_EQ(check.count, count);
    }
}

// Items are one or two hex digits separated by plain spaces. A single digit is a byte only when a
// space follows it: "1 2 " is valid but "1 2" is not, and "123" leaves a lone 3 at the end. Empty
// and all-space texts are valid and give no bytes. The rejected characters sit just outside the
// digit ranges ('/', ':', '@', 'G', '`', 'g'), or are control bytes or multi-byte UTF-8.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamplesAndEdges, CodeTextTable,
    ::testing::Values(
        // The worked examples.
        CodeCase{"7E 01", true, "7E 01"}, CodeCase{"7e01", true, "7E 01"},
        CodeCase{"  7E   01  ", true, "7E 01"}, CodeCase{"1 2 ", true, "01 02"},
        CodeCase{"A 0B", true, "0A 0B"}, CodeCase{"12 3 ", true, "12 03"}, CodeCase{"", true, ""},
        CodeCase{"1 2", false, ""}, CodeCase{"0", false, ""}, CodeCase{"123", false, ""},
        CodeCase{"0x12", false, ""}, CodeCase{"12,34", false, ""}, CodeCase{"1G", false, ""},
        // Spaces only, case, every digit.
        CodeCase{"    ", true, ""}, CodeCase{"7E01", true, "7E 01"},
        CodeCase{"00 09 af AF fF", true, "00 09 AF AF FF"},
        // Anything but a plain space is no separator; no double-byte character is a digit.
        CodeCase{"12\t34", false, ""}, CodeCase{"12\n", false, ""},
        CodeCase{"12\xE3\x80\x80"
                 "34",
                 false, ""},                                    // full-width space
        CodeCase{"开", false, ""}, CodeCase{"１２", false, ""}, // full-width digits
        CodeCase{"g0", false, ""}, CodeCase{"@0", false, ""}, CodeCase{"`0", false, ""},
        CodeCase{"/0", false, ""}, CodeCase{":0", false, ""}, CodeCase{"G", false, ""},
        CodeCase{std::string("1\0", 2), false, ""}));

// Each "A5 " stands for one byte, and the trailing space keeps the text valid, so Items(n) is a
// valid text of n bytes.
std::string Items(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "A5 ";
    return text;
}

struct CheckCase {
    std::string text;
    CodeTextVerdict verdict;
    std::int32_t count;
    std::string reason;
};

// Why a code text cannot be sent, in words: the first character that is no
// digit where one must stand (printable characters quoted whole, others as
// their byte), a lone digit at the end, or too many bytes for a frame.
TEST(CheckCodeText, VerdictCountAndReason) {
    using V = CodeTextVerdict;
    // Positions count from 1 and treat a complete UTF-8 character as one, so "12 开" puts 开 at 4.
    // Printable and complete characters are quoted whole. Control bytes, 0x7F, and a byte that
    // starts no complete character ("\xE5\xBC") are given as 0xNN. The count is 0 except for Valid
    // and TooLong, and TooLong reports the full count: 2000 'F's give 1000. Items(300)+"1" is
    // LoneDigit, because a malformed text is reported before its length.
    const CheckCase cases[] = {
        {"7E 01", V::Valid, 2, ""},
        {"", V::Valid, 0, ""},
        {"   ", V::Valid, 0, ""},
        {"1 2", V::LoneDigit, 0, "ends in a lone digit"},
        {"0", V::LoneDigit, 0, "ends in a lone digit"},
        {"123", V::LoneDigit, 0, "ends in a lone digit"},
        {"0x12", V::BadCharacter, 0, "'x' at character 2 is no hex digit"},
        {"12,34", V::BadCharacter, 0, "',' at character 3 is no hex digit"},
        {"1G", V::BadCharacter, 0, "'G' at character 2 is no hex digit"},
        {"G", V::BadCharacter, 0, "'G' at character 1 is no hex digit"},
        {"  7E 0g", V::BadCharacter, 0, "'g' at character 7 is no hex digit"},
        {"12\t34", V::BadCharacter, 0, "byte 0x09 at character 3 is no hex digit"},
        {std::string("1\0", 2), V::BadCharacter, 0, "byte 0x00 at character 2 is no hex digit"},
        {"1\x7F", V::BadCharacter, 0, "byte 0x7F at character 2 is no hex digit"},
        {"12\xE3\x80\x80"
         "34",
         V::BadCharacter, 0, "'\xE3\x80\x80' at character 3 is no hex digit"}, // full-width space
        {"12 开", V::BadCharacter, 0, "'开' at character 4 is no hex digit"},
        {"１２", V::BadCharacter, 0, "'１' at character 1 is no hex digit"},
        {"12 \xE5\xBC", V::BadCharacter, 0, "byte 0xE5 at character 4 is no hex digit"},
        {"\xFF", V::BadCharacter, 0, "byte 0xFF at character 1 is no hex digit"},
        // The first fault counts, even before a text grows too long.
        {Items(300) + "1", V::LoneDigit, 0, "ends in a lone digit"},
        {Items(254), V::Valid, 254, ""},
        {Items(255), V::TooLong, 255, "stands for 255 bytes; a frame carries at most 254"},
        {std::string(2000, 'F'), V::TooLong, 1000,
         "stands for 1000 bytes; a frame carries at most 254"},
    };
    // Each row also builds an Open-code frame and requires the frame to exist exactly when the
    // check says valid.
    for (const CheckCase& c : cases) {
        const CodeTextCheck check = CheckCodeText(c.text);
        EXPECT_EQ(check.verdict, c.verdict) << "'" << c.text << "'";
        EXPECT_EQ(check.count, c.count) << "'" << c.text << "'";
        EXPECT_EQ(CodeTextReason(check), c.reason) << "'" << c.text << "'";
        // What the check refuses is what the download refuses.
        EXPECT_EQ(CodeFrame(FrameOpenCode, c.text).has_value(), check.valid())
            << "'" << c.text << "'";
    }
}

// The Chinese reason names the same character, position and counts.
TEST(CodeTextReason, InChineseForEachVerdict) {
    // The Chinese words carry the same position, byte and counts as the English ones. 510 'F's
    // give 255 bytes, and a valid text gives an empty reason.
    const std::pair<std::string, std::string> cases[] = {
        {"7E 0", "以单个数字结尾"},
        {"  7E 0g", "第 7 个字符 'g' 不是十六进制数字"},
        {"12\t34", "第 3 个字符（字节 0x09）不是十六进制数字"},
        {"12 开", "第 4 个字符 '开' 不是十六进制数字"},
        {std::string(510, 'F'), "相当于 255 个字节，一帧最多只能带 254 个"},
        {"7E 01", ""},
    };
    for (const auto& [text, reason] : cases)
        EXPECT_EQ(CodeTextReasonChinese(CheckCodeText(text)), reason) << "'" << text << "'";
}

TEST(HexDigitValue, EveryByteValue) {
    for (int c = 0; c < 256; ++c) {
        // The expected value is computed independently of the parser's table: '0'-'9' map to 0-9,
        // and both letter cases of A-F map to 10-15. Every other byte expects NotAHexDigit.
        std::uint8_t expected = NotAHexDigit;
        if (c >= '0' && c <= '9')
            expected = static_cast<std::uint8_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            expected = static_cast<std::uint8_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            expected = static_cast<std::uint8_t>(c - 'a' + 10);
        EXPECT_EQ(HexDigitValue(static_cast<std::uint8_t>(c)), expected) << c;
    }
}

TEST(ParseHexCode, CountsBytesBeyondTheBufferButNeverWritesThere) {
    // 300 items into a buffer of 8 with a guard behind it.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "AB ";
    // The 12-byte storage is filled with 0x55, and only an 8-byte view of it is passed to the
    // parser. The last four bytes are a guard that must stay 0x55.
    std::array<std::uint8_t, 12> storage{};
    storage.fill(0x55);
    std::int32_t count = 0;
    // The result is still valid even though the text holds more bytes than the buffer.
    ASSERT_EQ(ParseHexCode(text, std::span(storage).first(8), count), CodeTextValid);
    // The count reports all 300 items, while only 8 bytes were written.
    EXPECT_EQ(count, 300);
    EXPECT_EQ(Hex(storage), "AB AB AB AB AB AB AB AB 55 55 55 55");
}

TEST(ParseHexCode, ResetsCountOnEveryCall) {
    std::array<std::uint8_t, 8> buffer{};
    // The count starts at 99. An empty text must bring it back to 0, which shows the parser sets
    // the count rather than adding to it.
    std::int32_t count = 99;
    ASSERT_EQ(ParseHexCode("", buffer, count), CodeTextValid);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace dalmora::protocol
