// The seven texts that the handlers read and set, over the main window's
// boxes: the port, baud and parity lists and the four code boxes.
#pragma once

#include "protocol/boxtexts.h"

class QComboBox;
class QLineEdit;

namespace dalmora::app {

class FormBoxTexts final : public BoxTexts {
public:
    FormBoxTexts(QComboBox& port, QComboBox& baud, QComboBox& parity, QLineEdit& open,
                 QLineEdit& close, QLineEdit& video, QLineEdit& rgb);

    std::string text(Box box) const override;
    void setText(Box box, const std::string& text) override;

private:
    QComboBox* list(Box box) const;
    QLineEdit* edit(Box box) const;

    QComboBox& port_;
    QComboBox& baud_;
    QComboBox& parity_;
    QLineEdit& open_;
    QLineEdit& close_;
    QLineEdit& video_;
    QLineEdit& rgb_;
};

} // namespace dalmora::app
