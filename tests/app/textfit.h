// Each text that a window shows in a control of its own, against the room the
// control gives it: labels up to the next control on their right, buttons and
// check boxes inside their frame and padding, lists inside their edit field.
#pragma once

#include <QString>

#include <ostream>
#include <vector>

class QWidget;

namespace dalmora::test {

struct TextRoom {
    QString control; // object name
    QString text;
    int need = 0; // pixels, the style's margins included
    int room = 0;
};

inline std::ostream& operator<<(std::ostream& os, const TextRoom& t) {
    return os << t.control.toStdString() << " \"" << t.text.toStdString() << "\": needs " << t.need
              << " px, has " << t.room;
}

// Every label, button, check box and list text of `window` (the window's
// title among them), in logical pixels. The port list is left out: its items
// are the system's device names, not texts of the tool.
std::vector<TextRoom> TextRooms(const QWidget& window);

} // namespace dalmora::test
