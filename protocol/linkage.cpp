#include "linkage.h"

#include "mappings.h"

#include <array>

namespace dalmora {

namespace {

CommandFrame SettingFrame(FrameType type, std::uint8_t value) {
    const std::array<std::uint8_t, 1> payload{value};
    return *CommandFrame::Build(type, payload); // one byte always fits
}

} // namespace

CommandFrame ShutdownDelayFrame(std::string_view text) {
    return SettingFrame(FrameShutdownDelay, DelayMinutes(text));
}
CommandFrame ScreenLinkFrame(std::string_view text) {
    return SettingFrame(FrameScreenLink, YesNoFlag(text));
}
CommandFrame ProjectorLinkFrame(std::string_view text) {
    return SettingFrame(FrameProjectorLink, YesNoFlag(text));
}

void SendShutdownDelay(SerialPortRecord& port, std::string_view text) {
    SendFrame(port, ShutdownDelayFrame(text));
}
void SendScreenLink(SerialPortRecord& port, std::string_view text) {
    SendFrame(port, ScreenLinkFrame(text));
}
void SendProjectorLink(SerialPortRecord& port, std::string_view text) {
    SendFrame(port, ProjectorLinkFrame(text));
}

void SendShutdownDelay(SerialPortRecord& port, ReceiverState& rx, std::string_view text) {
    SendWatched(port, rx, ShutdownDelayFrame(text));
}
void SendScreenLink(SerialPortRecord& port, ReceiverState& rx, std::string_view text) {
    SendWatched(port, rx, ScreenLinkFrame(text));
}
void SendProjectorLink(SerialPortRecord& port, ReceiverState& rx, std::string_view text) {
    SendWatched(port, rx, ProjectorLinkFrame(text));
}

} // namespace dalmora
