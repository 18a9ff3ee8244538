// Fuzzes the Telnet layer of an RFC 2217 gateway connection (TelnetCodec).
//
// Input layout:
//   byte 0      how the stream is cut into reads for the third decode (a seed
//               for the sizes of the pieces, 1 to 16 bytes each), and the
//               command of the reply built in the fourth check (96 plus
//               the low five bits: below and above ServerReply alike)
//   the rest    the stream as it comes from a gateway: data, commands,
//               negotiations, subnegotiations, in any order and cut anywhere
//
// Properties (a violation aborts, which the fuzzer reports as a crash):
// - The result does not depend on where the stream is cut: decoding it in
//   one read, a byte at a time, and in pieces of varying size gives the same
//   data, the same answers, the same replies and the same verdict on the
//   COM-PORT-OPTION.
// - What the decoder answers is whole negotiations (IAC, WILL/WONT/DO/DONT,
//   option), never data; the data it gives is never longer than the stream;
//   it keeps at most 64 replies.
// - Escaped data decodes to itself: any bytes, 0xFF among them, after
//   Escape() come out of a fresh decoder as they went in, with no answer and
//   no reply, and the decoder stands ready for plain data afterwards.
// - A reply of the gateway (ComPortCommand) between escaped data is taken out
//   of the data whole: the data on both sides joins up, and the reply is kept
//   with its value when its command is a server reply and it fits the bound
//   on a subnegotiation, and otherwise dropped.
// - Answers never outnumber requests: not for the stream, and not between two
//   peers that answer each other's negotiations, whatever the stream asked
//   for first.

#include "fuzz/fuzz_support.h"
#include "serial/telnetcodec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using dalmora::fuzz::Check;
using dalmora::serial::ComPortReply;
using dalmora::serial::TelnetCodec;
namespace telnet = dalmora::serial::telnet;

using Bytes = std::vector<std::uint8_t>;

struct Decoded {
    Bytes data;
    Bytes answer;
    std::vector<ComPortReply> replies;
    bool accepted = false;
    bool refused = false;

    bool operator==(const Decoded& o) const {
        if (data != o.data || answer != o.answer || accepted != o.accepted ||
            refused != o.refused || replies.size() != o.replies.size())
            return false;
        for (std::size_t i = 0; i < replies.size(); ++i)
            if (replies[i].command != o.replies[i].command ||
                replies[i].value != o.replies[i].value)
                return false;
        return true;
    }
};

// Decodes `stream` with a fresh codec, in pieces whose sizes `nextPiece`
// gives (0: all that is left).
template <typename NextPiece>
Decoded DecodeInPieces(const std::uint8_t* stream, std::size_t size, NextPiece nextPiece) {
    TelnetCodec codec;
    Decoded out;
    std::size_t at = 0;
    while (at < size) {
        std::size_t n = nextPiece();
        if (n == 0 || n > size - at)
            n = size - at;
        codec.Decode(stream + at, n, out.data, out.answer);
        at += n;
    }
    out.replies = codec.replies();
    out.accepted = codec.comPortAccepted();
    out.refused = codec.comPortRefused();
    return out;
}

void CheckAnswers(const Bytes& answer) {
    Check(answer.size() % 3 == 0, "answers are whole negotiations");
    for (std::size_t i = 0; i < answer.size(); i += 3) {
        Check(answer[i] == serial::telnet::Iac, "an answer starts with IAC");
        Check(answer[i + 1] >= serial::telnet::Will && answer[i + 1] <= serial::telnet::Dont,
              "an answer is WILL, WONT, DO or DONT");
    }
}

void CheckSplitting(const std::uint8_t* stream, std::size_t size, std::uint8_t seed) {
    const Decoded whole = DecodeInPieces(stream, size, [] { return std::size_t{0}; });
    const Decoded single = DecodeInPieces(stream, size, [] { return std::size_t{1}; });
    std::uint32_t state = seed * 2654435761u + 1;
    const Decoded pieces = DecodeInPieces(stream, size, [&] {
        state = state * 1103515245u + 12345u;
        return std::size_t{(state >> 16) % 16 + 1};
    });
    Check(whole == single, "a byte at a time decodes as one read");
    Check(whole == pieces, "pieces of any size decode as one read");
    Check(whole.data.size() <= size, "no more data than bytes");
    Check(whole.replies.size() <= 64, "at most 64 replies are kept");
    CheckAnswers(whole.answer);
}

void CheckEscapedData(const std::uint8_t* data, std::size_t size) {
    Bytes wire;
    TelnetCodec::Escape(data, size, wire);
    TelnetCodec codec;
    Bytes out, answer;
    codec.Decode(wire.data(), wire.size(), out, answer);
    Check(out == Bytes(data, data + size), "escaped data decodes to itself");
    Check(answer.empty() && codec.replies().empty(), "escaped data asks for nothing");
    const std::uint8_t plain = 'A';
    codec.Decode(&plain, 1, out, answer);
    Check(out.size() == size + 1 && out.back() == plain, "plain data follows escaped data");
}

void CheckReplyAmidData(const std::uint8_t* data, std::size_t size, std::uint8_t command) {
    // The stream's first third before the reply, its second third the reply's
    // value, the rest after it.
    const std::size_t third = size / 3;
    const Bytes before(data, data + third);
    const Bytes value(data + third, data + 2 * third);
    const Bytes after(data + 2 * third, data + size);
    Bytes wire;
    TelnetCodec::Escape(before.data(), before.size(), wire);
    const Bytes reply = TelnetCodec::ComPortCommand(command, value);
    wire.insert(wire.end(), reply.begin(), reply.end());
    TelnetCodec::Escape(after.data(), after.size(), wire);

    TelnetCodec codec;
    Bytes out, answer;
    codec.Decode(wire.data(), wire.size(), out, answer);
    Bytes joined = before;
    joined.insert(joined.end(), after.begin(), after.end());
    Check(out == joined, "a reply is taken out of the data whole");
    Check(answer.empty(), "a reply asks for no answer");
    // The option byte, the command and the value fit in 64 bytes.
    const bool kept = command >= serial::telnet::ServerReply && value.size() + 2 <= 64;
    Check(codec.replies().size() == (kept ? 1u : 0u), "a server reply that fits is kept");
    if (kept)
        Check(codec.replies()[0].command == command && codec.replies()[0].value == value,
              "the reply keeps its command and value");
}

void CheckNegotiationDoesNotGrow(const std::uint8_t* stream, std::size_t size) {
    TelnetCodec a, b;
    Bytes data, toB, toA;
    a.Decode(stream, size, data, toB);
    Check(toB.size() <= size, "no more answers than requests");
    const Bytes offer = b.Offer();
    a.Decode(offer.data(), offer.size(), data, toB);
    // Each answer answers one request; a peer that asked for an option and
    // its opposite at once may keep both sides busy (the simple rules of
    // RFC 854 allow that), but never with more than it asked.
    for (int round = 0; round < 8 && (!toB.empty() || !toA.empty()); ++round) {
        toA.clear();
        b.Decode(toB.data(), toB.size(), data, toA);
        CheckAnswers(toA);
        Check(toA.size() <= toB.size(), "no more answers than requests");
        toB.clear();
        a.Decode(toA.data(), toA.size(), data, toB);
        CheckAnswers(toB);
        Check(toB.size() <= toA.size(), "no more answers than requests");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t seed = input[0];
    const std::uint8_t* stream = input + 1;
    const std::size_t streamSize = size - 1;
    CheckSplitting(stream, streamSize, seed);
    CheckEscapedData(stream, streamSize);
    CheckReplyAmidData(stream, streamSize, static_cast<std::uint8_t>(96 + (seed & 0x1F)));
    CheckNegotiationDoesNotGrow(stream, streamSize);
    return 0;
}
