// A text for people in both of the command line's languages. `plain` is the
// text as the JSON object carries it (the design's Chinese headlines as they
// are, the explanations in English); the English for people is made from it,
// a stored value ("5分钟", "是") in its English words ("5 min", "Yes").
// `chinese` is what a Chinese reader is shown. A sentence of the command line
// is written with both at once (Sentence), so a line without its Chinese
// cannot be made, nor one whose Chinese has other %n than its English.
#pragma once

#include <QString>
#include <QStringList>

#include <concepts>
#include <cstddef>
#include <utility>

namespace dalmora::cli {

// Which of the placeholders %1 to %9 `text` holds, as bits 1 to 9.
constexpr unsigned Placeholders(const char* text) {
    unsigned found = 0;
    for (; *text != '\0'; ++text)
        if (text[0] == '%' && text[1] >= '1' && text[1] <= '9')
            found |= 1u << (text[1] - '0');
    return found;
}

class Said;

// A sentence of the command line's own in English and in Chinese, its parts
// as %1, %2, ... in both (in any order). Checked as the program is built:
// a Chinese text that drops or adds a placeholder does not compile.
class Sentence {
public:
    consteval Sentence(const char* english, const char* chinese)
        : english_(english), chinese_(chinese) {
        if (Placeholders(english) != Placeholders(chinese))
            throw "the Chinese of a sentence must have the same %n as its English";
    }

    const char* english() const { return english_; }
    const char* chinese() const { return chinese_; }

    // As Said::arg.
    template <typename... Parts> Said arg(const Parts&... parts) const;

private:
    const char* english_;
    const char* chinese_;
};

class Said {
public:
    Said() = default;
    Said(const Sentence& sentence) // NOLINT: a sentence is a text
        : plain_(QString::fromUtf8(sentence.english())), english_(plain_),
          chinese_(QString::fromUtf8(sentence.chinese())) {}

    // A text that reads the same in either language: a name, a number, hex,
    // a design's Chinese message (the English one is made from it for
    // people), a system's own words.
    static Said Same(const QString& text) { return Said(text, text); }
    // Both forms as they are, for texts whose two forms come from their
    // home (the port's sentences, the protocol's words).
    static Said Both(const QString& plain, const QString& chinese) { return Said(plain, chinese); }
    // A value as a file stores it (`stored`, in the JSON and in Chinese) and
    // its English for people.
    static Said Stored(const QString& stored, const QString& english) {
        return Said(stored, english, stored);
    }
    // Words for English readers alone: nothing in the JSON or in Chinese.
    static Said EnglishOnly(const QString& english) { return Said({}, english, {}); }

    // Puts in the parts in one pass, as QString::arg(a, b, ...) does: a
    // QString or a number the same in both, a Said each language its own.
    template <typename... Parts> Said arg(const Parts&... parts) const {
        static_assert(sizeof...(Parts) > 0);
        return Said(plain_.arg(PlainOf(parts)...), english_.arg(EnglishOf(parts)...),
                    chinese_.arg(ChineseOf(parts)...));
    }

    const QString& plain() const { return plain_; }
    const QString& chinese() const { return chinese_; }
    // For people, in the output language.
    QString shown() const;

    bool isEmpty() const { return plain_.isEmpty(); }

    friend Said operator+(const Said& text, const Said& more) {
        return Said(text.plain_ + more.plain_, text.english_ + more.english_,
                    text.chinese_ + more.chinese_);
    }

    friend bool operator==(const Said&, const Said&) = default;

private:
    Said(QString plain, QString chinese)
        : plain_(std::move(plain)), english_(plain_), chinese_(std::move(chinese)) {}
    Said(QString plain, QString english, QString chinese)
        : plain_(std::move(plain)), english_(std::move(english)), chinese_(std::move(chinese)) {}

    static QString PlainOf(const QString& part) { return part; }
    static QString PlainOf(const Said& part) { return part.plain_; }
    static QString PlainOf(const Sentence& part) { return QString::fromUtf8(part.english()); }
    template <std::integral N> static QString PlainOf(N number) { return QString::number(number); }
    static QString EnglishOf(const QString& part) { return part; }
    static QString EnglishOf(const Said& part) { return part.english_; }
    static QString EnglishOf(const Sentence& part) { return QString::fromUtf8(part.english()); }
    template <std::integral N> static QString EnglishOf(N number) {
        return QString::number(number);
    }
    static QString ChineseOf(const QString& part) { return part; }
    static QString ChineseOf(const Said& part) { return part.chinese_; }
    static QString ChineseOf(const Sentence& part) { return QString::fromUtf8(part.chinese()); }
    template <std::integral N> static QString ChineseOf(N number) {
        return QString::number(number);
    }

    QString plain_;
    QString english_; // for English readers, before the headlines' English
    QString chinese_;
};

template <typename... Parts> Said Sentence::arg(const Parts&... parts) const {
    return Said(*this).arg(parts...);
}

using SaidList = QList<Said>;

// The system's words for an errno value (strerror), the same in either language.
Said SystemWords(int error);

// The texts of `lines` as the JSON object carries them.
QStringList Plain(const SaidList& lines);

// The parts of `items` joined by `separator`, each language its own.
Said Joined(const SaidList& items, const Said& separator);

} // namespace dalmora::cli
