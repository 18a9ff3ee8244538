/*
 * Measures each text a window shows against the width its control leaves for it, as TextRoom
 * records of needed and available pixels. TextRooms starts with the window title, whose room is
 * the whole window width. It then walks every visible descendant that belongs to this window
 * itself and applies a rule by kind. Labels are measured from their left edge to the next control
 * on their rows, through RoomRightOf. Buttons get their text advance plus the style's additions,
 * from ButtonMargins. Each combo box entry is measured against its edit field.
 */
#include "tests/app/textfit.h"

#include "app/appservices.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace dalmora::test {

namespace {

// From a label's left edge to the nearest control on its right that shares
// some of its rows, or to the edge of its parent.
int RoomRightOf(const QWidget& widget) {
    // The widget must have a parent, because the room is bounded by the parent's width. Geometries
    // are in the parent's coordinates, so sibling rectangles compare directly.
    const QWidget* parent = widget.parentWidget();
    const QRect own = widget.geometry();
    // Starting from the parent's width means a label with nothing to its right gets room up to the
    // parent's right edge.
    int limit = parent->width();
    for (const QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (sibling == &widget || !sibling->isVisibleTo(parent))
            continue;
        const QRect other = sibling->geometry();
        // Rows overlap unless one rectangle lies wholly above the other. For example, own rows
        // 10..29 and sibling rows 25..44 share rows 25..29.
        const bool sharesRows = other.top() <= own.bottom() && other.bottom() >= own.top();
        // Only siblings whose left edge lies right of the label's left edge count. One starting at
        // the same x or further left is ignored, even if it overlaps.
        if (sharesRows && other.left() > own.left())
            limit = std::min(limit, other.left());
    }
    // Example: a label at x 20, with the nearest sibling on its rows at x 150 in a parent 600
    // wide, has room 130.
    return limit - own.left();
}

// What a button's style puts around its text: frame, margins and, for a
// check box, the box and the gap.
int ButtonMargins(const QAbstractButton& button, QStyle::ContentsType type) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text.clear(); // with a text, a style may stretch a button to a minimum width
    // With empty text and zero content width at one line's height, the width the style returns is
    // only what it adds around the text. The caller adds the text's own advance to that.
    const int height = button.fontMetrics().height();
    return button.style()->sizeFromContents(type, &option, QSize(0, height), &button).width();
}

} // namespace

std::vector<TextRoom> TextRooms(const QWidget& window) {
    std::vector<TextRoom> rooms;
    // The title's need is its caption width plus a fixed allowance from app, and its room is the
    // full window width.
    rooms.push_back({QStringLiteral("(title) ") + window.objectName(), window.windowTitle(),
                     app::CaptionWidth(window.windowTitle()) + app::CaptionAllowance,
                     window.width()});
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // Hidden widgets are skipped, and so are widgets inside other top-level windows parented
        // here, such as dialogs. Those texts are measured with their own window.
        if (!widget->isVisibleTo(&window) || widget->window() != &window)
            continue;
        const QFontMetrics metrics = widget->fontMetrics();
        if (auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty())
                continue;
            // Margin and frame sit on both sides of the text, hence the doubling.
            const int frame = 2 * (label->margin() + label->frameWidth());
            // Taking the larger value means a label sized wider than its text still counts its
            // whole width against the room to its right.
            const int need =
                std::max(label->width(), metrics.horizontalAdvance(label->text()) + frame);
            rooms.push_back({label->objectName(), label->text(), need, RoomRightOf(*label)});
        } else if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            if (button->text().isEmpty())
                continue;
            const bool check = qobject_cast<const QCheckBox*>(button) != nullptr ||
                               qobject_cast<const QRadioButton*>(button) != nullptr;
            // Radio buttons use CT_RadioButton, check boxes use CT_CheckBox, and every other
            // button uses CT_PushButton.
            const QStyle::ContentsType type = qobject_cast<const QRadioButton*>(button)
                                                  ? QStyle::CT_RadioButton
                                              : check ? QStyle::CT_CheckBox
                                                      : QStyle::CT_PushButton;
            const int need =
                metrics.horizontalAdvance(button->text()) + ButtonMargins(*button, type);
            // Check and radio buttons get the smaller of their own width and the space to the next
            // control on their rows. Push buttons get only their own width.
            rooms.push_back(
                {button->objectName(), button->text(), need,
                 check ? std::min(button->width(), RoomRightOf(*button)) : button->width()});
        } else if (auto* list = qobject_cast<const QComboBox*>(widget)) {
            // The port list is left out, as the header states.
            if (list->objectName() == QLatin1String("COMlist"))
                continue;
            // The edit line shows the text with a margin of 2 pixels each side.
            int room = 0;
            // An editable combo gives the line edit's width less 4. A non-editable one gives the
            // style's edit-field rectangle less the same 4.
            if (const QLineEdit* line = list->lineEdit()) {
                room = line->width() - 4;
            } else {
                QStyleOptionComboBox option;
                option.initFrom(list);
                room = list->style()
                           ->subControlRect(QStyle::CC_ComboBox, &option,
                                            QStyle::SC_ComboBoxEditField, list)
                           .width() -
                       4;
            }
            // The current text plus every item, so an item equal to the current text is checked
            // twice. Each need is the bare advance, because the margins were already taken off the
            // room.
            QStringList texts{list->currentText()};
            for (int i = 0; i < list->count(); ++i)
                texts << list->itemText(i);
            for (const QString& text : texts)
                rooms.push_back({list->objectName(), text, metrics.horizontalAdvance(text), room});
        }
    }
    return rooms;
}

} // namespace dalmora::test
