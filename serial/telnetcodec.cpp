// The Telnet decoder and encoder of the RFC 2217 gateway connection.
#include "serial/telnetcodec.h"

namespace dalmora::serial {

namespace {

// The options we take on our side (WILL), and those we let the gateway take
// on its side (DO). Everything else is refused.
bool LocalAcceptable(std::uint8_t option) {
    return option == telnet::ComPortOption || option == telnet::Binary;
}
bool RemoteAcceptable(std::uint8_t option) {
    return option == telnet::ComPortOption || option == telnet::Binary ||
           option == telnet::SuppressGoAhead;
}

void Put(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
    out.insert(out.end(), {telnet::Iac, verb, option});
}

} // namespace

std::vector<std::uint8_t> TelnetCodec::Offer() {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t option : {telnet::ComPortOption, telnet::Binary}) {
        if (local_[option] == Disabled) {
            local_[option] = Requested;
            Put(out, telnet::Will, option);
        }
    }
    if (remote_[telnet::Binary] == Disabled) {
        remote_[telnet::Binary] = Requested;
        Put(out, telnet::Do, telnet::Binary);
    }
    return out;
}

void TelnetCodec::Escape(const std::uint8_t* bytes, std::size_t count,
                         std::vector<std::uint8_t>& out) {
    out.reserve(out.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == telnet::Iac)
            out.push_back(telnet::Iac);
    }
}

std::vector<std::uint8_t> TelnetCodec::ComPortCommand(std::uint8_t command,
                                                      const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> out{telnet::Iac, telnet::Sb, telnet::ComPortOption, command};
    Escape(value.data(), value.size(), out);
    out.insert(out.end(), {telnet::Iac, telnet::Se});
    return out;
}

void TelnetCodec::Decode(const std::uint8_t* bytes, std::size_t count,
                         std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& answer) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        switch (state_) {
        case State::Data:
            if (b == telnet::Iac)
                state_ = State::Iac;
            else
                data.push_back(b);
            break;
        case State::Iac:
            AfterIac(b, data);
            break;
        case State::Verb:
            Negotiate(verb_, b, answer);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == telnet::Iac) {
                state_ = State::SubIac;
            } else if (sub_.size() < MaxSubnegotiation) {
                sub_.push_back(b);
            } else {
                subOverflow_ = true;
            }
            break;
        case State::SubIac:
            if (b == telnet::Iac) {
                if (sub_.size() < MaxSubnegotiation)
                    sub_.push_back(b);
                else
                    subOverflow_ = true;
                state_ = State::Sub;
            } else if (b == telnet::Se) {
                EndSubnegotiation();
                state_ = State::Data;
            } else {
                // An unescaped IAC inside a subnegotiation ends it without SE:
                // the subnegotiation is dropped and the byte read as a command.
                AfterIac(b, data);
            }
            break;
        }
    }
}

void TelnetCodec::AfterIac(std::uint8_t b, std::vector<std::uint8_t>& data) {
    if (b == telnet::Iac) {
        data.push_back(b);
        state_ = State::Data;
    } else if (b >= telnet::Will) {
        verb_ = b;
        state_ = State::Verb;
    } else if (b == telnet::Sb) {
        sub_.clear();
        subOverflow_ = false;
        state_ = State::Sub;
    } else {
        // NOP, data mark, go ahead, a stray SE or a command we do not know:
        // taken out of the data, nothing to do.
        state_ = State::Data;
    }
}

void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option,
                            std::vector<std::uint8_t>& answer) {
    // Each side of an option answers only a change of state, so that two
    // peers never answer each other's answers for ever.
    switch (verb) {
    case telnet::Do:
        if (LocalAcceptable(option)) {
            if (local_[option] == Disabled)
                Put(answer, telnet::Will, option);
            local_[option] = Enabled;
        } else {
            Put(answer, telnet::Wont, option);
        }
        break;
    case telnet::Dont:
        if (local_[option] == Enabled)
            Put(answer, telnet::Wont, option);
        if (option == telnet::ComPortOption && local_[option] != Disabled)
            comPortRefused_ = true;
        local_[option] = Disabled;
        break;
    case telnet::Will:
        if (RemoteAcceptable(option)) {
            if (remote_[option] == Disabled)
                Put(answer, telnet::Do, option);
            remote_[option] = Enabled;
        } else {
            Put(answer, telnet::Dont, option);
        }
        break;
    case telnet::Wont:
        if (remote_[option] == Enabled)
            Put(answer, telnet::Dont, option);
        remote_[option] = Disabled;
        break;
    default:
        break;
    }
}

void TelnetCodec::EndSubnegotiation() {
    if (subOverflow_ || sub_.size() < 2 || sub_[0] != telnet::ComPortOption)
        return;
    if (sub_[1] < telnet::ServerReply)
        return; // a command addressed to a gateway: not ours to follow
    if (replies_.size() >= MaxReplies)
        replies_.erase(replies_.begin());
    replies_.push_back(ComPortReply{sub_[1], {sub_.begin() + 2, sub_.end()}});
}

} // namespace dalmora::serial
