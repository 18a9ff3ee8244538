/*
 * Keeps the simulated controller's settings and turns each received frame into a change of them,
 * plus a readable line. ControllerState::apply stores a code frame's payload at any length. It
 * requires two bytes for serial parameters and one byte for each other setting, and leaves the
 * state unchanged on a wrong size or an unknown type. Each case returns a line naming the frame
 * through FrameName. describe prints every field, with a dash for one not yet set, using the same
 * formatters.
 */
#include "controller.h"

#include <array>

namespace dalmora::sim {

namespace {

std::string Number(unsigned value) {
    return std::to_string(value);
}

// Indexes 0, 1 and 2 have names, and any other index reads unknown; the raw number stays in
// brackets, e.g. 4 gives "unknown(4)".
std::string ParityText(std::uint8_t index) {
    static constexpr std::array<const char*, 3> names{"odd", "even", "none"};
    const char* name = index < names.size() ? names[index] : "unknown";
    return std::string(name) + "(" + Number(index) + ")";
}

// The index selects one of seven rates: 2 gives "19200(2)", and 7 or more gives "unknown(7)".
std::string BaudText(std::uint8_t index) {
    static constexpr std::array<const char*, 7> rates{"4800",  "9600",  "19200", "38400",
                                                      "57600", "76800", "115200"};
    const char* rate = index < rates.size() ? rates[index] : "unknown";
    return std::string(rate) + "(" + Number(index) + ")";
}

std::string DelayText(std::uint8_t minutes) {
    std::string text = Number(minutes) + " min";
    // The value is stored and shown anyway, and the note only marks it: 0 gives "0 min (outside
    // 1..9)".
    if (minutes < 1 || minutes > 9)
        text += " (outside 1..9)";
    return text;
}

std::string FlagText(std::uint8_t flag) {
    // Only 1 and 0 have names; any other byte reads unknown, e.g. "unknown(2)".
    const char* name = flag == 1 ? "on" : flag == 0 ? "off" : "unknown";
    return std::string(name) + "(" + Number(flag) + ")";
}

std::string CodeText(std::span<const std::uint8_t> code) {
    // An empty payload still replaces the code, and it is shown as "(empty)".
    return code.empty() ? std::string("(empty)") : protocol::HexText(code);
}

// With a shutdown delay of three bytes this reads "shutdown delay: 1 payload byte(s) expected, 3
// received; nothing changed".
std::string WrongSize(std::uint8_t type, std::size_t expected, std::size_t got) {
    return FrameName(type) + ": " + Number(static_cast<unsigned>(expected)) +
           " payload byte(s) expected, " + Number(static_cast<unsigned>(got)) +
           " received; nothing changed";
}

// An unset optional prints as "-", and a set one goes through the given formatter.
template <typename T, typename F> std::string Field(const std::optional<T>& value, F text) {
    return value ? text(*value) : std::string("-");
}

} // namespace

std::string FrameName(std::uint8_t type) {
    // A byte outside the known kinds falls to default and prints as "type" and its number.
    switch (static_cast<FrameKind>(type)) {
    case FrameKind::CloseCodeFrame:
        return "Close code";
    case FrameKind::OpenCodeFrame:
        return "Open code";
    case FrameKind::RgbCodeFrame:
        return "Computer code";
    case FrameKind::VideoCodeFrame:
        return "Video code";
    case FrameKind::SerialParamsFrame:
        return "serial parameters";
    case FrameKind::ShutdownDelayFrame:
        return "shutdown delay";
    case FrameKind::ScreenLinkFrame:
        return "screen linkage";
    case FrameKind::ProjectorLinkFrame:
        return "projector linkage";
    default:
        return "type " + Number(type);
    }
}

std::string ControllerState::apply(std::uint8_t type, std::span<const std::uint8_t> payload) {
    const auto kind = static_cast<FrameKind>(type);
    // Points at the field that a code frame replaces, and stays null for every other type.
    std::optional<Bytes>* code = nullptr;
    switch (kind) {
    case FrameKind::CloseCodeFrame:
        code = &closeCode;
        break;
    case FrameKind::OpenCodeFrame:
        code = &openCode;
        break;
    case FrameKind::RgbCodeFrame:
        code = &rgbCode;
        break;
    case FrameKind::VideoCodeFrame:
        code = &videoCode;
        break;
    default:
        break;
    }
    if (code) {
        *code = Bytes(payload.begin(), payload.end());
        return FrameName(type) + ": " + CodeText(payload);
    }
    if (kind == FrameKind::SerialParamsFrame) {
        if (payload.size() != 2)
            return WrongSize(type, 2, payload.size());
        parity = payload[0];
        baud = payload[1];
        return "serial parameters: parity " + ParityText(payload[0]) + ", baud " +
               BaudText(payload[1]);
    }
    // Picks which one-byte setting the frame sets; null means the controller keeps no such
    // setting.
    std::optional<std::uint8_t>* setting = kind == FrameKind::ShutdownDelayFrame   ? &shutdownDelay
                                           : kind == FrameKind::ScreenLinkFrame    ? &screenLink
                                           : kind == FrameKind::ProjectorLinkFrame ? &projectorLink
                                                                                   : nullptr;
    if (!setting)
        return FrameName(type) + ": not a controller frame; nothing changed";
    if (payload.size() != 1)
        return WrongSize(type, 1, payload.size());
    *setting = payload[0];
    // The shutdown delay is shown as minutes, and the two linkages as on/off flags.
    return FrameName(type) + " " +
           (kind == FrameKind::ShutdownDelayFrame ? DelayText(payload[0]) : FlagText(payload[0]));
}

std::string ControllerState::describe() const {
    // Codes print in square brackets and the delay as "5min", so the line reads as space-separated
    // key=value pairs.
    const auto code = [](const Bytes& b) { return "[" + protocol::HexText(b) + "]"; };
    const auto delay = [](std::uint8_t m) { return Number(m) + "min"; };
    return "open=" + Field(openCode, code) + " close=" + Field(closeCode, code) +
           " video=" + Field(videoCode, code) + " computer=" + Field(rgbCode, code) +
           " parity=" + Field(parity, ParityText) + " baud=" + Field(baud, BaudText) +
           " delay=" + Field(shutdownDelay, delay) + " screen=" + Field(screenLink, FlagText) +
           " projector=" + Field(projectorLink, FlagText);
}

} // namespace dalmora::sim
