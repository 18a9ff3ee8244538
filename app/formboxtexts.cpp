/*
 * Maps each protocol::Box to one of the main window's seven widgets, held by reference, so the
 * protocol code reads and writes plain strings. The three lists go through SourceText and
 * ShowSourceText, so a translated item is read and set as its design text; the four code boxes are
 * read as they are typed. The free functions and SettingsCodeSetStore convert between those texts
 * and the settings types.
 */
#include "app/formboxtexts.h"

#include "app/language.h"
#include "settings/codeset.h"

#include <QComboBox>
#include <QLineEdit>

namespace dalmora::app {

FormBoxTexts::FormBoxTexts(QComboBox& port, QComboBox& baud, QComboBox& parity, QLineEdit& open,
                           QLineEdit& close, QLineEdit& video, QLineEdit& rgb)
    : port_(port), baud_(baud), parity_(parity), open_(open), close_(close), video_(video),
      rgb_(rgb) {}

// A null result marks a code box; text and setText use it to choose between the list path and the
// edit path.
QComboBox* FormBoxTexts::list(protocol::Box box) const {
    switch (box) {
    case protocol::Box::Port:
        return &port_;
    case protocol::Box::Baud:
        return &baud_;
    case protocol::Box::Parity:
        return &parity_;
    default:
        return nullptr;
    }
}

QLineEdit* FormBoxTexts::edit(protocol::Box box) const {
    switch (box) {
    case protocol::Box::Open:
        return &open_;
    case protocol::Box::Close:
        return &close_;
    case protocol::Box::Video:
        return &video_;
    case protocol::Box::Rgb:
        return &rgb_;
    default:
        return nullptr;
    }
}

std::string FormBoxTexts::text(protocol::Box box) const {
    if (QComboBox* combo = list(box))
        return SourceText(*combo).toStdString();
    return edit(box)->text().toStdString();
}

void FormBoxTexts::setText(protocol::Box box, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (QComboBox* combo = list(box))
        ShowSourceText(*combo, value);
    else
        edit(box)->setText(value);
}

settings::CodeSet CodeSetOf(const protocol::BoxTexts& boxes) {
    return protocol::CodesOf<settings::CodeSet>(boxes);
}

void ShowCodeSet(protocol::BoxTexts& boxes, const settings::CodeSet& set) {
    protocol::ShowCodes(boxes, set);
}

settings::PortChoice PortChoiceOf(const protocol::BoxTexts& boxes) {
    return {boxes.text(protocol::Box::Port), boxes.text(protocol::Box::Baud),
            boxes.text(protocol::Box::Parity)};
}

void SettingsCodeSetStore::storeCodeSet(const protocol::BoxTexts& boxes) {
    // The file name's bytes are passed on as they are, with no conversion from or to any text
    // encoding.
    settings::StoreCodeSet(CodeSetOf(boxes), fileName_.toStdString());
}

} // namespace dalmora::app
