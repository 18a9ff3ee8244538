// What the window did not show: the confirmations that opened no box because
// the window's boxes were at their bound, each with the count so far. Kept
// whether or not the traffic log is open, the newest MaxLines of them; the
// traffic log shows those it missed when it is opened.
#pragma once

#include <QString>
#include <QTime>

#include <cstdint>
#include <deque>
#include <string>

namespace dalmora::app {

class UnshownLines {
public:
    static constexpr std::size_t MaxLines = 10000;

    struct Line {
        QTime time;
        QString text;
    };

    // A box that a reply asked for and that was not opened while `open`
    // boxes were open; `heldBack` such boxes so far.
    void heldBack(const std::string& text, const std::string& caption, int open,
                  std::uint64_t heldBack);
    // The line of such a box, as the traffic log shows it.
    static QString HeldBackLine(const std::string& text, const std::string& caption, int open,
                                std::uint64_t heldBack);

    // The number of lines ever kept; the next line kept gets this number.
    std::uint64_t end() const { return first_ + lines_.size(); }
    // The number of the oldest line still kept.
    std::uint64_t first() const { return first_; }
    // The line numbered `number` (first() <= number < end()).
    const Line& at(std::uint64_t number) const { return lines_[number - first_]; }
    std::size_t size() const { return lines_.size(); }

private:
    std::deque<Line> lines_;
    std::uint64_t first_ = 0;
};

} // namespace dalmora::app
