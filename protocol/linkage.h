// The three linkage settings, each sent as one five-byte frame. No port
// check, no message: the receiver shows the controller's confirmation.
#pragma once

#include "protocol/frame.h"
#include "serial/serialport.h"

#include <string_view>

namespace dalmora {

CommandFrame ShutdownDelayFrame(std::string_view text);
CommandFrame ScreenLinkFrame(std::string_view text);
CommandFrame ProjectorLinkFrame(std::string_view text);

void SendShutdownDelay(SerialPortRecord& port, std::string_view text);
void SendScreenLink(SerialPortRecord& port, std::string_view text);
void SendProjectorLink(SerialPortRecord& port, std::string_view text);

} // namespace dalmora
