// The seven texts of the main window that the handlers read and set: the port,
// the baud rate, the parity and the four command codes. The window implements
// BoxTexts over its widgets; PlainBoxTexts holds the texts in memory for tools
// and tests. All texts are UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace dalmora::protocol {

enum class Box : std::size_t { Port, Baud, Parity, Open, Close, Video, Rgb };
inline constexpr std::size_t BoxCount = 7;

class BoxTexts {
public:
    virtual ~BoxTexts() = default;
    virtual std::string text(Box box) const = 0;
    virtual void setText(Box box, const std::string& text) = 0;
};

class PlainBoxTexts final : public BoxTexts {
public:
    std::string text(Box box) const override { return texts_[static_cast<std::size_t>(box)]; }
    void setText(Box box, const std::string& text) override {
        texts_[static_cast<std::size_t>(box)] = text;
    }

private:
    std::array<std::string, BoxCount> texts_;
};

// The one mapping between the boxes and a stored code set: any struct with
// the six texts `open`, `close`, `video`, `rgb`, `baud` and `parity` (the
// settings keep theirs so, knowing nothing of boxes).
template <class CodeSet> CodeSet CodesOf(const BoxTexts& boxes) {
    CodeSet set{};
    set.open = boxes.text(Box::Open);
    set.close = boxes.text(Box::Close);
    set.video = boxes.text(Box::Video);
    set.rgb = boxes.text(Box::Rgb);
    set.baud = boxes.text(Box::Baud);
    set.parity = boxes.text(Box::Parity);
    return set;
}

// Shows a stored code set: baud and parity first, then the four codes.
template <class CodeSet> void ShowCodes(BoxTexts& boxes, const CodeSet& set) {
    boxes.setText(Box::Baud, set.baud);
    boxes.setText(Box::Parity, set.parity);
    boxes.setText(Box::Open, set.open);
    boxes.setText(Box::Close, set.close);
    boxes.setText(Box::Video, set.video);
    boxes.setText(Box::Rgb, set.rgb);
}

} // namespace dalmora::protocol
