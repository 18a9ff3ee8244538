/*
 * Gives Said its shown form in the output language, gives the system's error words, and offers
 * list helpers that take each language's text from every item.
 */
#include "text.h"

#include "language.h"

#include <cstring>

namespace dalmora::cli {

QString Said::shown() const {
    // English readers get the English form passed through ForPeople; Chinese readers get the
    // Chinese text as it is.
    return OutputLanguage() == settings::UserLanguage::English ? ForPeople(english_) : chinese_;
}

Said SystemWords(int error) {
    return Said::Same(QString::fromLocal8Bit(std::strerror(error)));
}

QStringList Plain(const SaidList& lines) {
    QStringList plain;
    for (const Said& line : lines)
        plain.append(line.plain());
    return plain;
}

Said Joined(const SaidList& items, const Said& separator) {
    Said joined;
    for (qsizetype i = 0; i < items.size(); ++i)
        joined = i == 0 ? items[i] : joined + separator + items[i];
    return joined;
}

} // namespace dalmora::cli
