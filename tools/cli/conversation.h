// What the receiver took from the line during one command, as it told it:
// the replies, the frames that came back, the confirmations and the verdict
// on a line that echoes.
#pragma once

#include "protocol/frame.h"
#include "protocol/receiver.h"
#include "protocol/services.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dalmora::cli {

class Trace;

// One complete reply as the receiver took it.
struct ReplyRecord {
    std::array<std::uint8_t, 4> bytes{};
    std::uint8_t type = 0;
    std::uint8_t stepBefore = 0; // acknowledgements counted before it
    bool isCounted = false;      // the next acknowledgement of the download
    long long ms = 0;
    bool counted() const { return isCounted; }
};

// A frame that came back: the bytes as they came.
struct EchoRecord {
    std::vector<std::uint8_t> bytes;
    long long ms = 0;
};

// The message box and the reply observer of one command: traces the boxes
// instead of showing them, and keeps what the receiver told.
class Conversation final : public protocol::MessageBoxService, public protocol::ReplyObserver {
public:
    explicit Conversation(const Trace& trace) : trace_(trace) {}

    void show(const std::string& text, const std::string& caption) override;
    void onReply(const protocol::ReplyEvent& reply) override;
    void onDownloadConfirmed() override { ++downloadsConfirmed_; }
    void onSettingConfirmed(protocol::FrameType type) override { confirmed_.push_back(type); }
    void onEcho(const protocol::EchoEvent& echo) override;
    void onLineEchoes() override { ++lineEchoes_; }

    const std::vector<ReplyRecord>& replies() const { return replies_; }
    const std::vector<EchoRecord>& echoes() const { return echoes_; }
    // The linkage settings confirmed, in the order their confirmations came.
    const std::vector<protocol::FrameType>& settingsConfirmed() const { return confirmed_; }
    std::size_t downloadsConfirmed() const { return downloadsConfirmed_; }
    // How often the receiver said that the line returns what is sent.
    std::size_t lineEchoes() const { return lineEchoes_; }

private:
    const Trace& trace_;
    std::vector<ReplyRecord> replies_;
    std::vector<EchoRecord> echoes_;
    std::vector<protocol::FrameType> confirmed_;
    std::size_t downloadsConfirmed_ = 0;
    std::size_t lineEchoes_ = 0;
};

} // namespace dalmora::cli
