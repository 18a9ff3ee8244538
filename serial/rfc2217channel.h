// A serial line behind a gateway that speaks Telnet with the
// COM-PORT-OPTION (RFC 2217, rfc2217://): the option agreed at the open,
// the line settings sent and each answer read back, the gateway's receive
// buffer purged with the port's own. The open's answers take AnswerBound at
// most (serial/netconnect.h); a poll never waits to send Telnet answers.
//
// All of it is the codec handed to the TCP channel (serial/tcpchannel.h),
// which the raw transport shares.
#pragma once

#include "serial/channel.h"
#include "serial/portname.h"

#include <string>

namespace dalmora::serial {

// The RFC 2217 transport: rfc2217:// names.
OpenedChannel OpenRfc2217Channel(const std::string& url, const NetworkPortName& name);

} // namespace dalmora::serial
