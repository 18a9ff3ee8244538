/*
 * Turns the traffic on the line into one-line descriptions of sent blocks, replies, shown boxes,
 * dropped bytes and echoes. Each builds its text from HexText of the bytes and the type name at
 * ReplyTypeOffset. An empty FrameTypeName picks a fallback wording. No state is kept.
 */
#include "trafficwords.h"

#include "frame.h"
#include "hextext.h"
#include "receiver.h"

#include <algorithm>

namespace dalmora::protocol {

std::string SentFrameWords(std::span<const std::uint8_t> bytes) {
    std::string note;
    // Only a block long enough to hold the type byte gets a note; a shorter one is shown as bare
    // hex.
    if (bytes.size() > ReplyTypeOffset) {
        const std::uint8_t type = bytes[ReplyTypeOffset];
        const std::string name(FrameTypeName(type));
        note = "  (" + (name.empty() ? std::string("frame") : name) + ", type " +
               std::to_string(type) + ")";
    }
    return "-> " + HexText(bytes) + note;
}

std::string ReplyWords(const std::array<std::uint8_t, 4>& reply,
                       std::optional<std::uint8_t> counted) {
    const std::uint8_t type = reply[ReplyTypeOffset];
    std::string line = "reply " + HexText(reply) + ": ";
    const std::string name(FrameTypeName(type));
    line += name.empty() ? "type " + std::to_string(type) + ", not one the tool knows"
                         : name + " (type " + std::to_string(type) + ")";
    // An absent `counted` means the reply was not counted toward a download.
    if (counted)
        line += ", acknowledgement " + std::to_string(*counted) + " of " +
                std::to_string(DownloadComplete);
    return line;
}

std::string MessageWords(std::string_view text, std::string_view caption) {
    return "message \"" + std::string(text) + "\" (" + std::string(caption) + ")";
}

std::string DroppedBytesWords(std::span<const std::uint8_t> bytes) {
    // One tick every 10 ms.
    const unsigned ms = IdleTicksReload * 10;
    const std::string wait =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "dropped " + HexText(bytes) + ": no whole reply within " + wait;
}

std::string EchoWords(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> came) {
    const std::string name =
        sent.size() > ReplyTypeOffset ? std::string(FrameTypeName(sent[ReplyTypeOffset])) : "";
    const std::string frame = "echo " + HexText(came) + ": the " + (name.empty() ? "" : name + " ");
    // The four-iterator std::equal also compares lengths, so a `came` of another length counts as
    // changed.
    if (std::equal(sent.begin(), sent.end(), came.begin(), came.end()))
        return frame + "frame came back as it was sent, not a reply";
    return frame + "frame " + HexText(sent) + " came back with a byte changed, not a reply";
}

} // namespace dalmora::protocol
