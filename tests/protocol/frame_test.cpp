/*
 * Checks the command frames that CommandFrame::Build makes against worked byte examples, its
 * payload size limit, the text-to-value mappings that fill setting payloads, and the name and
 * reply kind of every type byte. The shown frames are 7E, the payload size plus one, 00, then the
 * type byte and the payload, so a two-byte code gives "7E 03 00 05 7E 01". Code payloads go
 * through ParseHexCode first, so rows also pin how that parser reads a one-digit token and text of
 * only spaces.
 */
#include "protocol/codetext.h"
#include "protocol/frame.h"
#include "protocol/mappings.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalmora::protocol {
namespace {

using test::Bytes;
using test::Hex;

// Build's result is tested as a boolean, so a refused payload becomes the text "refused" and a row
// could expect it like any frame.
std::string FrameHex(FrameType type, const std::vector<std::uint8_t>& payload) {
    auto frame = CommandFrame::Build(type, payload);
    return frame ? Hex(frame->bytes()) : "refused";
}

// ParseHexCode fills the 996-byte buffer and reports the byte count through count; resizing to it
// keeps only the parsed bytes, and an invalid text fails the test with the text shown.
std::vector<std::uint8_t> Code(const std::string& text) {
    std::vector<std::uint8_t> bytes(996);
    std::int32_t count = 0;
    EXPECT_EQ(ParseHexCode(text, bytes, count), CodeTextValid) << text;
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

struct FrameCase {
    const char* what;
    FrameType type;
    std::vector<std::uint8_t> payload;
    std::string frame;
    friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.what; }
};

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, BuildsTheDocumentedBytes) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(FrameHex(c.type, c.payload), c.frame) << c.what;
}

// "A 0B" shows a one-digit token read as the byte 0A, and spaces only give an empty payload, hence
// "7E 01 00 06"; serial parameters put the parity index before the baud index.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, FrameTable,
    ::testing::Values(
        FrameCase{"Open code '7E 01'", FrameOpenCode, Code("7E 01"), "7E 03 00 05 7E 01"},
        FrameCase{"Close code empty", FrameCloseCode, Code(""), "7E 01 00 04"},
        FrameCase{"Video code 'A 0B'", FrameVideoCode, Code("A 0B"), "7E 03 00 07 0A 0B"},
        FrameCase{"Computer code spaces only", FrameRgbCode, Code("   "), "7E 01 00 06"},
        FrameCase{"parity 偶校验, baud 115200",
                  FrameSerialParams,
                  {ParityIndex("偶校验"), BaudIndex("115200")},
                  "7E 03 00 08 01 06"},
        FrameCase{"parity 无校验, baud 9600",
                  FrameSerialParams,
                  {ParityIndex("无校验"), BaudIndex("9600")},
                  "7E 03 00 08 02 01"},
        FrameCase{
            "shutdown delay 5分钟", FrameShutdownDelay, {DelayMinutes("5分钟")}, "7E 02 00 09 05"},
        FrameCase{"screen linkage 是", FrameScreenLink, {YesNoFlag("是")}, "7E 02 00 0A 01"},
        FrameCase{
            "projector linkage 否", FrameProjectorLink, {YesNoFlag("否")}, "7E 02 00 0B 00"}));

// 254 payload bytes make the second byte FF, the most one byte holds, and the frame 4 + 254 = 258
// bytes long.
TEST(CommandFrame, LargestPayloadFillsTheLengthByte) {
    std::vector<std::uint8_t> payload(254, 0x7E);
    auto frame = CommandFrame::Build(FrameOpenCode, payload);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 258u);
    EXPECT_EQ(Hex(frame->bytes().first(4)), "7E FF 00 05");
    EXPECT_EQ(frame->bytes()[257], 0x7E); // payload 7E sent unchanged, no escaping
}

// 255 payload bytes would need 256 in the size byte, so Build refuses it and every larger size
// tried, up to the 996 bytes a code text can parse to.
TEST(CommandFrame, RefusesAPayloadTheLengthByteCannotDescribe) {
    for (std::size_t n : {255u, 256u, 996u}) {
        std::vector<std::uint8_t> payload(n, 0x01);
        EXPECT_FALSE(CommandFrame::Build(FrameCloseCode, payload)) << n;
    }
}

struct MappingCase {
    std::uint8_t (*map)(std::string_view);
    const char* text;
    std::uint8_t value;
};

// Matching is on the exact text: a trailing or leading space, another spelling or empty text falls
// back, parity to 2, baud to 0, delay minutes to 2 and the yes/no flag to 0; "10分钟" lies outside
// the delay table and also gives 2.
TEST(ListMappings, TablesAndFallbacks) {
    const MappingCase cases[] = {
        {ParityIndex, "奇校验", 0}, {ParityIndex, "偶校验", 1},  {ParityIndex, "无校验", 2},
        {ParityIndex, "", 2},       {ParityIndex, "奇校验 ", 2}, {ParityIndex, "odd", 2},
        {BaudIndex, "4800", 0},     {BaudIndex, "9600", 1},      {BaudIndex, "19200", 2},
        {BaudIndex, "38400", 3},    {BaudIndex, "57600", 4},     {BaudIndex, "76800", 5},
        {BaudIndex, "115200", 6},   {BaudIndex, "", 0},          {BaudIndex, " 9600", 0},
        {BaudIndex, "1200", 0},     {DelayMinutes, "1分钟", 1},  {DelayMinutes, "5分钟", 5},
        {DelayMinutes, "9分钟", 9}, {DelayMinutes, "2 分钟", 2}, {DelayMinutes, "10分钟", 2},
        {DelayMinutes, "", 2},      {DelayMinutes, "7", 2},      {DelayMinutes, "3分钟", 3},
        {YesNoFlag, "是", 1},       {YesNoFlag, "否", 0},        {YesNoFlag, "是 ", 0},
        {YesNoFlag, "", 0},         {YesNoFlag, "yes", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.map(c.text), c.value) << "'" << c.text << "'";
}

// The names and reply meanings of every byte value: the eight frame types by
// their numbers (Close is 4, Open 5, Computer 6, Video 7), nothing for the rest.
TEST(FrameTypeWords, NameAndReplyMeaningOfEveryTypeByte) {
    struct Named {
        std::uint8_t type;
        std::string_view name;
        ReplyKind reply;
    };
    const Named named[] = {
        {4, "Close code", ReplyKind::Acknowledgement},
        {5, "Open code", ReplyKind::Acknowledgement},
        {6, "Computer code", ReplyKind::Acknowledgement},
        {7, "Video code", ReplyKind::Acknowledgement},
        {8, "serial parameters", ReplyKind::Acknowledgement},
        {9, "shutdown delay", ReplyKind::Confirmation},
        {10, "screen linkage", ReplyKind::Confirmation},
        {11, "projector linkage", ReplyKind::Confirmation},
    };
    // All 256 byte values are checked, so any type outside the eight must give an empty name and
    // ReplyKind::Ignored.
    for (int type = 0; type < 256; ++type) {
        const auto byte = static_cast<std::uint8_t>(type);
        std::string_view name;
        ReplyKind reply = ReplyKind::Ignored;
        for (const Named& n : named)
            if (n.type == byte)
                name = n.name, reply = n.reply;
        EXPECT_EQ(FrameTypeName(byte), name) << "type " << type;
        EXPECT_EQ(ReplyKindOf(byte), reply) << "type " << type;
    }
    // Requires FrameTypeName to be usable in a constant expression; FrameRgbCode is type 6, named
    // "Computer code".
    static_assert(FrameTypeName(FrameRgbCode) == "Computer code", "usable at compile time");
}

} // namespace
} // namespace dalmora::protocol
