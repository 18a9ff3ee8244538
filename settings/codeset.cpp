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

void WriteCodes(IniFile& ini, const settings::CodeSet& set) {
    for (const auto& code : settings::CodeKeys)
        Write(ini, code.key, set.*code.text);
    Write(ini, settings::OptionBaud, set.baud);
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

settings::CodeSet LoadCodeSet(const QString& fileName) {
    const IniFile ini(fileName);
    settings::CodeSet set;
    set.baud = Read(ini, settings::OptionBaud);
    set.parity = ParityText(Read(ini, settings::OptionParity));
    for (const auto& code : settings::CodeKeys)
        set.*code.text = Read(ini, code.key);
    return set;
}

void StorePortChoice(const settings::PortChoice& choice, const QString& preFile,
                     const QString& fileName) {
    IniFile ini(fileName);
    Write(ini, settings::ComPort, choice.port);
    Write(ini, settings::ComBaud, choice.baud);
    Write(ini, settings::ComParity, choice.parity);
    Write(ini, settings::ComPreFile, preFile.toStdString());
}

void StoreCodeSet(const settings::CodeSet& set, const QString& fileName) {
    IniFile ini(fileName);
    WriteCodes(ini, set);
    Write(ini, settings::OptionParity, set.parity);
}

void ExportCodeSet(const settings::CodeSet& set, const QString& target) {
    IniFile ini(target);
    WriteCodes(ini, set);
    const std::string_view digit = ParityDigit(set.parity);
    if (!digit.empty())
        Write(ini, settings::OptionParity, digit);
}

} // namespace dalmora
