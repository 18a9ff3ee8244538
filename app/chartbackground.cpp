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
    QPainter painter(this);
    const QRect area = rect();

    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    gradient.setColorAt(0.0, StartColor);
    gradient.setColorAt(1.0, EndColor);
    painter.fillRect(area, gradient);

    // The sunken edge: shadow along the top and the left, light along the
    // bottom and the right.
    painter.setPen(QColor(160, 160, 160));
    painter.drawLine(area.topLeft(), area.topRight());
    painter.drawLine(area.topLeft(), area.bottomLeft());
    painter.setPen(Qt::white);
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.topRight(), area.bottomRight());

    // The outline of the unfilled plot area.
    const QRect outline = Outline(area.size());
    painter.setPen(Qt::black);
    painter.drawLine(outline.topLeft(), outline.topRight());
    painter.drawLine(outline.bottomLeft(), outline.bottomRight());
    painter.drawLine(outline.topLeft(), outline.bottomLeft());
    painter.drawLine(outline.topRight(), outline.bottomRight());
}

} // namespace dalmora::app
