// The Telnet layer of an RFC 2217 gateway: what comes from the gateway split
// into data, answers and replies, and data escaped on the way out.
#include "serial/telnetcodec.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalmora::test {
namespace {

// Hex text of one decode run's three outputs, compared field by field so that a byte sent to the
// wrong output shows in the failure message.
struct Decoded {
    std::string data;
    std::string answer;
    std::string replies; // "CMD:VALUE|..." in hex
};

// Flattens every reply the codec has collected into "command:value|" pairs, hex on both sides, and
// gives an empty string when there are none. It runs once after all pieces, so a reply finished in
// any Decode call counts.
std::string Replies(serial::TelnetCodec& codec) {
    std::string out;
    for (const serial::ComPortReply& r : codec.replies()) {
        const std::uint8_t command[] = {r.command};
        out += Hex(command) + ":" + Hex(r.value) + "|";
    }
    return out;
}

// Feeds `input` in the pieces given (the wire split across reads).
Decoded Feed(serial::TelnetCodec& codec, const std::vector<std::string>& pieces) {
    // Both vectors grow across calls and are not reset per piece. The codec therefore has to hold
    // a half-read doubled IAC, command or subnegotiation from one piece and finish it in the next.
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> answer;
    for (const std::string& piece : pieces) {
        const auto bytes = Bytes(piece);
        codec.Decode(bytes.data(), bytes.size(), data, answer);
    }
    return {Hex(data), Hex(answer), Replies(codec)};
}

// Answers follow Telnet negotiation: DO of the com-port option gets WILL, WILL of BINARY or SGA
// gets DO, any other DO gets WONT and any other WILL gets DONT. A request for a state already in
// force gets no answer, so two peers never answer each other forever.
TEST(TelnetCodec, DecodesDataCommandsAndRepliesEvenWhenSplit) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        Decoded want;
    };
    // In the subnegotiation cases the byte after FA picks the option. Only com-port
    // subnegotiations carrying a gateway reply reach replies(); the 01 case shows a client's
    // command being dropped. No byte of a subnegotiation reaches data, whether it is broken off by
    // a command or too long to keep.
    const std::vector<Case> cases{
        {"plain data", {"7E 03 00 05 01"}, {"7E 03 00 05 01", "", ""}},
        {"doubled IAC is one data byte", {"7E FF FF 01"}, {"7E FF 01", "", ""}},
        {"doubled IAC split between reads", {"7E FF", "FF 01"}, {"7E FF 01", "", ""}},
        {"a frame of 254 bytes' length byte", {"7E 03 FF FF 05"}, {"7E 03 FF 05", "", ""}},
        {"NOP and go-ahead are dropped", {"01 FF F1 02 FF F9 03"}, {"01 02 03", "", ""}},
        {"DO COM-PORT-OPTION is agreed", {"FF FD 2C"}, {"", "FF FB 2C", ""}},
        {"DO split across three reads", {"41 FF", "FD", "2C 42"}, {"41 42", "FF FB 2C", ""}},
        {"WILL BINARY and SGA are taken", {"FF FB 00 FF FB 03"}, {"", "FF FD 00 FF FD 03", ""}},
        {"other options are refused",
         {"FF FB 01 FF FD 18 FF FD 1F"},
         {"", "FF FE 01 FF FC 18 FF FC 1F", ""}},
        {"a second DO of an agreed option is not answered",
         {"FF FD 2C FF FD 2C"},
         {"", "FF FB 2C", ""}},
        {"WONT of an agreed option is answered once",
         {"FF FB 00 FF FC 00 FF FC 00"},
         {"", "FF FD 00 FF FE 00", ""}},
        {"a reply subnegotiation is taken out",
         {"10 FF FA 2C 65 00 00 96 00 FF F0 11"},
         {"10 11", "", "65:00 00 96 00|"}},
        {"a reply split everywhere", {"FF", "FA", "2C 6C", "01 FF", "F0"}, {"", "", "6C:01|"}},
        {"an escaped 0xFF inside a subnegotiation",
         {"FF FA 2C 65 00 00 FF FF FF F0"},
         {"", "", "65:00 00 FF|"}},
        {"a command to a gateway is no reply", {"FF FA 2C 01 00 00 96 00 FF F0"}, {"", "", ""}},
        {"another option's subnegotiation is dropped", {"FF FA 18 01 FF F0 7E"}, {"7E", "", ""}},
        {"a subnegotiation cut short by a command",
         {"FF FA 2C 65 00 FF FD 2C 7E"},
         {"7E", "FF FB 2C", ""}},
        {"an overlong subnegotiation is skipped whole",
         {"FF FA 2C 65 " + std::string(3 * 100, '0') + " FF F0 7E"},
         {"7E", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh codec for each case, since option state or a pending partial command left by one
        // case would change the answers of the next.
        serial::TelnetCodec codec;
        const Decoded got = Feed(codec, c.pieces);
        EXPECT_EQ(got.data, c.want.data);
        EXPECT_EQ(got.answer, c.want.answer);
        EXPECT_EQ(got.replies, c.want.replies);
    }
}

// All 256 byte values, plus three more 0xFF, go through Escape and back through Decode. Pieces of
// 1 to 7 bytes put a cut between the two halves of some doubled 0xFF.
TEST(TelnetCodec, EveryByteValueSurvivesTheRoundTripInAnySplit) {
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(255 - i));
    all.insert(all.end(), {0xFF, 0xFF, 0xFF});
    std::vector<std::uint8_t> wire;
    serial::TelnetCodec::Escape(all.data(), all.size(), wire);
    ASSERT_EQ(wire.size(), all.size() + 4); // four 0xFF, each doubled
    for (std::size_t piece = 1; piece <= 7; ++piece) {
        serial::TelnetCodec codec;
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> answer;
        // std::min shortens the last piece so that no read runs past the end of wire.
        for (std::size_t at = 0; at < wire.size(); at += piece)
            codec.Decode(wire.data() + at, std::min(piece, wire.size() - at), data, answer);
        EXPECT_EQ(data, all) << "pieces of " << piece;
        EXPECT_TRUE(answer.empty());
    }
}

// Escape doubles each 0xFF and copies every other byte. ComPortCommand frames a command and its
// value as FF FA 2C, command, value, FF F0, and doubles a 0xFF inside the value, as the third
// check shows.
TEST(TelnetCodec, EncodesCommandsAndTheOffer) {
    struct Case {
        std::vector<std::uint8_t> data;
        std::string wire;
    };
    const std::vector<Case> escapes{
        {{}, ""},
        {Bytes("7E 03 00 05 01"), "7E 03 00 05 01"},
        {Bytes("7E 03 FF 05"), "7E 03 FF FF 05"},
        {Bytes("FF FF"), "FF FF FF FF"},
    };
    for (const Case& c : escapes) {
        std::vector<std::uint8_t> out;
        serial::TelnetCodec::Escape(c.data.data(), c.data.size(), out);
        EXPECT_EQ(Hex(out), c.wire);
    }
    EXPECT_EQ(
        Hex(serial::TelnetCodec::ComPortCommand(serial::telnet::SetBaudRate, Bytes("00 00 96 00"))),
        "FF FA 2C 01 00 00 96 00 FF F0");
    EXPECT_EQ(Hex(serial::TelnetCodec::ComPortCommand(serial::telnet::PurgeData,
                                                      {serial::telnet::PurgeReceive})),
              "FF FA 2C 0C 01 FF F0");
    EXPECT_EQ(
        Hex(serial::TelnetCodec::ComPortCommand(serial::telnet::SetBaudRate, Bytes("00 01 FF 00"))),
        "FF FA 2C 01 00 01 FF FF 00 FF F0");

    // Offer returns its three requests on the first call only, and comPortAccepted stays false
    // until the gateway's DO arrives.
    serial::TelnetCodec codec;
    EXPECT_EQ(Hex(codec.Offer()), "FF FB 2C FF FB 00 FF FD 00");
    EXPECT_EQ(Hex(codec.Offer()), ""); // asked once
    EXPECT_FALSE(codec.comPortAccepted());
    // The gateway's agreement to what we asked for is not answered again.
    const Decoded got = Feed(codec, {"FF FD 2C FF FD 00 FF FB 00"});
    EXPECT_EQ(got.answer, "");
    EXPECT_TRUE(codec.comPortAccepted());
    EXPECT_FALSE(codec.comPortRefused());
}

// A DONT that answers our own WILL is not answered back; it only sets comPortRefused.
TEST(TelnetCodec, AGatewayWithoutTheComPortOptionRefusesIt) {
    serial::TelnetCodec codec;
    codec.Offer();
    const Decoded got = Feed(codec, {"FF FE 2C"});
    EXPECT_EQ(got.answer, "");
    EXPECT_FALSE(codec.comPortAccepted());
    EXPECT_TRUE(codec.comPortRefused());
}

} // namespace
} // namespace dalmora::test
