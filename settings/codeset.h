// The tool's operations on its settings file and on code profiles, in plain
// texts. Each names the file it works on: the settings file by its bare name
// SettingsFileName (settings/inifile.h), or a profile by its path, as bytes.
// Each reads its file once; each store holds the file's lock from its read to
// its last write (IniEdit).
#pragma once

#include "settings/inifile.h"
#include "settings/values.h"

#include <string>

namespace dalmora::settings {

// What the start-up reads of [COM]: port, parity and baud texts with their defaults.
struct ComSettings {
    std::string port;
    std::string parity;
    std::string baud;
};
ComSettings ReadComSection(const IniDocument& file);
ComSettings ReadComSection(const std::string& fileName);

// The code set of the file's [Option] section, each missing key as its
// default. A parity digit "0", "1", "2" loads as its text.
settings::CodeSet LoadCodeSet(const IniDocument& file);
settings::CodeSet LoadCodeSet(const std::string& fileName);

// Writes [COM]: port, baud, parity texts and the path of the profile imported
// last (stored as text: a name that is no UTF-8 is read as GBK).
void StorePortChoice(const settings::PortChoice& choice, const std::string& preFile,
                     const std::string& fileName);

// Writes the code set into [Option], parity as its text: what a download stores.
void StoreCodeSet(const settings::CodeSet& set, const std::string& fileName);

// Writes the code set into [Option] of the profile at `target`, parity as its
// digit (no Parity key for a text outside the three).
void ExportCodeSet(const settings::CodeSet& set, const std::string& target);

} // namespace dalmora::settings
