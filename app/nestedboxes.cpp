#include "app/nestedboxes.h"

#include "protocol/download.h"

#include <QCoreApplication>

namespace dalmora::app {

void NestedBoxes::showWithDetail(const std::string& text, const std::string& caption,
                                 const std::string& detail) {
    if (!opensBox()) {
        holding_ = true;
        ++heldBack_;
        ++heldSinceHold_;
        return;
    }
    openBox(text, caption, detail);
}

void NestedBoxes::showAlways(const std::string& text, const std::string& caption) {
    openBox(text, caption, {});
}

void NestedBoxes::personActed() {
    holding_ = false;
    heldSinceHold_ = 0;
    reported_ = false;
}

void NestedBoxes::showReport() {
    reported_ = true;
    // English: "The line keeps sending confirmations: %1 of them opened no box.
    // Close the port to stop them; the traffic log (Ctrl+L) lists them."
    const QString text = QCoreApplication::translate(
                             "NestedBoxes", "线路不停地发来确认：已有 %1 个确认没有弹出提示框。"
                                            "关闭串口可让它停下；通信记录（Ctrl+L）中列有它们。")
                             .arg(heldSinceHold_);
    openBox(text.toStdString(), protocol::ComErrorCaption, {});
}

void NestedBoxes::openBox(const std::string& text, const std::string& caption,
                          const std::string& detail) {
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
