// The main window's background: a fixed 600 x 250 panel painted with a
// diagonal gradient from bright blue to white, a sunken one-pixel edge and
// the black outline of an empty plot area. It carries every control.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

namespace dalmora::app {

class ChartBackground final : public QWidget {
public:
    static constexpr int DesignWidth = 600;
    static constexpr int DesignHeight = 250;
    static inline const QColor StartColor{0, 128, 255};
    static inline const QColor EndColor{255, 255, 255};

    explicit ChartBackground(QWidget* parent = nullptr);

    // The outline: inset 3 % of the width left and right, 4 % of the height
    // top and bottom, one pixel wide (the rectangle's pixels are its border).
    static QRect Outline(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace dalmora::app
