#include "app/nestedboxes.h"

namespace dalmora::app {

void NestedBoxes::showWithDetail(const std::string& text, const std::string& caption,
                                 const std::string& detail) {
    if (!opensBox()) {
        ++heldBack_;
        return;
    }
    // Closed also when the box ends by an error.
    struct Opened {
        int& open;
        explicit Opened(int& count) : open(count) { ++open; }
        ~Opened() { --open; }
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;
    } opened(open_);
    boxes_.showWithDetail(text, caption, detail);
}

} // namespace dalmora::app
