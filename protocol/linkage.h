// The three linkage settings, each sent as one five-byte frame. No port
// check, no message: the receiver shows the controller's confirmation.
// The senders given the receiver's state have it watch for the frame's echo
// (protocol/receiver.h); the window and the command line use those.
#pragma once

#include "protocol/frame.h"
#include "protocol/receiver.h"
#include "serial/serialport.h"

#include <string_view>

namespace dalmora {

CommandFrame ShutdownDelayFrame(std::string_view text);
CommandFrame ScreenLinkFrame(std::string_view text);
CommandFrame ProjectorLinkFrame(std::string_view text);

void SendShutdownDelay(SerialPortRecord& port, std::string_view text);
void SendScreenLink(SerialPortRecord& port, std::string_view text);
void SendProjectorLink(SerialPortRecord& port, std::string_view text);

void SendShutdownDelay(SerialPortRecord& port, ReceiverState& rx, std::string_view text);
void SendScreenLink(SerialPortRecord& port, ReceiverState& rx, std::string_view text);
void SendProjectorLink(SerialPortRecord& port, ReceiverState& rx, std::string_view text);

} // namespace dalmora
