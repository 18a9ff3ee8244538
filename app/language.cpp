#include "app/language.h"

#include "settings/userlanguage.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QTranslator>
#include <QVariant>

#include <memory>

namespace dalmora::app {

namespace {

// The translations in use: the windows' own (none while they are Chinese)
// and Qt's.
std::unique_ptr<QTranslator>& WindowsTranslation() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}
std::unique_ptr<QTranslator>& QtTranslation() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

// What a translated list remembers of the design's text it was last given.
constexpr const char* TranslatedProperty = "dalmoraTranslated";
constexpr const char* SourceProperty = "dalmoraSourceText";
constexpr const char* ShownProperty = "dalmoraShownText";
constexpr int SourceRole = Qt::UserRole + 1;

void Forget(QComboBox& list) {
    list.setProperty(SourceProperty, QVariant());
    list.setProperty(ShownProperty, QVariant());
}

} // namespace

std::optional<Language> LanguageNamed(std::string_view name) {
    if (name == "zh")
        return Language::Chinese;
    if (name == "en")
        return Language::English;
    return std::nullopt;
}

Language LanguageFor(const QStringList& uiLanguages) {
    std::vector<std::string> tags;
    for (const QString& tag : uiLanguages)
        tags.push_back(tag.toStdString());
    return settings::LanguageForUser(tags) == settings::UserLanguage::English ? Language::English
                                                                              : Language::Chinese;
}

namespace {

// Qt's own translation named `name` (file dialogs, the buttons of the boxes,
// the context menus of the edit lines) from `folder`, put in where found. A
// .qm is mapped into memory, not read: some 20 microseconds. Without it Qt's
// texts stay English, and the program starts all the same.
void InstallQtTranslation(const QString& name, const QString& folder) {
    auto qt = std::make_unique<QTranslator>();
    if (!qt->load(name, folder))
        return;
    QCoreApplication::installTranslator(qt.get());
    QtTranslation() = std::move(qt);
}

} // namespace

bool InstallLanguage(Language language, const QString& qtFolder) {
    RemoveLanguage();
    const QString folder =
        qtFolder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : qtFolder;
    if (language == Language::Chinese) {
        // The windows' texts are the design's Chinese as they stand; only
        // Qt's own need their translation.
        InstallQtTranslation(QStringLiteral("qtbase_zh_CN"), folder);
        return true;
    }
    auto windows = std::make_unique<QTranslator>();
    if (!windows->load(QStringLiteral(":/i18n/dalmora_en.qm")))
        return false;
    QCoreApplication::installTranslator(windows.get());
    WindowsTranslation() = std::move(windows);
    // Qt's own texts are English in the source; its English translation adds
    // the plural forms.
    InstallQtTranslation(QStringLiteral("qtbase_en"), folder);
    return true;
}

void RemoveLanguage() {
    for (std::unique_ptr<QTranslator>* translator : {&WindowsTranslation(), &QtTranslation()}) {
        if (*translator) {
            QCoreApplication::removeTranslator(translator->get());
            translator->reset();
        }
    }
}

const std::vector<const char*>& TranslatedMessages() {
    // The messages and captions of protocol/ and of the window, as they have
    // them; the English is in translations/dalmora_en.ts.
    static const std::vector<const char*> messages = {
        QT_TRANSLATE_NOOP("Messages", "串口未开"),
        QT_TRANSLATE_NOOP("Messages", "串口打开错误"),
        QT_TRANSLATE_NOOP("Messages", "数据有错，检查开代码"),
        QT_TRANSLATE_NOOP("Messages", "数据有错，检查关代码"),
        QT_TRANSLATE_NOOP("Messages", "数据有错，检查视频代码"),
        QT_TRANSLATE_NOOP("Messages", "数据有错，检查电脑代码"),
        QT_TRANSLATE_NOOP("Messages", "下传成功"),
        QT_TRANSLATE_NOOP("Messages", "设置成功"),
        QT_TRANSLATE_NOOP("Messages", "关机延时!"),
        QT_TRANSLATE_NOOP("Messages", "电动幕联动"),
        QT_TRANSLATE_NOOP("Messages", "投影机联动"),
        QT_TRANSLATE_NOOP("Messages",
                          "线路把发出的数据原样送回（环回插头、会回显的转换器或接错的线），"
                          "没有控制器应答"),
    };
    return messages;
}

QString ShownMessage(const std::string& text) {
    if (!WindowsTranslation())
        return QString::fromStdString(text);
    return QCoreApplication::translate("Messages", text.c_str());
}

void TranslateList(QComboBox& list, const char* context) {
    const QString shown = list.currentText();
    for (int i = 0; i < list.count(); ++i) {
        const QString source = list.itemText(i);
        list.setItemData(i, source, SourceRole);
        list.setItemText(i, QCoreApplication::translate(context, source.toUtf8().constData()));
    }
    list.setProperty(TranslatedProperty, true);
    // What the user picks or types is read as it stands.
    QObject::connect(&list, &QComboBox::activated, &list, [&list] { Forget(list); });
    if (QLineEdit* line = list.lineEdit())
        QObject::connect(line, &QLineEdit::textEdited, &list, [&list] { Forget(list); });
    const QString translated = QCoreApplication::translate(context, shown.toUtf8().constData());
    list.setEditText(translated);
    list.setProperty(SourceProperty, shown);
    list.setProperty(ShownProperty, translated);
}

QString SourceText(const QComboBox& list) {
    const QString shown = list.currentText();
    const QVariant remembered = list.property(ShownProperty);
    if (remembered.isValid() && remembered.toString() == shown)
        return list.property(SourceProperty).toString();
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i) == shown) {
            const QVariant source = list.itemData(i, SourceRole);
            return source.isValid() ? source.toString() : shown;
        }
    }
    return shown;
}

void ShowSourceText(QComboBox& list, const QString& source) {
    QString shown = source;
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemData(i, SourceRole).toString() == source && !source.isEmpty()) {
            shown = list.itemText(i);
            break;
        }
    }
    list.setEditText(shown);
    if (list.property(TranslatedProperty).toBool()) {
        list.setProperty(SourceProperty, source);
        list.setProperty(ShownProperty, shown);
    }
}

} // namespace dalmora::app
