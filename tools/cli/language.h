// The language of dalmora-cli's texts for people: the design's Chinese
// headlines (下传成功, 串口打开错误, ...) as they are, or in English. Only what
// is printed for people changes: the JSON object, its keys and values, and
// the exit codes are the same in either language.
#pragma once

#include "settings/userlanguage.h"
#include "text.h"

#include <QByteArray>
#include <QString>

#include <span>

namespace dalmora::cli {

// The language of the texts printed for people; Chinese until set.
void SetOutputLanguage(settings::UserLanguage language);
settings::UserLanguage OutputLanguage();

// `text` for people in the output language: in English, every design's
// Chinese message in it in English.
QString ForPeople(const QString& text);

// The bytes of a text for people in the character set of the user's
// terminal (GB18030 under zh_CN.GB18030); UTF-8 where that is UTF-8. JSON
// is not for people: it stays UTF-8.
QByteArray ForTerminal(const QString& text);

// The design's Chinese messages and captions and their English, as the
// window's English shows them.
struct MessageText {
    const char* chinese;
    const char* english;
};
std::span<const MessageText> EnglishMessages();

// The texts of the window's lists that files store ("无校验", "5分钟", "是")
// and their English, as the window's English lists show them.
std::span<const MessageText> EnglishValues();

// A stored value for people: as stored in the JSON and in Chinese, in its
// English words for English readers; a text of no list as it is.
Said StoredValue(const QString& stored);
// A stored value that a file may hold, named as it is stored, with its
// English beside it for English readers: "1分钟 (1 min)".
Said WithMeaning(const QString& stored);
// The meaning of a stored value beside the file's own bytes: "   (None)" for
// English readers; nothing in Chinese, nor for a text of no list.
Said MeaningBeside(const QString& stored);

} // namespace dalmora::cli
