/*
 * Keeps the chosen output language in one function-local static and turns texts for people into
 * that language. ForPeople replaces each Chinese message of the Messages table found anywhere in a
 * text with its English, and does so only when English is chosen. The three Said builders look a
 * stored list text up in Values through ValueNamed, by exact match, and fall back to the text
 * unchanged when it belongs to no list. ForTerminal re-encodes a finished text for the user's
 * terminal and is the last step before the bytes are written.
 */
#include "language.h"

#include <string>
#include <string_view>

namespace dalmora::cli {

namespace {

// A function-local static is initialised on first use, so its value does not hang on the start
// order of other files' globals; it stays Chinese until SetOutputLanguage stores another language.
settings::UserLanguage& Chosen() {
    static settings::UserLanguage language = settings::UserLanguage::Chinese;
    return language;
}

// The messages and captions of protocol/ and the command line's own
// headline, in the words of the window's English (its translation file);
// the command line's tests hold the two in step.
constexpr MessageText Messages[] = {
    {"串口未开", "The serial port is not open"},
    {"串口打开错误", "The serial port could not be opened"},
    {"数据有错，检查开代码", "Invalid data: check the Open code"},
    {"数据有错，检查关代码", "Invalid data: check the Close code"},
    {"数据有错，检查视频代码", "Invalid data: check the Video code"},
    {"数据有错，检查电脑代码", "Invalid data: check the Computer code"},
    {"下传成功", "Download successful"},
    {"设置成功", "Setting accepted"},
    {"关机延时!", "Shutdown delay!"},
    {"电动幕联动", "Screen linkage"},
    {"投影机联动", "Projector linkage"},
    {"线路把发出的数据原样送回（环回插头、会回显的转换器或接错的线），没有控制器应答",
     "The line returns what is sent (loopback plug, echoing converter or wrong cable); no "
     "controller answered"},
};

// The items of the window's lists in the words of its English (its
// translation file); the command line's tests hold the two in step.
constexpr MessageText Values[] = {
    {"奇校验", "Odd"},  {"偶校验", "Even"}, {"无校验", "None"},  {"是", "Yes"},
    {"否", "No"},       {"1分钟", "1 min"}, {"2分钟", "2 min"},  {"3分钟", "3 min"},
    {"4分钟", "4 min"}, {"5分钟", "5 min"}, {"6分钟", "6 min"},  {"7分钟", "7 min"},
    {"8分钟", "8 min"}, {"9分钟", "9 min"}, {"2 分钟", "2 min"},
};

// Compares whole texts and returns the first match; a text that only contains a list item, or
// differs from one in spacing, finds nothing and gets nullptr. That is why "2分钟" and "2 分钟" each
// need their own entry in Values.
const MessageText* ValueNamed(const QString& stored) {
    for (const MessageText& value : Values)
        if (stored == QString::fromUtf8(value.chinese))
            return &value;
    return nullptr;
}

} // namespace

std::span<const MessageText> EnglishValues() {
    return Values;
}

Said StoredValue(const QString& stored) {
    const MessageText* value = ValueNamed(stored);
    return value == nullptr ? Said::Same(stored)
                            : Said::Stored(stored, QString::fromUtf8(value->english));
}

// For English readers the stored text stays first and its English follows in brackets, e.g. "5分钟"
// becomes "5分钟 (5 min)"; a text of no list comes back as it is.
Said WithMeaning(const QString& stored) {
    const MessageText* value = ValueNamed(stored);
    return value == nullptr ? Said::Same(stored)
                            : Said::Stored(stored, QStringLiteral("%1 (%2)").arg(
                                                       stored, QString::fromUtf8(value->english)));
}

Said MeaningBeside(const QString& stored) {
    const MessageText* value = ValueNamed(stored);
    // A text of no list gives a default Said, so a caller can append the result without checking
    // for it first.
    return value == nullptr ? Said()
                            : Said::EnglishOnly(
                                  QStringLiteral("   (%1)").arg(QString::fromUtf8(value->english)));
}

void SetOutputLanguage(settings::UserLanguage language) {
    Chosen() = language;
}

settings::UserLanguage OutputLanguage() {
    return Chosen();
}

std::span<const MessageText> EnglishMessages() {
    return Messages;
}

// Goes through UTF-8 because settings::ForUserTerminal works on byte strings; the sizes are cast
// between qsizetype and size_t in both directions.
QByteArray ForTerminal(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string bytes = settings::ForUserTerminal(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// In Chinese the text comes back untouched. In English, every message in the table is replaced
// wherever it occurs, in table order, so a message inside a longer line (after "dalmora-cli: ",
// say) is translated too.
QString ForPeople(const QString& text) {
    if (Chosen() != settings::UserLanguage::English)
        return text;
    QString shown = text;
    for (const MessageText& message : Messages)
        shown.replace(QString::fromUtf8(message.chinese), QString::fromUtf8(message.english));
    return shown;
}

} // namespace dalmora::cli
