#include "app/codemarks.h"

#include "protocol/codetext.h"
#include "protocol/download.h"
#include "protocol/frame.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>

#include <algorithm>
#include <array>
#include <cmath>

namespace dalmora::app {

namespace {

QString HexByte(std::uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

QString Reason(const protocol::CodeTextCheck& check) {
    switch (check.verdict) {
    case protocol::CodeTextVerdict::Valid:
        break;
    case protocol::CodeTextVerdict::LoneDigit:
        // English: "Ends in a lone digit"
        return QCoreApplication::translate("CodeMarks", "以单独的一位数字结尾");
    case protocol::CodeTextVerdict::TooLong:
        // English: "%1 bytes: a code holds at most %2"
        return QCoreApplication::translate("CodeMarks", "%1 个字节：一个代码最多 %2 个字节")
            .arg(check.count)
            .arg(static_cast<int>(protocol::MaxPayloadSize));
    case protocol::CodeTextVerdict::BadCharacter:
        if (protocol::CharacterShownAsByte(check))
            // English: "Character %1 (byte 0x%2) is neither a hex digit nor a blank"
            return QCoreApplication::translate("CodeMarks",
                                               "第 %1 个字符（字节 0x%2）不是十六进制数字或空格")
                .arg(check.position)
                .arg(HexByte(static_cast<std::uint8_t>(check.character[0])));
        // English: "Character %1, '%2', is neither a hex digit nor a blank"
        return QCoreApplication::translate("CodeMarks", "第 %1 个字符“%2”不是十六进制数字或空格")
            .arg(check.position)
            .arg(QString::fromUtf8(check.character.data(), check.characterSize));
    }
    return {};
}

// The design's text of a code box before anything was typed or loaded.
const QString DefaultCode = QStringLiteral("0");

// The relative luminance of sRGB `colour`, 0 for black to 1 for white.
double Luminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The tinted colours of a box whose colours are `palette`'s.
QPalette Tinted(QPalette palette) {
    const QColor tint =
        palette.color(QPalette::Base).lightness() < 128 ? MalformedCodeDarkTint : MalformedCodeTint;
    QColor text = palette.color(QPalette::Text);
    if (ContrastRatio(text, tint) < MinimumContrast)
        text = ContrastRatio(Qt::black, tint) >= ContrastRatio(Qt::white, tint) ? QColor(Qt::black)
                                                                                : QColor(Qt::white);
    palette.setColor(QPalette::Base, tint);
    palette.setColor(QPalette::Text, text);
    return palette;
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString CodeTip(const QString& text, bool* valid) {
    const std::string utf8 = text.toStdString();
    const protocol::CodeTextCheck check = protocol::CheckCodeText(utf8);
    if (valid != nullptr)
        *valid = check.valid();
    if (!check.valid())
        return Reason(check);
    if (check.count == 0)
        // English: "Empty code: 0 bytes"
        return QCoreApplication::translate("CodeMarks", "空代码：0 个字节");
    std::array<std::uint8_t, protocol::MaxPayloadSize> bytes{};
    std::int32_t count = 0;
    protocol::ParseHexCode(utf8, bytes, count);
    QStringList hex;
    for (std::int32_t i = 0; i < count; ++i)
        hex << HexByte(bytes[static_cast<std::size_t>(i)]);
    // English: "%1 bytes: %2"
    return QCoreApplication::translate("CodeMarks", "%1 个字节：%2").arg(count).arg(hex.join(u' '));
}

QString CodeHint() {
    // English: "Type the code here: hex bytes with blanks between, such as 7E 01"
    return QCoreApplication::translate("CodeMarks",
                                       "在此输入代码：十六进制字节，以空格分开，例如 7E 01");
}

QString CodeCause(const std::string& text) {
    return CodeTip(QString::fromStdString(text));
}

void CodeCauseBoxes::showWithDetail(const std::string& text, const std::string& caption,
                                    const std::string& detail) {
    if (!detail.empty()) {
        for (const protocol::DownloadCode& code : protocol::DownloadCodes) {
            if (text == code.malformedText) {
                boxes_.showWithDetail(text, caption,
                                      CodeCause(texts_.text(code.box)).toStdString());
                return;
            }
        }
    }
    boxes_.showWithDetail(text, caption, detail);
}

CodeMarks::CodeMarks(std::initializer_list<QLineEdit*> boxes, QObject* parent,
                     QAbstractButton* download)
    : QObject(parent), boxes_(boxes) {
    if (download != nullptr)
        connect(download, &QAbstractButton::clicked, this, [this] { armAll(); });
    for (QLineEdit* box : boxes) {
        connect(box, &QLineEdit::textEdited, this, [this, box] {
            armed_.insert(box);
            mark(*box);
        });
        connect(box, &QLineEdit::textChanged, this, [this, box] { mark(*box); });
        connect(box, &QObject::destroyed, this, [this, box] {
            unmarked_.erase(box);
            armed_.erase(box);
            boxes_.erase(box);
        });
        mark(*box);
    }
}

void CodeMarks::armAll() {
    for (QLineEdit* box : boxes_) {
        armed_.insert(box);
        mark(*box);
    }
}

void CodeMarks::mark(QLineEdit& box) {
    bool valid = true;
    QString tip = CodeTip(box.text(), &valid);
    if (!valid && box.text() == DefaultCode && armed_.count(&box) == 0) {
        // Waiting to be typed in: no mark yet.
        valid = true;
        tip = CodeHint();
    }
    box.setToolTip(tip);
    // What a screen reader says of the box beside its name.
    box.setAccessibleDescription(tip);
    const auto marked = unmarked_.find(&box);
    if (valid && marked != unmarked_.end()) {
        box.setPalette(marked->second);
        unmarked_.erase(marked);
    } else if (!valid && marked == unmarked_.end()) {
        // A box that inherits its palette inherits it again once valid.
        unmarked_.emplace(&box, box.testAttribute(Qt::WA_SetPalette) ? box.palette() : QPalette());
        box.setPalette(Tinted(box.palette()));
    }
}

} // namespace dalmora::app
