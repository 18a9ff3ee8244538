// The language of dalmora-cli's texts for people: the design's Chinese
// headlines (下传成功, 串口打开错误, ...) as they are, or in English. Only what
// is printed for people changes: the JSON object, its keys and values, and
// the exit codes are the same in either language.
#pragma once

#include "settings/userlanguage.h"

#include <QString>

#include <span>

namespace dalmora::cli {

// The language of the texts printed for people; Chinese until set.
void SetOutputLanguage(settings::UserLanguage language);
settings::UserLanguage OutputLanguage();

// `text` for people in the output language: in English, every design's
// Chinese message in it in English.
QString ForPeople(const QString& text);

// The design's Chinese messages and captions and their English, as the
// window's English shows them.
struct MessageText {
    const char* chinese;
    const char* english;
};
std::span<const MessageText> EnglishMessages();

} // namespace dalmora::cli
