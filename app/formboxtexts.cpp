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

QComboBox* FormBoxTexts::list(Box box) const {
    switch (box) {
    case Box::Port:
        return &port_;
    case Box::Baud:
        return &baud_;
    case Box::Parity:
        return &parity_;
    default:
        return nullptr;
    }
}

QLineEdit* FormBoxTexts::edit(Box box) const {
    switch (box) {
    case Box::Open:
        return &open_;
    case Box::Close:
        return &close_;
    case Box::Video:
        return &video_;
    case Box::Rgb:
        return &rgb_;
    default:
        return nullptr;
    }
}

std::string FormBoxTexts::text(Box box) const {
    if (QComboBox* combo = list(box))
        return SourceText(*combo).toStdString();
    return edit(box)->text().toStdString();
}

void FormBoxTexts::setText(Box box, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (QComboBox* combo = list(box))
        ShowSourceText(*combo, value);
    else
        edit(box)->setText(value);
}

settings::CodeSet CodeSetOf(const BoxTexts& boxes) {
    return CodesOf<settings::CodeSet>(boxes);
}

void ShowCodeSet(BoxTexts& boxes, const settings::CodeSet& set) {
    ShowCodes(boxes, set);
}

settings::PortChoice PortChoiceOf(const BoxTexts& boxes) {
    return {boxes.text(Box::Port), boxes.text(Box::Baud), boxes.text(Box::Parity)};
}

void SettingsCodeSetStore::storeCodeSet(const BoxTexts& boxes) {
    StoreCodeSet(CodeSetOf(boxes), fileName_.toStdString());
}

} // namespace dalmora::app
