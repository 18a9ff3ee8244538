#include "recordingdevice.h"

#include "trace.h"

#include "protocol/hextext.h"
#include "protocol/trafficwords.h"
#include "serial/portlock.h"

#include <cerrno>
#include <cstring>

namespace dalmora::cli {

int RecordingDevice::Open(const std::string& path) {
    errno = 0;
    const int fd = inner_.Open(path);
    const int error = errno;
    if (fd < 0)
        trace_.line("open " + path + " failed: " + std::strerror(error));
    else
        trace_.line("open " + path);
    for (const std::string& note : PortLockNotes())
        trace_.line("   " + note);
    opening_ = fd >= 0;
    errno = error;
    return fd;
}

void RecordingDevice::PurgeInput(int fd) {
    trace_.line(opening_ ? "   receive queue emptied: what came before the open is not read"
                         : "<- 4096 bytes or more waiting: all discarded");
    inner_.PurgeInput(fd);
}

long RecordingDevice::Read(int fd, std::uint8_t* buffer, std::size_t count) {
    const long n = inner_.Read(fd, buffer, count);
    if (n > 0) {
        received_ += static_cast<std::size_t>(n);
        trace_.line("<- " + HexText({buffer, static_cast<std::size_t>(n)}));
    }
    return n;
}

long RecordingDevice::Write(int fd, const std::uint8_t* bytes, std::size_t count) {
    written_.emplace_back(bytes, bytes + count);
    if (trace_.enabled())
        trace_.line(SentFrameWords({bytes, count}));
    errno = 0;
    const long n = inner_.Write(fd, bytes, count);
    const int error = errno;
    if (n < 0)
        trace_.line("   write failed: " + std::string(std::strerror(error)));
    else if (static_cast<std::size_t>(n) < count)
        trace_.line("   only " + std::to_string(n) + " of " + std::to_string(count) +
                    " bytes went out");
    errno = error;
    return n;
}

void RecordingDevice::Close(int fd) {
    trace_.line("close");
    inner_.Close(fd);
}

} // namespace dalmora::cli
