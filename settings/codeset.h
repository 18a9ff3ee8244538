// The tool's operations on its settings file and on code profiles, over the
// seven texts of the main window.
#pragma once

#include "protocol/boxtexts.h"
#include "protocol/services.h"

#include <QString>

#include <string>

namespace dalmora {

// What the start-up reads of [COM]: port, parity and baud texts with their defaults.
struct ComSettings {
    std::string port;
    std::string parity;
    std::string baud;
};
ComSettings ReadComSection(const QString& fileName = QString::fromLatin1("Dalmora.ini"));

// Sets baud, parity and the four codes from the [Option] section of the file
// (or their defaults). A parity digit "0", "1", "2" loads as its text. The
// port text is not touched.
void LoadCodeSet(BoxTexts& boxes, const QString& fileName);

// Writes [COM] of Dalmora.ini: port, baud, parity texts and the path of the
// profile imported last.
void StorePortChoice(const BoxTexts& boxes, const QString& preFile);

// Writes the code set into [Option] of Dalmora.ini, parity as its text.
class IniCodeSetStore final : public CodeSetStore {
public:
    explicit IniCodeSetStore(QString fileName = QString::fromLatin1("Dalmora.ini"))
        : fileName_(std::move(fileName)) {}
    void storeCodeSet(const BoxTexts& boxes) override;

private:
    QString fileName_;
};

// Writes the code set into [Option] of the profile at `target`, parity as its
// digit (no Parity key for a text outside the three).
void ExportCodeSet(const BoxTexts& boxes, const QString& target);

} // namespace dalmora
