#include "controller.h"

#include <array>

namespace dalmora::sim {

namespace {

std::string Number(unsigned value) {
    return std::to_string(value);
}

std::string ParityText(std::uint8_t index) {
    static constexpr std::array<const char*, 3> names{"odd", "even", "none"};
    const char* name = index < names.size() ? names[index] : "unknown";
    return std::string(name) + "(" + Number(index) + ")";
}

std::string BaudText(std::uint8_t index) {
    static constexpr std::array<const char*, 7> rates{"4800",  "9600",  "19200", "38400",
                                                      "57600", "76800", "115200"};
    const char* rate = index < rates.size() ? rates[index] : "unknown";
    return std::string(rate) + "(" + Number(index) + ")";
}

std::string DelayText(std::uint8_t minutes) {
    std::string text = Number(minutes) + " min";
    if (minutes < 1 || minutes > 9)
        text += " (outside 1..9)";
    return text;
}

std::string FlagText(std::uint8_t flag) {
    const char* name = flag == 1 ? "on" : flag == 0 ? "off" : "unknown";
    return std::string(name) + "(" + Number(flag) + ")";
}

std::string CodeText(std::span<const std::uint8_t> code) {
    return code.empty() ? std::string("(empty)") : HexText(code);
}

std::string WrongSize(std::uint8_t type, std::size_t expected, std::size_t got) {
    return FrameName(type) + ": " + Number(static_cast<unsigned>(expected)) +
           " payload byte(s) expected, " + Number(static_cast<unsigned>(got)) +
           " received; nothing changed";
}

template <typename T, typename F> std::string Field(const std::optional<T>& value, F text) {
    return value ? text(*value) : std::string("-");
}

} // namespace

std::string FrameName(std::uint8_t type) {
    switch (type) {
    case CloseCodeFrame:
        return "Close code";
    case OpenCodeFrame:
        return "Open code";
    case RgbCodeFrame:
        return "Computer code";
    case VideoCodeFrame:
        return "Video code";
    case SerialParamsFrame:
        return "serial parameters";
    case ShutdownDelayFrame:
        return "shutdown delay";
    case ScreenLinkFrame:
        return "screen linkage";
    case ProjectorLinkFrame:
        return "projector linkage";
    default:
        return "type " + Number(type);
    }
}

std::string ControllerState::apply(std::uint8_t type, std::span<const std::uint8_t> payload) {
    std::optional<Bytes>* code = nullptr;
    switch (type) {
    case CloseCodeFrame:
        code = &closeCode;
        break;
    case OpenCodeFrame:
        code = &openCode;
        break;
    case RgbCodeFrame:
        code = &rgbCode;
        break;
    case VideoCodeFrame:
        code = &videoCode;
        break;
    default:
        break;
    }
    if (code) {
        *code = Bytes(payload.begin(), payload.end());
        return FrameName(type) + ": " + CodeText(payload);
    }
    if (type == SerialParamsFrame) {
        if (payload.size() != 2)
            return WrongSize(type, 2, payload.size());
        parity = payload[0];
        baud = payload[1];
        return "serial parameters: parity " + ParityText(payload[0]) + ", baud " +
               BaudText(payload[1]);
    }
    std::optional<std::uint8_t>* setting = type == ShutdownDelayFrame   ? &shutdownDelay
                                           : type == ScreenLinkFrame    ? &screenLink
                                           : type == ProjectorLinkFrame ? &projectorLink
                                                                        : nullptr;
    if (!setting)
        return FrameName(type) + ": not a controller frame; nothing changed";
    if (payload.size() != 1)
        return WrongSize(type, 1, payload.size());
    *setting = payload[0];
    return FrameName(type) + " " +
           (type == ShutdownDelayFrame ? DelayText(payload[0]) : FlagText(payload[0]));
}

std::string ControllerState::describe() const {
    const auto code = [](const Bytes& b) { return "[" + HexText(b) + "]"; };
    const auto delay = [](std::uint8_t m) { return Number(m) + "min"; };
    return "open=" + Field(openCode, code) + " close=" + Field(closeCode, code) +
           " video=" + Field(videoCode, code) + " computer=" + Field(rgbCode, code) +
           " parity=" + Field(parity, ParityText) + " baud=" + Field(baud, BaudText) +
           " delay=" + Field(shutdownDelay, delay) + " screen=" + Field(screenLink, FlagText) +
           " projector=" + Field(projectorLink, FlagText);
}

} // namespace dalmora::sim
