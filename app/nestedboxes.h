// Message boxes over message boxes, to a bound. The receive tick runs on in
// the modal loop of every box, and each confirmation it reads there opens its
// box over the ones already open: a line that keeps sending confirmations
// would nest one modal loop per reply until the stack runs out. At most
// MaxOpen of the window's boxes are open at once; a box asked for beyond that
// is not opened but counted, and show() returns at once.
//
// A line that fills the bound keeps on filling it: each box the person
// closes would be replaced at once by the next confirmation, and the main
// window would never be reached. So once a box has been held back, no box
// opens again until the person acts on the window (a click on one of its
// buttons, which is also how the port is closed); when the last of the open
// boxes has been closed, one box says how many confirmations opened none.
// An ordinary line never fills the bound and keeps its box per confirmation.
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
    // A box within the bound: held back (counted, not opened) when MaxOpen
    // boxes are open or while boxes are held back.
    void showWithDetail(const std::string& text, const std::string& caption,
                        const std::string& detail) override;
    bool opensBox() const override { return open_ < MaxOpen && !holding_; }
    // A box that must be seen whatever the count (the port went away): it
    // opens over the others. There is at most one such box per opening of
    // the port, so they cannot nest without end.
    void showAlways(const std::string& text, const std::string& caption);

    // The person acted on the window: boxes open again as they are asked for.
    void personActed();
    // While true, boxes are held back until the person acts.
    bool holding() const { return holding_; }
    // Once every box is closed again after boxes were held back: the one box
    // that says so is due (it is shown once until the person acts).
    bool reportDue() const { return holding_ && open_ == 0 && heldSinceHold_ > 0 && !reported_; }
    // Shows that box: the line keeps sending confirmations, how many opened
    // no box, and what to do.
    void showReport();

    // The boxes open now, over each other.
    int open() const { return open_; }
    // The boxes not opened because MaxOpen were open, since the start.
    std::uint64_t heldBack() const { return heldBack_; }
    // The boxes held back since the bound was last reached.
    std::uint64_t heldSinceHold() const { return heldSinceHold_; }

private:
    void openBox(const std::string& text, const std::string& caption, const std::string& detail);

    MessageBoxes& boxes_;
    int open_ = 0;
    std::uint64_t heldBack_ = 0;
    bool holding_ = false;
    std::uint64_t heldSinceHold_ = 0;
    bool reported_ = false;
};

} // namespace dalmora::app
