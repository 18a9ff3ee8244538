// The seven texts that the handlers read and set, over the main window's
// boxes: the port, baud and parity lists and the four code boxes; and the
// adapters between those boxes and the plain texts that the settings store.
#pragma once

#include "protocol/boxtexts.h"
#include "protocol/services.h"
#include "settings/values.h"

#include <QString>

#include <utility>

class QComboBox;
class QLineEdit;

namespace dalmora::app {

class FormBoxTexts final : public protocol::BoxTexts {
public:
    FormBoxTexts(QComboBox& port, QComboBox& baud, QComboBox& parity, QLineEdit& open,
                 QLineEdit& close, QLineEdit& video, QLineEdit& rgb);

    std::string text(protocol::Box box) const override;
    void setText(protocol::Box box, const std::string& text) override;

private:
    QComboBox* list(protocol::Box box) const;
    QLineEdit* edit(protocol::Box box) const;

    QComboBox& port_;
    QComboBox& baud_;
    QComboBox& parity_;
    QLineEdit& open_;
    QLineEdit& close_;
    QLineEdit& video_;
    QLineEdit& rgb_;
};

// The code set that the boxes show, and the boxes set from a stored one (baud,
// parity, then the four codes; the port box is not touched).
settings::CodeSet CodeSetOf(const protocol::BoxTexts& boxes);
void ShowCodeSet(protocol::BoxTexts& boxes, const settings::CodeSet& set);
// The port choice that the boxes show: port, baud and parity texts.
settings::PortChoice PortChoiceOf(const protocol::BoxTexts& boxes);

// The store at the end of a download: the boxes' code set into [Option] of
// the named settings file.
class SettingsCodeSetStore final : public protocol::CodeSetStore {
public:
    explicit SettingsCodeSetStore(QByteArray fileName) : fileName_(std::move(fileName)) {}
    void storeCodeSet(const protocol::BoxTexts& boxes) override;

private:
    QByteArray fileName_;
};

} // namespace dalmora::app
