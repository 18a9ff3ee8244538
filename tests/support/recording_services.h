// Message-box, pause and store stand-ins that write what happens into one
// shared log, so a test sees the order of frames, pauses, boxes and stores.
#pragma once

#include "protocol/boxtexts.h"
#include "protocol/services.h"

#include <functional>
#include <string>
#include <vector>

namespace dalmora::test {

struct Shown {
    std::string text;
    std::string caption;
    bool operator==(const Shown&) const = default;
};

class RecordingMessages final : public protocol::MessageBoxService {
public:
    std::vector<Shown> shown;
    std::vector<std::string>* log = nullptr;
    // Runs while the box is "open", like the events of a modal loop.
    std::function<void()> whileOpen;

    void show(const std::string& text, const std::string& caption) override {
        shown.push_back({text, caption});
        if (log)
            log->push_back("box " + text);
        if (whileOpen) {
            auto run = whileOpen; // a nested box must not re-run this one
            whileOpen = nullptr;
            run();
        }
    }
};

class CountingPause final : public protocol::Pause {
public:
    int count = 0;
    std::vector<std::string>* log = nullptr;
    void wait() override {
        ++count;
        if (log)
            log->push_back("pause");
    }
};

class RecordingStore final : public protocol::CodeSetStore {
public:
    std::vector<std::string>* log = nullptr;
    int count = 0;
    void storeCodeSet(const protocol::BoxTexts&) override {
        ++count;
        if (log)
            log->push_back("store");
    }
};

} // namespace dalmora::test
