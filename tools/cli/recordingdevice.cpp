/*
 * Implements the hooks that ObservedDevice calls around each operation on the real channel. Every
 * written block is kept whole, received bytes are counted, and each event goes to the trace.
 * Opened sets opening_ only when the open succeeded, and Polling clears it. That lets Purging tell
 * the purge right after an open from a later discard of a full queue.
 */
#include "recordingdevice.h"

#include "trace.h"

#include "protocol/hextext.h"
#include "protocol/trafficwords.h"
#include "serial/portfailure.h"
#include "serial/portlock.h"

#include <cstring>

namespace dalmora::cli {

void RecordingDevice::Opened(const std::string& path, const serial::PortFailure& failure) {
    if (failure)
        trace_.line("open " + path + " failed: " + serial::FailureWords(failure));
    else
        trace_.line("open " + path);
    for (const serial::PortLockNote& note : serial::PortLockNotes())
        trace_.line("   " + note.english);
    // A failed open leaves opening_ false, so any later purge is reported as a discard.
    opening_ = !failure;
}

void RecordingDevice::Purging() {
    trace_.line(opening_ ? "   receive queue emptied: what came before the open is not read"
                         : "<- 4096 bytes or more waiting: all discarded");
}

void RecordingDevice::Received(const std::uint8_t* bytes, std::size_t count) {
    received_ += count;
    trace_.line("<- " + protocol::HexText({bytes, count}));
}

void RecordingDevice::Writing(const std::uint8_t* bytes, std::size_t count) {
    // Kept even with the trace off, since written() is what the step report reads to list the
    // frames a step sent.
    written_.emplace_back(bytes, bytes + count);
    if (trace_.enabled())
        trace_.line(protocol::SentFrameWords({bytes, count}));
}

void RecordingDevice::Written(std::size_t count, const serial::IoResult& result) {
    if (result.failed())
        trace_.line("   write failed: " + std::string(std::strerror(result.system)));
    else if (result.count < count)
        trace_.line("   only " + std::to_string(result.count) + " of " + std::to_string(count) +
                    " bytes went out");
}

void RecordingDevice::Closing() {
    trace_.line("close");
}

} // namespace dalmora::cli
