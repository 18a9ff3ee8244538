#include "app/design.h"

#include <QComboBox>
#include <QImageReader>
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

void DesignList(QComboBox* list, const char* name, const QRect& place, const QStringList& items,
                const QString& text) {
    list->setObjectName(QString::fromLatin1(name));
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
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
