// The Telnet layer of a serial-over-IP gateway that speaks the COM-PORT-OPTION
// (RFC 2217): data bytes 0xFF doubled on the way out and undoubled on the way
// in, option negotiation answered, subnegotiations taken out of the data
// stream and the gateway's replies to line-setting commands collected.
//
// The decoder keeps its state between calls, so that a command split across
// two reads of the socket is understood as one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dalmora::serial {

namespace telnet {
inline constexpr std::uint8_t Se = 240;
inline constexpr std::uint8_t Sb = 250;
inline constexpr std::uint8_t Will = 251;
inline constexpr std::uint8_t Wont = 252;
inline constexpr std::uint8_t Do = 253;
inline constexpr std::uint8_t Dont = 254;
inline constexpr std::uint8_t Iac = 255;

inline constexpr std::uint8_t Binary = 0;
inline constexpr std::uint8_t SuppressGoAhead = 3;
inline constexpr std::uint8_t ComPortOption = 44;

// Commands of the COM-PORT-OPTION, client to gateway; the gateway's reply to
// each carries the command plus ServerReply.
inline constexpr std::uint8_t SetBaudRate = 1;
inline constexpr std::uint8_t SetDataSize = 2;
inline constexpr std::uint8_t SetParity = 3;
inline constexpr std::uint8_t SetStopSize = 4;
inline constexpr std::uint8_t SetControl = 5;
inline constexpr std::uint8_t PurgeData = 12;
inline constexpr std::uint8_t ServerReply = 100;

// Values of the commands above.
inline constexpr std::uint8_t ParityNone = 1;
inline constexpr std::uint8_t ParityOdd = 2;
inline constexpr std::uint8_t ParityEven = 3;
inline constexpr std::uint8_t ParityMark = 4;
inline constexpr std::uint8_t ParitySpace = 5;
inline constexpr std::uint8_t StopOne = 1;
inline constexpr std::uint8_t StopTwo = 2;
inline constexpr std::uint8_t ControlNone = 1;
inline constexpr std::uint8_t ControlXonXoff = 2;
inline constexpr std::uint8_t ControlHardware = 3;
inline constexpr std::uint8_t PurgeReceive = 1; // the gateway's receive buffer
} // namespace telnet

// A reply of the gateway to a COM-PORT-OPTION command: the command as the
// gateway sent it (the client's command plus 100) and its value.
struct ComPortReply {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> value;
};

class TelnetCodec {
public:
    // What the client offers when the connection is made: it will speak the
    // COM-PORT-OPTION, and both directions carry binary data.
    std::vector<std::uint8_t> Offer();
    // The data bytes as they go on the wire: each 0xFF doubled.
    static void Escape(const std::uint8_t* bytes, std::size_t count,
                       std::vector<std::uint8_t>& out);
    // IAC SB COM-PORT-OPTION command value IAC SE, the value escaped.
    static std::vector<std::uint8_t> ComPortCommand(std::uint8_t command,
                                                    const std::vector<std::uint8_t>& value);

    // Takes what arrived from the gateway: the data bytes are appended to
    // `data`, the answers that the negotiation needs to `answer` (to be sent
    // back), and the gateway's COM-PORT-OPTION replies to replies().
    void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                std::vector<std::uint8_t>& answer);

    // Whether the gateway agreed (DO) to the COM-PORT-OPTION, or refused it.
    bool comPortAccepted() const { return local_[telnet::ComPortOption] == Enabled; }
    bool comPortRefused() const { return comPortRefused_; }

    std::vector<ComPortReply>& replies() { return replies_; }

private:
    enum class State : std::uint8_t { Data, Iac, Verb, Sub, SubIac };
    enum Option : std::uint8_t { Disabled, Requested, Enabled };

    // The byte after an IAC outside a subnegotiation.
    void AfterIac(std::uint8_t b, std::vector<std::uint8_t>& data);
    void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& answer);
    void EndSubnegotiation();

    // More than this in one subnegotiation is no reply we know; the rest of
    // it is skipped.
    static constexpr std::size_t MaxSubnegotiation = 64;
    // Replies kept until they are looked at; the oldest go first.
    static constexpr std::size_t MaxReplies = 64;

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    bool subOverflow_ = false;
    // Our side (WILL/WONT, asked for by DO/DONT) and the gateway's side
    // (asked for by WILL/WONT) of each option.
    std::array<Option, 256> local_{};
    std::array<Option, 256> remote_{};
    bool comPortRefused_ = false;
    std::vector<ComPortReply> replies_;
};

} // namespace dalmora::serial
