#include "app/chartbackground.h"

#include <QLinearGradient>
#include <QPainter>

namespace dalmora::app {

ChartBackground::ChartBackground(QWidget* parent) : QWidget(parent) {
    setFixedSize(DesignWidth, DesignHeight);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect ChartBackground::Outline(const QSize& size) {
    const int insetX = size.width() * 3 / 100;
    const int insetY = size.height() * 4 / 100;
    return QRect(QPoint(insetX, insetY),
                 QPoint(size.width() - 1 - insetX, size.height() - 1 - insetY));
}

void ChartBackground::paintEvent(QPaintEvent*) {
    // Painted on the device's own pixels (two to a pixel of the design at
    // 200 %): the gradient is computed per device pixel, and every line is a
    // filled band one design pixel wide, so that it covers whole device
    // pixels at any scale instead of a pen's half-covered ones.
    QPainter painter(this);
    const QRect area = rect();

    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    gradient.setColorAt(0.0, StartColor);
    gradient.setColorAt(1.0, EndColor);
    painter.fillRect(area, gradient);

    const auto row = [&](int left, int right, int y, const QColor& colour) {
        painter.fillRect(QRect(left, y, right - left + 1, 1), colour);
    };
    const auto column = [&](int x, int top, int bottom, const QColor& colour) {
        painter.fillRect(QRect(x, top, 1, bottom - top + 1), colour);
    };

    // The sunken edge: shadow along the top and the left, light along the
    // bottom and the right.
    const QColor shadow(160, 160, 160);
    row(area.left(), area.right(), area.top(), shadow);
    column(area.left(), area.top(), area.bottom(), shadow);
    row(area.left(), area.right(), area.bottom(), Qt::white);
    column(area.right(), area.top(), area.bottom(), Qt::white);

    // The outline of the unfilled plot area.
    const QRect outline = Outline(area.size());
    row(outline.left(), outline.right(), outline.top(), Qt::black);
    row(outline.left(), outline.right(), outline.bottom(), Qt::black);
    column(outline.left(), outline.top(), outline.bottom(), Qt::black);
    column(outline.right(), outline.top(), outline.bottom(), Qt::black);
}

} // namespace dalmora::app
