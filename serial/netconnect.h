// Reaching a gateway: the name lookup and the TCP connection, apart from
// what is spoken over it (serial/tcpchannel.h, serial/rfc2217channel.h).
//
// Of a name with several addresses each is tried in turn, the next while the
// one before still tries (RFC 8305), all within ConnectBound. Only the
// address named is connected to; nothing listens.
#pragma once

#include "serial/channel.h"
#include "serial/portname.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace dalmora::serial {

// Opening a gateway: the name lookup and the connection together take at most
// ConnectBound; an RFC 2217 gateway then has AnswerBound more to agree to the
// option and answer the line settings and the purge.
inline constexpr std::chrono::milliseconds ConnectBound{2000};
inline constexpr std::chrono::milliseconds AnswerBound{1000};

using NetClock = std::chrono::steady_clock;

struct Connection {
    int fd = -1; // connected, non-blocking, or -1
    PortFailure failure;
};

// A connection to the gateway `name`, the lookup and the connection bounded
// by ConnectBound from now.
Connection ConnectTo(const NetworkPortName& name);

// Sends all of `bytes` by `deadline`; false with errno set (EIO when the
// connection is gone, ETIMEDOUT when the time ran out). How many went out
// in `sent`.
bool SendAll(int fd, const std::uint8_t* bytes, std::size_t count, NetClock::time_point deadline,
             std::size_t* sent = nullptr);

// Milliseconds until `deadline` for poll(): 0 once it has passed.
int MillisecondsUntil(NetClock::time_point deadline);

} // namespace dalmora::serial
