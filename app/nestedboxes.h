// Message boxes over message boxes, to a bound. The receive tick runs on in
// the modal loop of every box, and each confirmation it reads there opens its
// box over the ones already open: a line that keeps sending confirmations
// would nest one modal loop per reply until the stack runs out. At most
// MaxOpen of the window's boxes are open at once; a box asked for beyond that
// is not opened but counted, and show() returns at once.
#pragma once

#include "app/appservices.h"

#include <cstdint>
#include <string>

namespace dalmora::app {

class NestedBoxes final : public MessageBoxes {
public:
    static constexpr int MaxOpen = 8;

    // Opens its boxes through `boxes`.
    explicit NestedBoxes(MessageBoxes& boxes) : boxes_(boxes) {}

    using MessageBoxes::show;
    void showWithDetail(const std::string& text, const std::string& caption,
                        const std::string& detail) override;
    bool opensBox() const override { return open_ < MaxOpen; }

    // The boxes open now, over each other.
    int open() const { return open_; }
    // The boxes not opened because MaxOpen were open, since the start.
    std::uint64_t heldBack() const { return heldBack_; }

private:
    MessageBoxes& boxes_;
    int open_ = 0;
    std::uint64_t heldBack_ = 0;
};

} // namespace dalmora::app
