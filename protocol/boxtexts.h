// The seven texts of the main window that the handlers read and set: the port,
// the baud rate, the parity and the four command codes. The window implements
// BoxTexts over its widgets; PlainBoxTexts holds the texts in memory for tools
// and tests. All texts are UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace dalmora {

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

} // namespace dalmora
