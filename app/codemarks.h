// The four code boxes checked while they are typed in: a box whose text is no
// valid code is tinted, and its tooltip says why; a valid code's tooltip
// shows its bytes. Nothing is stored or sent: the download still reads the
// boxes only when it runs.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <initializer_list>
#include <map>

class QLineEdit;

namespace dalmora::app {

// The tint of a code box whose text is no valid code: light red where the
// boxes are light, dark red where they are dark (a dark desktop theme). The
// text of a tinted box keeps its colour where that stays readable on the
// tint (a contrast of MinimumContrast or more), and is black or white
// otherwise.
inline const QColor MalformedCodeTint{255, 210, 210};
inline const QColor MalformedCodeDarkTint{150, 30, 30};
inline constexpr double MinimumContrast = 4.5; // WCAG AA for text

// The contrast ratio of two colours as WCAG 2 defines it, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// The tooltip of a code box with this text: its bytes when it is a valid
// code, why it is none otherwise. `valid` is set when given.
QString CodeTip(const QString& text, bool* valid = nullptr);

// Keeps the mark and the tooltip of each box up to date with its text, from
// the moment it is made. A child of `parent`.
class CodeMarks final : public QObject {
public:
    CodeMarks(std::initializer_list<QLineEdit*> boxes, QObject* parent);

private:
    void mark(QLineEdit& box);

    // The palettes of the boxes while marked: given back when valid again.
    std::map<QLineEdit*, QPalette> unmarked_;
};

} // namespace dalmora::app
