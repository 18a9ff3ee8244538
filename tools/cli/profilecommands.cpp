// `profile init|show|set`: a code profile made, read and changed as the tools
// read it, every value checked.
#include "commands.h"
#include "profilecheck.h"

#include "protocol/frame.h"
#include "protocol/mappings.h"
#include "settings/codeset.h"
#include "settings/inifile.h"
#include "settings/profile.h"

#include <QFileInfo>
#include <QJsonArray>

#include <vector>

namespace dalmora::cli {

namespace {

QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString Absolute(const QString& file) {
    return QFileInfo(file).absoluteFilePath();
}

std::string BaudList() {
    std::string list;
    for (std::string_view text : BaudTexts)
        list += (list.empty() ? "" : ", ") + std::string(text);
    return list;
}

// The one-line comment above each key of a new profile.
std::string Comment(const ProfileKey& key) {
    switch (key.kind) {
    case ValueKind::Code:
        if (key.type == FrameOpenCode)
            return "Open code: hex bytes separated by blanks, e.g. 7E 01 0A; the default 0 is "
                   "no code, a download refuses it";
        return std::string(FrameTypeName(key.type)) + " (" + std::string(key.key.name) +
               "), written as the Open code";
    case ValueKind::Baud:
        return "Baud rate of the room's devices: " + BaudList();
    case ValueKind::Parity: {
        std::string list;
        for (const settings::ParityForm& form : settings::ParityForms)
            list +=
                (list.empty() ? "" : ", ") + std::string(form.digit) + " " + std::string(form.text);
        return "Parity: " + list + " (the texts are read too)";
    }
    case ValueKind::Delay:
        return "Shutdown delay sent by dalmora-cli apply: 1分钟 to 9分钟, or 1 to 9";
    case ValueKind::YesNo:
        return std::string(key.type == FrameScreenLink ? "Motorised screen" : "Projector") +
               " follows the system (dalmora-cli apply): 是 or 否, or on or off";
    }
    return {};
}

// A key's value as the tools read it: [Option] as the window loads it (a
// missing key as its default, a parity digit as its text), [Linkage] as
// stored (nothing when missing).
struct ShownValue {
    const ProfileKey* key;
    std::optional<std::string> value;
    bool stored; // the file holds the key
};

std::vector<ShownValue> ReadProfile(const QString& path) {
    const settings::CodeSet codes = LoadCodeSet(path);
    const LinkageTexts linkage = LoadLinkage(path);
    std::vector<ShownValue> values;
    std::size_t linkageIndex = 0;
    for (const ProfileKey& key : ProfileKeys) {
        const bool stored = ReadKey(path, key.key).has_value();
        if (key.key.section == settings::LinkageSection) {
            values.push_back({&key, linkage.values[linkageIndex++], stored});
            continue;
        }
        std::string value;
        if (key.kind == ValueKind::Baud)
            value = codes.baud;
        else if (key.kind == ValueKind::Parity)
            value = codes.parity;
        else
            for (const auto& code : settings::CodeKeys)
                if (code.key.name == key.key.name)
                    value = codes.*code.text;
        values.push_back({&key, value, stored});
    }
    return values;
}

Outcome Unreadable(const QString& path, const QString& problem) {
    Outcome outcome =
        Outcome::Failure(ExitProfileUnreadable, QStringLiteral("profile-unreadable"),
                         {QStringLiteral("cannot read the profile %1: %2").arg(path, problem)});
    outcome.data.insert(QStringLiteral("profile"), path);
    return outcome;
}

} // namespace

Outcome ProfileInit(const QString& file, bool force) {
    const QString path = Absolute(file);
    if (QFileInfo::exists(path) && !force) {
        Outcome outcome =
            Outcome::Failure(ExitProfileUnreadable, QStringLiteral("profile-exists"),
                             {QStringLiteral("%1 exists already; --force replaces it").arg(path)});
        outcome.data.insert(QStringLiteral("profile"), path);
        return outcome;
    }
    std::vector<ProfileLine> lines;
    for (const ProfileKey& key : ProfileKeys)
        lines.push_back({key.key, std::string(key.key.fallback), Comment(key)});
    try {
        WriteNewProfile(path,
                        "Code profile for the central control unit: [Option] as the window "
                        "imports and exports it, [Linkage] for dalmora-cli apply",
                        lines);
    } catch (const EIniFileException& e) {
        Outcome outcome = Outcome::Failure(ExitProfileUnreadable,
                                           QStringLiteral("profile-unwritable"), {Q(e.what())});
        outcome.data.insert(QStringLiteral("profile"), path);
        return outcome;
    }
    Outcome outcome;
    outcome.lines = {QStringLiteral("wrote %1: every key with its default; the four codes are "
                                    "still to be set (dalmora-cli profile set %1 Open '7E 01')")
                         .arg(path)};
    outcome.data.insert(QStringLiteral("profile"), path);
    return outcome;
}

Outcome ProfileShow(const QString& file) {
    const QString path = Absolute(file);
    if (const auto problem = UnreadableProfile(path, false))
        return Unreadable(path, *problem);

    QStringList lines;
    QStringList problems;
    QJsonObject sections;
    QJsonArray bad;
    const bool hasLinkage = IniFile(path).HasSection(settings::LinkageSection);
    std::string_view section;
    for (const ShownValue& shown : ReadProfile(path)) {
        const ProfileKey& key = *shown.key;
        const QString name = Q(key.key.name);
        const QString sectionName = Q(key.key.section);
        if (key.key.section != section) {
            section = key.key.section;
            lines.append(u'[' + sectionName + u']');
            if (section == settings::LinkageSection && !hasLinkage)
                lines.append(QStringLiteral("  (no [Linkage] section: apply sends the code set "
                                            "alone)"));
        }
        QJsonObject item;
        item.insert(QStringLiteral("stored"), shown.stored);
        if (!shown.value) {
            item.insert(QStringLiteral("value"), QJsonValue(QJsonValue::Null));
            item.insert(QStringLiteral("valid"), true);
            if (hasLinkage)
                lines.append(QStringLiteral("  %1: not set; apply does not send it").arg(name));
        } else {
            const QString value = Q(*shown.value);
            item.insert(QStringLiteral("value"), value);
            const auto rule = BrokenRule(key, *shown.value);
            item.insert(QStringLiteral("valid"), !rule.has_value());
            QString line = QStringLiteral("  %1=%2").arg(name, value);
            if (!shown.stored)
                line += QStringLiteral("   (no key in the file: its default)");
            if (rule) {
                line += QStringLiteral("   INVALID");
                item.insert(QStringLiteral("rule"), *rule);
                problems.append(
                    QStringLiteral("%1='%2' in [%3] %4").arg(name, value, sectionName, *rule));
                QJsonObject entry;
                entry.insert(QStringLiteral("key"), sectionName + u'.' + name);
                entry.insert(QStringLiteral("value"), value);
                entry.insert(QStringLiteral("rule"), *rule);
                bad.append(entry);
            }
            lines.append(line);
        }
        QJsonObject sectionJson = sections.value(sectionName).toObject();
        sectionJson.insert(name, item);
        sections.insert(sectionName, sectionJson);
    }
    QJsonObject linkage = sections.value(QStringLiteral("Linkage")).toObject();
    linkage.insert(QStringLiteral("present"), hasLinkage);
    sections.insert(QStringLiteral("Linkage"), linkage);

    Outcome outcome;
    if (!problems.isEmpty()) {
        outcome = Outcome::Failure(
            ExitBadCode, QStringLiteral("invalid-values"),
            QStringList{
                QStringLiteral("%1 value(s) of %2 are not valid").arg(problems.size()).arg(path)} +
                problems);
        outcome.partial = lines;
    } else {
        outcome.lines = lines;
    }
    outcome.data.insert(QStringLiteral("profile"), path);
    outcome.data.insert(QStringLiteral("sections"), sections);
    outcome.data.insert(QStringLiteral("problems"), bad);
    return outcome;
}

Outcome ProfileSet(const QString& file, const QString& keyName, const QString& value) {
    const QString path = Absolute(file);
    if (const auto problem = UnreadableProfile(path, false))
        return Unreadable(path, *problem);
    const ProfileKey* key = FindProfileKey(keyName);
    if (key == nullptr) {
        QStringList names;
        for (const ProfileKey& k : ProfileKeys)
            names.append(Q(k.key.name));
        Outcome outcome = Outcome::Failure(
            ExitUsage, QStringLiteral("unknown-key"),
            {QStringLiteral("'%1' is no key of a profile: %2 (or Section.Key, e.g. Option.Open)")
                 .arg(keyName, names.join(QStringLiteral(", ")))});
        return outcome;
    }
    const QString name = Q(key->key.name);
    const QString section = Q(key->key.section);
    const std::string text = value.toStdString();
    QJsonObject data;
    data.insert(QStringLiteral("profile"), path);
    data.insert(QStringLiteral("key"), section + u'.' + name);
    data.insert(QStringLiteral("value"), value);
    if (const auto rule = BrokenRule(*key, text)) {
        Outcome outcome = Outcome::Failure(ExitBadCode, QStringLiteral("invalid-value"),
                                           {QStringLiteral("%1='%2' %3").arg(name, value, *rule),
                                            QStringLiteral("%1 was not changed.").arg(path)});
        outcome.data = data;
        outcome.data.insert(QStringLiteral("rule"), *rule);
        return outcome;
    }
    try {
        IniFile(path).WriteString(key->key.section, key->key.name, text);
    } catch (const EIniFileException& e) {
        Outcome outcome = Outcome::Failure(ExitProfileUnreadable,
                                           QStringLiteral("profile-unwritable"), {Q(e.what())});
        outcome.data = data;
        return outcome;
    }
    Outcome outcome;
    outcome.lines = {QStringLiteral("%1=%2 in [%3] of %4").arg(name, value, section, path)};
    outcome.data = data;
    return outcome;
}

} // namespace dalmora::cli
