#include "language.h"

namespace dalmora::cli {

namespace {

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

} // namespace

void SetOutputLanguage(settings::UserLanguage language) {
    Chosen() = language;
}

settings::UserLanguage OutputLanguage() {
    return Chosen();
}

std::span<const MessageText> EnglishMessages() {
    return Messages;
}

QString ForPeople(const QString& text) {
    if (Chosen() != settings::UserLanguage::English)
        return text;
    QString shown = text;
    for (const MessageText& message : Messages)
        shown.replace(QString::fromUtf8(message.chinese), QString::fromUtf8(message.english));
    return shown;
}

} // namespace dalmora::cli
