#include "codeset.h"

#include "inifile.h"
#include "keys.h"

namespace dalmora {

namespace {

std::string Read(const IniFile& ini, const settings::Key& key) {
    return ini.ReadString(key.section, key.name, key.fallback);
}

void Write(IniFile& ini, const settings::Key& key, std::string_view value) {
    ini.WriteString(key.section, key.name, value);
}

// A stored parity digit loads as its text; any other stored text unchanged.
std::string ParityText(std::string stored) {
    for (const auto& form : settings::ParityForms)
        if (stored == form.digit)
            return std::string(form.text);
    return stored;
}

// The digit a profile stores a parity text as; empty for any other text.
std::string_view ParityDigit(const std::string& text) {
    for (const auto& form : settings::ParityForms)
        if (text == form.text)
            return form.digit;
    return {};
}

void WriteCodes(IniFile& ini, const BoxTexts& boxes) {
    for (const auto& code : settings::CodeKeys)
        Write(ini, code.key, boxes.text(code.box));
    Write(ini, settings::OptionBaud, boxes.text(Box::Baud));
}

} // namespace

ComSettings ReadComSection(const QString& fileName) {
    const IniFile ini(fileName);
    ComSettings com;
    com.port = Read(ini, settings::ComPort);
    com.parity = Read(ini, settings::ComParity);
    com.baud = Read(ini, settings::ComBaud);
    return com;
}

void LoadCodeSet(BoxTexts& boxes, const QString& fileName) {
    const IniFile ini(fileName);
    boxes.setText(Box::Baud, Read(ini, settings::OptionBaud));
    boxes.setText(Box::Parity, ParityText(Read(ini, settings::OptionParity)));
    for (const auto& code : settings::CodeKeys)
        boxes.setText(code.box, Read(ini, code.key));
}

void StorePortChoice(const BoxTexts& boxes, const QString& preFile) {
    IniFile ini(QString::fromLatin1(SettingsFileName));
    Write(ini, settings::ComPort, boxes.text(Box::Port));
    Write(ini, settings::ComBaud, boxes.text(Box::Baud));
    Write(ini, settings::ComParity, boxes.text(Box::Parity));
    Write(ini, settings::ComPreFile, preFile.toStdString());
}

void IniCodeSetStore::storeCodeSet(const BoxTexts& boxes) {
    IniFile ini(fileName_);
    WriteCodes(ini, boxes);
    Write(ini, settings::OptionParity, boxes.text(Box::Parity));
}

void ExportCodeSet(const BoxTexts& boxes, const QString& target) {
    IniFile ini(target);
    WriteCodes(ini, boxes);
    const std::string_view digit = ParityDigit(boxes.text(Box::Parity));
    if (!digit.empty())
        Write(ini, settings::OptionParity, digit);
}

} // namespace dalmora
