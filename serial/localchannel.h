// A serial line on a local terminal device: held exclusively (a lock file in
// the lock folder, serial/portlock.h, a descriptor lock and the terminal's
// exclusive mode), read and written without blocking, a write bounded by
// about one second on a stalled line. The system's part is a platform file
// that the build chooses (localchannel_linux.cpp).
#pragma once

#include "serial/channel.h"

namespace dalmora::serial {

// The failure of opening or setting a local device, by the system's error.
PortFailure LocalOpenFailure(int error);

} // namespace dalmora::serial
