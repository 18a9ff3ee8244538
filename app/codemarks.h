// The four code boxes checked while they are typed in: a box whose text is no
// valid code is tinted, and its tooltip says why; a valid code's tooltip
// shows its bytes. Nothing is stored or sent: the download still reads the
// boxes only when it runs. The design's default "0" is no valid code, but on
// a first start it is a box waiting to be typed in, not an error: a box that
// holds it is marked only once the person has typed in it or a download was
// tried; until then its tooltip says what to type.
#pragma once

#include "app/appservices.h"
#include "protocol/boxtexts.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <initializer_list>
#include <map>
#include <set>
#include <string>

class QAbstractButton;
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

// The tooltip of a code box that holds the design's default and has not been
// typed in yet.
QString CodeHint();

// The cause line of the download's box for a code that cannot be sent, in
// the window's language: why `text` is no code, as the box's tooltip says.
QString CodeCause(const std::string& text);

// The download's boxes: the cause line under a code that cannot be sent is
// CodeCause of that box's text, in the window's language like every other
// line of the box; everything else goes to `boxes` as it is.
class CodeCauseBoxes final : public MessageBoxes {
public:
    CodeCauseBoxes(MessageBoxes& boxes, const protocol::BoxTexts& texts)
        : boxes_(boxes), texts_(texts) {}
    using MessageBoxes::show;
    void showWithDetail(const std::string& text, const std::string& caption,
                        const std::string& detail) override;
    bool opensBox() const override { return boxes_.opensBox(); }

private:
    MessageBoxes& boxes_;
    const protocol::BoxTexts& texts_;
};

// Keeps the mark and the tooltip of each box up to date with its text, from
// the moment it is made. A click on `download` (when given) counts as a try
// of every box; it is connected first, so make the marks before the click's
// handler is connected. A child of `parent`.
class CodeMarks final : public QObject {
public:
    CodeMarks(std::initializer_list<QLineEdit*> boxes, QObject* parent,
              QAbstractButton* download = nullptr);

    // Every box is marked from now on as its text deserves, the default too.
    void armAll();

private:
    void mark(QLineEdit& box);

    // The palettes of the boxes while marked: given back when valid again.
    std::map<QLineEdit*, QPalette> unmarked_;
    // The boxes typed in, or all once a download was tried.
    std::set<QLineEdit*> armed_;
    std::set<QLineEdit*> boxes_;
};

} // namespace dalmora::app
