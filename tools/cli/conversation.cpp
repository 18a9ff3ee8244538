#include "conversation.h"

#include "trace.h"

#include "protocol/frame.h"
#include "protocol/hextext.h"

namespace dalmora::cli {

void Conversation::show(const std::string& text, const std::string& caption) {
    settle();
    messages_.push_back({text, caption, static_cast<int>(replies_.size()) - 1});
    trace_.line("message \"" + text + "\" (" + caption + ")");
}

void Conversation::onReply(const std::array<std::uint8_t, 4>& reply, std::uint8_t downloadStep) {
    settle();
    ReplyRecord record;
    record.bytes = reply;
    record.type = reply[ReplyTypeOffset];
    record.stepBefore = downloadStep;
    record.stepAfter = downloadStep;
    record.ms = ElapsedMs();
    replies_.push_back(record);
    unsettled_ = true;
}

void Conversation::settle() {
    if (!unsettled_)
        return;
    unsettled_ = false;
    ReplyRecord& last = replies_.back();
    last.stepAfter = rx_.downloadStep;
    if (!trace_.enabled())
        return;
    std::string line = "reply " + HexText(last.bytes) + ": ";
    const std::string name(FrameTypeName(last.type));
    line += name.empty() ? "type " + std::to_string(last.type) + ", not one the tool knows"
                         : name + " (type " + std::to_string(last.type) + ")";
    if (last.counted())
        line += ", acknowledgement " + std::to_string(last.stepAfter) + " of " +
                std::to_string(DownloadComplete);
    trace_.line(line);
}

} // namespace dalmora::cli
