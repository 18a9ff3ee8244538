// The language of the windows: the design's Chinese, or English. The texts
// in the code are the design's Chinese; English comes from Qt's translation
// system (translations/dalmora_en.ts, built into the program). Whatever the
// language, the texts that the handlers read, send and store are the design's
// own: lists show their items translated and hand back the Chinese.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;

namespace dalmora::app {

enum class Language { Chinese, English };

// "zh" or "en" (the values of --lang); nothing for any other name.
std::optional<Language> LanguageNamed(std::string_view name);

// The language for a user whose interface languages are `uiLanguages`, most
// wanted first (QLocale::uiLanguages()): the first of them that is English or
// Chinese decides; Chinese when none is ("C", German, ...).
Language LanguageFor(const QStringList& uiLanguages);

// Puts the translations of `language` into the application: for English the
// windows' own and Qt's (its dialogs and buttons); for Chinese Qt's alone,
// the windows' texts being the design's. Qt's come from `qtFolder`, Qt's
// translations folder when empty; where it lacks them, Qt's texts stay
// English. False when the windows' English could not be loaded: they then
// stay Chinese.
bool InstallLanguage(Language language, const QString& qtFolder = {});
// Takes back what InstallLanguage put in (for tests that try both).
void RemoveLanguage();

// The text of a message box in the language shown: `text` is one of the
// tool's messages or captions as the protocol and the window have them.
QString ShownMessage(const std::string& text);
// The design's Chinese messages and captions that ShownMessage translates.
const std::vector<const char*>& TranslatedMessages();

// Shows the items of `list` and its text translated in `context`, each item
// keeping the design's text it stands for.
void TranslateList(QComboBox& list, const char* context);
// The design's text for what `list` shows: the text it was last given by
// ShowSourceText, as long as the user has not changed it; the item's own text
// where the shown text is an item's; the shown text as it stands otherwise.
QString SourceText(const QComboBox& list);
// Shows a design's text: as the item that stands for it where there is one,
// as it is otherwise; SourceText gives it back unchanged.
void ShowSourceText(QComboBox& list, const QString& source);

} // namespace dalmora::app
