#include "app/design.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>

namespace dalmora::app {

QFont DesignFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

namespace {

QIcon LoadApplicationIcon() {
    // Each picture is read as the PNG it is. Handing the names to QIcon::addFile
    // would let the image reader guess the format, which loads every image
    // format plug-in that Qt has (GIF, ICO, JPEG and their libraries) into the
    // tool at start-up, only to find that none of them is wanted.
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 72}) {
        QImageReader reader(QStringLiteral(":/dalmora/icons/dalmora-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage picture = reader.read();
        if (!picture.isNull())
            icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

} // namespace

QIcon ApplicationIcon() {
    // Decoded once: the application and the main window share the pictures.
    static const QIcon icon = LoadApplicationIcon();
    return icon;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const QString& caption,
                  const QColor& box) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setMargin(0);
    label->setIndent(0);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, box);
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& place, const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(place);
    return edit;
}

namespace {

// Keeps Enter and the keypad's Enter away from an editable list while its
// items are not dropped down. Qt's editable combo box takes Enter as "accept
// the text": it completes a selected text into an item and makes the item
// whose text matches current. Here Enter does nothing, as everywhere else in
// the windows; an item is chosen only from the dropped-down list or with the
// arrow keys.
class IgnoreEnter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
            event->type() != QEvent::ShortcutOverride)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        if (auto* list = qobject_cast<QComboBox*>(watched); list && list->view()->isVisible())
            return false;
        event->accept();
        return true;
    }
};

} // namespace

void DesignList(QComboBox* list, const char* name, const QRect& place, const QStringList& items,
                const QString& text) {
    list->setObjectName(QString::fromLatin1(name));
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    // Typed text stays as typed: no completion into an item. The completer is
    // kept, empty and case-sensitive, because the box matches its text against
    // the items with the completer's case rule when the focus leaves it; with
    // no completer "ttys0" would silently become the item "ttyS0".
    auto* exact = new QCompleter(QStringList{}, list);
    exact->setCaseSensitivity(Qt::CaseSensitive);
    exact->setCompletionMode(QCompleter::InlineCompletion);
    list->setCompleter(exact);
    auto* ignoreEnter = new IgnoreEnter(list);
    list->installEventFilter(ignoreEnter);
    list->lineEdit()->installEventFilter(ignoreEnter);
    list->setMaxVisibleItems(8);
    list->setDuplicatesEnabled(true);
    list->addItems(items);
    list->setEditText(text);
    list->setGeometry(place);
}

QComboBox* MakeList(QWidget* parent, const char* name, const QRect& place, const QStringList& items,
                    const QString& text) {
    auto* list = new QComboBox(parent);
    DesignList(list, name, place, items, text);
    return list;
}

QPoint FitInside(const QRect& frame, const QRect& area) {
    const auto axis = [](int start, int length, int areaStart, int areaLength) {
        if (length >= areaLength || start < areaStart)
            return areaStart;
        if (start + length > areaStart + areaLength)
            return areaStart + areaLength - length;
        return start;
    };
    return {axis(frame.x(), frame.width(), area.x(), area.width()),
            axis(frame.y(), frame.height(), area.y(), area.height())};
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& place,
                        const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(place);
    return button;
}

} // namespace dalmora::app
