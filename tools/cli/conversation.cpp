/*
 * Keeps, for one command, what the receiver reports. Each reply and each returned frame is stored
 * with the elapsed milliseconds at which it came, and both are also written to the trace, as is
 * any message box text.
 */
#include "conversation.h"

#include "trace.h"

#include "protocol/trafficwords.h"

#include <optional>

namespace dalmora::cli {

void Conversation::show(const std::string& text, const std::string& caption) {
    trace_.line(protocol::MessageWords(text, caption));
}

void Conversation::onReply(const protocol::ReplyEvent& reply) {
    ReplyRecord record;
    record.bytes = reply.bytes;
    record.type = reply.type();
    record.stepBefore = reply.downloadStep;
    record.isCounted = reply.counted;
    record.ms = ElapsedMs();
    replies_.push_back(record);
    // The words are built only when tracing is on. Only a counted reply is traced with a number:
    // its step before plus one, so a reply counted after step 2 shows 3.
    if (trace_.enabled())
        trace_.line(protocol::ReplyWords(
            reply.bytes,
            reply.counted ? std::optional<std::uint8_t>(reply.downloadStep + 1) : std::nullopt));
}

void Conversation::onEcho(const protocol::EchoEvent& echo) {
    // The returned bytes are copied into the record's own vector.
    echoes_.push_back({{echo.came.begin(), echo.came.end()}, ElapsedMs()});
    trace_.line(protocol::EchoWords(echo.sent, echo.came));
}

} // namespace dalmora::cli
