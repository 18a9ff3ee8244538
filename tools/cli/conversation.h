// The replies and messages of one command, as the receiver took and showed
// them.
#pragma once

#include "protocol/receiver.h"
#include "protocol/services.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dalmora::cli {

class Trace;

// One complete reply as the receiver took it, with the download step before
// and after the receiver acted on it.
struct ReplyRecord {
    std::array<std::uint8_t, 4> bytes{};
    std::uint8_t type = 0;
    std::uint8_t stepBefore = 0;
    std::uint8_t stepAfter = 0;
    long long ms = 0;
    bool counted() const { return stepAfter > stepBefore; }
};

// A frame that came back as it was sent.
struct EchoRecord {
    std::vector<std::uint8_t> bytes;
    long long ms = 0;
};

// A message the receiver (or the download) showed, and the reply that was
// the last to come before it.
struct ShownMessage {
    std::string text;
    std::string caption;
    int replyIndex = -1; // into Conversation::replies(), -1 when none had come
    // or for the box of a line that only echoes, which no reply made
};

// The message box and the reply observer of one command: records instead of
// showing, and traces both.
class Conversation final : public protocol::MessageBoxService, public protocol::ReplyObserver {
public:
    Conversation(const protocol::ReceiverState& rx, const Trace& trace) : rx_(rx), trace_(trace) {}

    void show(const std::string& text, const std::string& caption) override;
    void onReply(const std::array<std::uint8_t, 4>& reply, std::uint8_t downloadStep) override;
    void onEcho(std::span<const std::uint8_t> frame) override;
    // Called after every tick: the receiver has acted on the last reply.
    void settle();

    const std::vector<ReplyRecord>& replies() const { return replies_; }
    const std::vector<ShownMessage>& messages() const { return messages_; }
    const std::vector<EchoRecord>& echoes() const { return echoes_; }

private:
    const protocol::ReceiverState& rx_;
    const Trace& trace_;
    std::vector<ReplyRecord> replies_;
    std::vector<ShownMessage> messages_;
    std::vector<EchoRecord> echoes_;
    bool unsettled_ = false;
};

} // namespace dalmora::cli
