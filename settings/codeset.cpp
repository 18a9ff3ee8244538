#include "codeset.h"

#include "encoding.h"
#include "inifile.h"
#include "keys.h"

namespace dalmora::settings {

namespace {

std::string Read(const IniDocument& ini, const settings::Key& key) {
    return ini.ReadString(key.section, key.name, key.fallback);
}

void Write(IniEdit& ini, const settings::Key& key, std::string_view value) {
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

void WriteCodes(IniEdit& ini, const settings::CodeSet& set) {
    for (const auto& code : settings::CodeKeys)
        Write(ini, code.key, set.*code.text);
    Write(ini, settings::OptionBaud, set.baud);
}

// A path as a stored text: UTF-8 as it is, anything else read as GBK (what
// a GBK file then holds are the name's own bytes).
std::string PathText(const std::string& path) {
    const std::string_view bytes = path;
    if (ini::CleanUtf8(bytes, {}) == bytes)
        return std::string(bytes);
    return ini::Decode(bytes, ini::Encoding::Gbk);
}

} // namespace

ComSettings ReadComSection(const std::string& fileName) {
    return ReadComSection(IniDocument::Load(fileName));
}

settings::CodeSet LoadCodeSet(const std::string& fileName) {
    return LoadCodeSet(IniDocument::Load(fileName));
}

ComSettings ReadComSection(const IniDocument& ini) {
    ComSettings com;
    com.port = Read(ini, settings::ComPort);
    com.parity = Read(ini, settings::ComParity);
    com.baud = Read(ini, settings::ComBaud);
    return com;
}

settings::CodeSet LoadCodeSet(const IniDocument& ini) {
    settings::CodeSet set;
    set.baud = Read(ini, settings::OptionBaud);
    set.parity = ParityText(Read(ini, settings::OptionParity));
    for (const auto& code : settings::CodeKeys)
        set.*code.text = Read(ini, code.key);
    return set;
}

void StorePortChoice(const settings::PortChoice& choice, const std::string& preFile,
                     const std::string& fileName) {
    IniEdit ini(fileName);
    Write(ini, settings::ComPort, choice.port);
    Write(ini, settings::ComBaud, choice.baud);
    Write(ini, settings::ComParity, choice.parity);
    Write(ini, settings::ComPreFile, PathText(preFile));
}

void StoreCodeSet(const settings::CodeSet& set, const std::string& fileName) {
    IniEdit ini(fileName);
    WriteCodes(ini, set);
    Write(ini, settings::OptionParity, set.parity);
}

void ExportCodeSet(const settings::CodeSet& set, const std::string& target) {
    IniEdit ini(target);
    WriteCodes(ini, set);
    const std::string_view digit = ParityDigit(set.parity);
    if (!digit.empty())
        Write(ini, settings::OptionParity, digit);
}

} // namespace dalmora::settings
