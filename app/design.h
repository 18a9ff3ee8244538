// What both windows share of their design: the font, the colours and the way
// each kind of control is put on its parent at its designed place.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace dalmora::app {

// "MS Sans Serif", 11 pixels high (8 points at 96 pixels per inch); the
// Chinese texts come from WenQuanYi Micro Hei where that face has no glyphs.
QFont DesignFont();

// The main window's own colour, seen only where the background does not reach.
inline const QColor MoneyGreen{192, 220, 192};
// The face colour of the linkage dialog and its panel.
inline const QColor ButtonFace{240, 240, 240};

// The application icon at 16, 32, 48, 64 and 72 pixels.
QIcon ApplicationIcon();

// A label at its designed top-left corner, sized to its text, on a box of the
// given colour; its caption is kept with all its blanks.
QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const QString& caption,
                  const QColor& box);
QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& place, const QString& text);
// An editable drop-down list: any text can be typed, picked items are not
// added to the list, eight items show when it drops down.
QComboBox* MakeList(QWidget* parent, const char* name, const QRect& place, const QStringList& items,
                    const QString& text);
// A plain button that is never the window's default button.
QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& place,
                        const QString& caption);
// Where a window's frame, now at `frame`, goes so that it lies wholly inside
// `area` after the least move: its own place when it fits already; against
// the edge it crossed otherwise; at the area's top-left corner along a side
// where it is larger than the area.
QPoint FitInside(const QRect& frame, const QRect& area);
// Sets up a combo box made elsewhere (a subclass) the way MakeList does.
void DesignList(QComboBox* list, const char* name, const QRect& place, const QStringList& items,
                const QString& text);

} // namespace dalmora::app
