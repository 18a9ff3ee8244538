#include "conversation.h"

#include "trace.h"

#include "protocol/trafficwords.h"

namespace dalmora::cli {

void Conversation::show(const std::string& text, const std::string& caption) {
    settle();
    const bool lineEchoes = text == protocol::LineEchoesText;
    messages_.push_back({text, caption, lineEchoes ? -1 : static_cast<int>(replies_.size()) - 1});
    trace_.line(protocol::MessageWords(text, caption));
}

void Conversation::onReply(const std::array<std::uint8_t, 4>& reply, std::uint8_t downloadStep) {
    settle();
    ReplyRecord record;
    record.bytes = reply;
    record.type = reply[protocol::ReplyTypeOffset];
    record.stepBefore = downloadStep;
    record.stepAfter = downloadStep;
    record.ms = ElapsedMs();
    replies_.push_back(record);
    unsettled_ = true;
}

void Conversation::onEcho(std::span<const std::uint8_t> frame) {
    settle();
    echoes_.push_back({{frame.begin(), frame.end()}, ElapsedMs()});
    trace_.line(protocol::EchoWords(frame));
}

void Conversation::settle() {
    if (!unsettled_)
        return;
    unsettled_ = false;
    ReplyRecord& last = replies_.back();
    last.stepAfter = rx_.downloadStep;
    if (!trace_.enabled())
        return;
    trace_.line(protocol::ReplyWords(last.bytes, last.counted() ? std::optional(last.stepAfter)
                                                                : std::nullopt));
}

} // namespace dalmora::cli
