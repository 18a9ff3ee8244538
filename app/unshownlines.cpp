/*
 * Formats each held-back box as a traffic-log line and keeps it with the current time, holding at
 * most MaxLines lines under numbers that never change.
 */
#include "app/unshownlines.h"

#include "protocol/trafficwords.h"

#include <QCoreApplication>

namespace dalmora::app {

QString UnshownLines::HeldBackLine(const std::string& text, const std::string& caption, int open,
                                   std::uint64_t heldBack) {
    // English: "Not opened (%1 boxes open, %2 not opened so far): %3"
    return QCoreApplication::translate("TrafficLog",
                                       "未打开（已有 %1 个提示框打开，累计 %2 个未打开）：%3")
        .arg(open)
        .arg(heldBack)
        .arg(QString::fromStdString(protocol::MessageWords(text, caption)));
}

void UnshownLines::heldBack(const std::string& text, const std::string& caption, int open,
                            std::uint64_t heldBack) {
    // At MaxLines the oldest line goes and first_ advances, so end() keeps counting and at(number)
    // still finds each kept line under its old number.
    if (lines_.size() == MaxLines) {
        lines_.pop_front();
        ++first_;
    }
    lines_.push_back({QTime::currentTime(), HeldBackLine(text, caption, open, heldBack)});
}

} // namespace dalmora::app
