// `profile init|show|set`: a code profile made, read and changed as the tools
// read it, every value checked.
#include "command.h"
#include "commands.h"
#include "filenames.h"
#include "language.h"
#include "profilecheck.h"
#include "qtext.h"

#include "protocol/frame.h"
#include "protocol/linkage.h"
#include "protocol/mappings.h"
#include "settings/codeset.h"
#include "settings/inifile.h"
#include "settings/profile.h"

#include <QJsonArray>

#include <vector>

#include <sys/stat.h>

namespace dalmora::cli {

namespace {

// Baud texts joined by ', ' in table order, for the comment written above the baud key.
std::string BaudList() {
    std::string list;
    for (std::string_view text : protocol::BaudTexts)
        list += (list.empty() ? "" : ", ") + std::string(text);
    return list;
}

// The one-line comment above each key of a new profile.
std::string Comment(const ProfileKey& key) {
    // The comments are in English only, as they are written into the file. The Open code's comment
    // explains the format, and the comments of the other three codes refer to it.
    switch (key.kind) {
    case ValueKind::Code:
        if (key.type == protocol::FrameOpenCode)
            return "Open code: hex bytes separated by blanks, e.g. 7E 01 0A; the default 0 is "
                   "no code, a download refuses it";
        return std::string(protocol::FrameTypeName(key.type)) + " (" + std::string(key.key.name) +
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
        // Delay and yes/no comments start with the subject of the linkage setting, looked up by
        // the key's frame type.
        return std::string(protocol::FindLinkage(key.type)->subject) +
               " sent by dalmora-cli apply: 1分钟 to 9分钟, or 1 to 9";
    case ValueKind::YesNo:
        return std::string(protocol::FindLinkage(key.type)->subject) +
               " follows the system (dalmora-cli apply): 是 or 否, or on or off";
    }
    return {};
}

// A key's value as the tools read it: [Option] as the window loads it (a
// missing key as its default, a parity digit as its text), [Linkage] as
// stored (nothing when missing).
struct ShownValue {
    const ProfileKey* key;
    // Empty only for a [Linkage] key that the file lacks; an [Option] key always has a value, its
    // default when the key is missing.
    std::optional<std::string> value;
    bool stored; // the file holds the key
};

std::vector<ShownValue> ReadProfile(const settings::IniDocument& file) {
    // Loads the code set and the linkage values through the settings library, then pairs each
    // ProfileKey with its value. [Linkage] values are taken by position, so ProfileKeys must list
    // the linkage keys in the same order as LinkageTexts holds them.
    const settings::CodeSet codes = settings::LoadCodeSet(file);
    const settings::LinkageTexts linkage = settings::LoadLinkage(file);
    std::vector<ShownValue> values;
    std::size_t linkageIndex = 0;
    for (const ProfileKey& key : ProfileKeys) {
        // `stored` is read separately from the value, so a key found in the file can be told apart
        // from a default filled in by the loader.
        const bool stored = settings::ReadKey(file, key.key).has_value();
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

Outcome Unreadable(const QString& path, const Said& problem) {
    // Any read problem becomes a 'profile-unreadable' failure that names the file in both its
    // message and its data.
    Outcome outcome =
        Outcome::Failure(ExitProfileUnreadable, QStringLiteral("profile-unreadable"),
                         {Sentence("cannot read the profile %1: %2", "无法读取配置文件 %1：%2")
                              .arg(ShownFile(path), problem)});
    outcome.data.insert(QStringLiteral("profile"), path);
    return outcome;
}

// The file that a profile command reads: a named file, read once, or
// standard input.
struct ProfileSource {
    QByteArray path; // empty for standard input
    QString shown;   // for messages and JSON
    settings::IniDocument document;
};

// Reads the profile `file` names; the failure when it cannot be read.
std::optional<Outcome> ReadSource(const QByteArray& file, ProfileSource& source) {
    // '-' reads standard input up to the settings size limit and leaves `path` empty. Any other
    // name is made absolute and checked by UnreadableProfile before loading, so a FIFO or a device
    // is refused before it is opened.
    if (file == StandardInputName) {
        source.shown = QString::fromLatin1(StandardInputText);
        StandardInput input = ReadStandardInput(settings::IniFileSizeLimit);
        if (input.problem)
            return Unreadable(source.shown, *input.problem);
        source.document = settings::IniDocument::FromBytes(std::move(input.bytes));
        return std::nullopt;
    }
    source.path = AbsolutePath(file);
    source.shown = DisplayName(source.path);
    if (const auto problem = UnreadableProfile(source.path))
        return Unreadable(source.shown, *problem);
    source.document = settings::IniDocument::Load(source.path.toStdString());
    return std::nullopt;
}

QJsonArray UnknownKeysJson(const std::vector<UnknownKey>& keys) {
    // Each unknown [Linkage] key becomes a problem entry shaped like an invalid value's entry,
    // with `unknown` set to true and the nearest valid name added.
    QJsonArray list;
    for (const UnknownKey& key : keys) {
        QJsonObject entry;
        entry.insert(QStringLiteral("key"), key.section + u'.' + key.name);
        entry.insert(QStringLiteral("unknown"), true);
        entry.insert(QStringLiteral("nearest"), key.nearest);
        entry.insert(QStringLiteral("rule"), QStringLiteral("is no linkage setting"));
        list.append(entry);
    }
    return list;
}

Said UnableToWrite(const QString& path) {
    return Sentence("Unable to write to %1", "无法写入 %1").arg(path);
}

Said NotChanged(const QString& path) {
    return Sentence("%1 was not changed.", "%1 没有改动。").arg(path);
}

} // namespace

Outcome ProfileInit(const QByteArray& file, bool force) {
    const QByteArray absolute = AbsolutePath(file);
    const QString path = DisplayName(absolute);
    struct stat st {};
    // Refuses when stat succeeds on the path, whatever kind of file is there, unless --force is
    // given. If stat fails for any reason the write goes ahead, and any error then comes from the
    // write itself.
    if (::stat(absolute.constData(), &st) == 0 && !force) {
        Outcome outcome = Outcome::Failure(ExitProfileUnreadable, QStringLiteral("profile-exists"),
                                           {Sentence("%1 exists already; --force replaces it",
                                                     "%1 已经存在；用 --force 才会替换它")
                                                .arg(path)});
        outcome.data.insert(QStringLiteral("profile"), path);
        return outcome;
    }
    std::vector<settings::ProfileLine> lines;
    // Every key with its fallback value and a one-line comment, in ProfileKeys order: [Option]
    // first, then [Linkage].
    for (const ProfileKey& key : ProfileKeys)
        lines.push_back({key.key, std::string(key.key.fallback), Comment(key)});
    try {
        settings::WriteNewProfile(
            absolute.toStdString(),
            "Code profile for the central control unit: [Option] as the window "
            "imports and exports it, [Linkage] for dalmora-cli apply",
            lines);
    } catch (const settings::EIniFileException& e) {
        // A write failure only says that the file cannot be written, and uses the same exit code
        // as an unreadable profile.
        Outcome outcome = Outcome::Failure(
            ExitProfileUnreadable, QStringLiteral("profile-unwritable"), {UnableToWrite(path)});
        outcome.data.insert(QStringLiteral("profile"), path);
        return outcome;
    }
    Outcome outcome;
    outcome.lines = {Sentence("wrote %1: every key with its default; the four codes are "
                              "still to be set (dalmora-cli profile set %1 Open '7E 01')",
                              "已写入 %1：每个键都是默认值；四个代码还需要设置"
                              "（dalmora-cli profile set %1 Open '7E 01'）")
                         .arg(path)};
    outcome.data.insert(QStringLiteral("profile"), path);
    return outcome;
}

namespace {

// A profile's keys as `profile show` shows them: lines for people, the
// sections for JSON, and each value that breaks its rule.
struct ShownProfile {
    SaidList lines;
    SaidList problems;
    QJsonObject sections;
    QJsonArray bad;
};

ShownProfile ShowKeys(const settings::IniDocument& document) {
    // Walks ReadProfile's values in table order and builds, in one pass, the text lines, the JSON
    // sections and the list of values that break their rule.
    ShownProfile shownProfile;
    SaidList& lines = shownProfile.lines;
    SaidList& problems = shownProfile.problems;
    QJsonObject& sections = shownProfile.sections;
    QJsonArray& bad = shownProfile.bad;
    const bool hasLinkage = document.HasSection(settings::LinkageSection);
    std::string_view section;
    for (const ShownValue& shown : ReadProfile(document)) {
        const ProfileKey& key = *shown.key;
        const QString name = Q(key.key.name);
        const QString sectionName = Q(key.key.section);
        // A heading is added whenever the section changes. This gives one heading per section
        // because ProfileKeys keeps each section's keys together.
        if (key.key.section != section) {
            section = key.key.section;
            lines.append(Said::Same(u'[' + sectionName + u']'));
            if (section == settings::LinkageSection && !hasLinkage)
                lines.append(Sentence("  (no [Linkage] section: apply sends the code set alone)",
                                      "  （没有 [Linkage] 节：apply 只发送代码组）"));
        }
        QJsonObject item;
        item.insert(QStringLiteral("stored"), shown.stored);
        // Only a [Linkage] key can lack a value, and it counts as valid. Its 'not set' line
        // appears only when the file has a [Linkage] section; otherwise the note under the heading
        // already covers it.
        if (!shown.value) {
            item.insert(QStringLiteral("value"), QJsonValue(QJsonValue::Null));
            item.insert(QStringLiteral("valid"), true);
            if (hasLinkage)
                lines.append(Sentence("  %1: not set; apply does not send it",
                                      "  %1：未设置；apply 不发送它")
                                 .arg(name));
        } else {
            const QString value = Q(*shown.value);
            item.insert(QStringLiteral("value"), value);
            const auto rule = BrokenRule(key, *shown.value);
            item.insert(QStringLiteral("valid"), !rule.has_value());
            // The file's own bytes, with their meaning beside them in English.
            Said line = Said::Same(QStringLiteral("  %1=%2").arg(name, value));
            // Only a valid value gets its English meaning beside it.
            if (!rule)
                line = line + MeaningBeside(value);
            if (!shown.stored)
                line = line + Sentence("   (no key in the file: its default)",
                                       "   （文件中没有这个键：用的是默认值）");
            // An invalid value is marked on its line, gets its rule in its JSON item, and is added
            // to both the messages (with the value clipped) and `bad` (with the value whole).
            if (rule) {
                line = line + Sentence("   INVALID", "   无效");
                item.insert(QStringLiteral("rule"), rule->plain());
                problems.append(Sentence("%1='%2' in [%3] %4", "[%3] 中的 %1='%2' %4")
                                    .arg(name, Clipped(value), sectionName, *rule));
                QJsonObject entry;
                entry.insert(QStringLiteral("key"), sectionName + u'.' + name);
                entry.insert(QStringLiteral("value"), value);
                entry.insert(QStringLiteral("rule"), rule->plain());
                bad.append(entry);
            }
            lines.append(line);
        }
        // value() returns the section's object by value, so it is taken out, extended and stored
        // back.
        QJsonObject sectionJson = sections.value(sectionName).toObject();
        sectionJson.insert(name, item);
        sections.insert(sectionName, sectionJson);
    }
    // Linkage.present tells JSON readers whether the file has the section at all, which null
    // values alone would not show.
    QJsonObject linkage = sections.value(QStringLiteral("Linkage")).toObject();
    linkage.insert(QStringLiteral("present"), hasLinkage);
    sections.insert(QStringLiteral("Linkage"), linkage);
    return shownProfile;
}

} // namespace

Outcome ProfileShow(const QByteArray& file) {
    ProfileSource source;
    if (auto failure = ReadSource(file, source))
        return std::move(*failure);
    const QString& path = source.shown;
    const settings::IniDocument& document = source.document;
    // A repeated [Option] or [Linkage] section is refused before anything is shown, since only its
    // first occurrence would be read.
    for (const std::string_view section : {settings::OptionSection, settings::LinkageSection})
        if (auto repeated = RepeatedSection(document, section, path,
                                            Sentence("Nothing is shown.", "什么也没有显示。"))) {
            repeated->data.insert(QStringLiteral("profile"), path);
            return std::move(*repeated);
        }
    const ShownProfile shown = ShowKeys(document);
    const SaidList& lines = shown.lines;
    const SaidList& problems = shown.problems;
    QJsonArray bad = shown.bad;

    // Keys of [Linkage] that name no setting, and keys of [Option] and [COM]
    // that no tool reads.
    const std::vector<UnknownKey> unknown = UnknownLinkageKeys(document);
    for (const QJsonValue& entry : UnknownKeysJson(unknown))
        bad.append(entry);
    QStringList ignored;
    const SaidList warnings = IgnoredKeyLines(document, path, &ignored);

    Outcome outcome;
    // Unknown [Linkage] keys decide the error word over invalid values, but both are listed. In
    // either failure the shown lines go to `partial`, so the profile's content is still reported.
    if (!unknown.empty()) {
        SaidList all = UnknownLinkageLines(unknown, path);
        all += problems;
        const Said first =
            problems.isEmpty()
                ? Sentence("%1 key(s) of [Linkage] in %2 are no linkage setting",
                           "%2 的 [Linkage] 中有 %1 个键不是联动设置")
                      .arg(qint64(unknown.size()), ShownFile(path))
                : Sentence("%1 key(s) of [Linkage] in %2 are no linkage setting, and %3 "
                           "value(s) are not valid",
                           "%2 的 [Linkage] 中有 %1 个键不是联动设置，另有 %3 个值无效")
                      .arg(qint64(unknown.size()), ShownFile(path), qint64(problems.size()));
        outcome = Outcome::Failure(ExitBadCode, QStringLiteral("unknown-linkage-key"),
                                   SaidList{first} + all);
        outcome.partial = lines;
    } else if (!problems.isEmpty()) {
        outcome = Outcome::Failure(
            ExitBadCode, QStringLiteral("invalid-values"),
            SaidList{Sentence("%1 value(s) of %2 are not valid", "%2 中有 %1 个值无效")
                         .arg(qint64(problems.size()), ShownFile(path))} +
                problems);
        outcome.partial = lines;
    } else {
        outcome.lines = lines;
    }
    // Warnings about ignored [Option] and [COM] keys are attached whether the outcome succeeds or
    // fails.
    outcome.warnings = warnings;
    outcome.data.insert(QStringLiteral("ignoredKeys"), QJsonArray::fromStringList(ignored));
    outcome.data.insert(QStringLiteral("profile"), path);
    outcome.data.insert(QStringLiteral("sections"), shown.sections);
    outcome.data.insert(QStringLiteral("problems"), bad);
    return outcome;
}

Outcome ProfileSet(const QByteArray& file, const QString& keyName, const QString& value) {
    // Every refusal leaves the file untouched: the file must be a readable regular file, the key
    // must be known and the value valid, and all of this is checked before the file is opened for
    // editing.
    const QByteArray absolute = AbsolutePath(file);
    const QString path = DisplayName(absolute);
    // `set` changes an existing profile only; a missing file is refused here and is not created.
    if (const auto problem = UnreadableProfile(absolute))
        return Unreadable(path, *problem);
    const ProfileKey* key = FindProfileKey(keyName);
    if (key == nullptr) {
        QStringList names;
        // Lists bare names only; the message adds that Section.Key is accepted too.
        for (const ProfileKey& k : ProfileKeys)
            names.append(Q(k.key.name));
        Outcome outcome = Outcome::Failure(
            ExitUsage, QStringLiteral("unknown-key"),
            {Sentence("'%1' is no key of a profile: %2 (or Section.Key, e.g. Option.Open)",
                      "“%1”不是配置文件的键：可用的是 %2（或 节.键，例如 Option.Open）")
                 .arg(keyName, names.join(QStringLiteral(", ")))});
        return outcome;
    }
    const QString name = Q(key->key.name);
    const QString section = Q(key->key.section);
    // The bytes of the command-line argument; both the check and the write use this same text.
    const std::string text = ArgumentBytes(value).toStdString();
    QJsonObject data;
    data.insert(QStringLiteral("profile"), path);
    data.insert(QStringLiteral("key"), section + u'.' + name);
    data.insert(QStringLiteral("value"), value);
    // The message quotes the value clipped, while the JSON data carry it whole.
    if (const auto rule = BrokenRule(*key, text)) {
        Outcome outcome =
            Outcome::Failure(ExitBadCode, QStringLiteral("invalid-value"),
                             {Sentence("%1='%2' %3", "%1='%2' %3").arg(name, Clipped(value), *rule),
                              NotChanged(path)});
        outcome.data = data;
        outcome.data.insert(QStringLiteral("rule"), rule->plain());
        return outcome;
    }
    try {
        // Read and written under the file's lock: a change that another
        // writer makes meanwhile waits, and is not lost.
        settings::IniEdit edit(absolute.toStdString());
        // Checked again on the document read under the lock, so the edit is refused if the file
        // holds a repeated section at that moment. The repeated-section data are laid over the
        // key's data.
        for (const std::string_view sectionName :
             {settings::OptionSection, settings::LinkageSection})
            if (auto repeated =
                    RepeatedSection(edit.document(), sectionName, path, NotChanged(path))) {
                QJsonObject all = data;
                for (auto it = repeated->data.begin(); it != repeated->data.end(); ++it)
                    all.insert(it.key(), it.value());
                repeated->data = all;
                return std::move(*repeated);
            }
        // An unknown [Linkage] key refuses every edit, even of an [Option] key, so `set` never
        // reports success on a profile that still holds such a key.
        const std::vector<UnknownKey> unknown = UnknownLinkageKeys(edit.document());
        if (!unknown.empty()) {
            Outcome outcome =
                Outcome::Failure(ExitBadCode, QStringLiteral("unknown-linkage-key"),
                                 UnknownLinkageLines(unknown, path) + SaidList{NotChanged(path)});
            outcome.data = data;
            outcome.data.insert(QStringLiteral("problems"), UnknownKeysJson(unknown));
            return outcome;
        }
        // Only this one key's value is written.
        edit.WriteString(key->key.section, key->key.name, text);
    } catch (const settings::EIniFileException&) {
        // Any settings-file error, whether from taking the lock, reading or writing, is reported
        // as an unwritable profile.
        Outcome outcome = Outcome::Failure(
            ExitProfileUnreadable, QStringLiteral("profile-unwritable"), {UnableToWrite(path)});
        outcome.data = data;
        return outcome;
    }
    Outcome outcome;
    // On success the new value is shown with its meaning beside it.
    outcome.lines = {Sentence("%1=%2 in [%3] of %4", "%4 的 [%3] 中 %1=%2")
                         .arg(name, WithMeaning(value), section, path)};
    outcome.data = data;
    return outcome;
}

int RunProfile(const Invocation& call) {
    const QStringList& rest = call.args;
    const QString sub = rest.value(0);
    // `wanted` counts the subcommand as well: init and show take 2 arguments (the word and the
    // file), set takes 4 (the word, file, key and value), and any other word gives -1.
    const qsizetype wanted = sub == QLatin1String("init") || sub == QLatin1String("show") ? 2
                             : sub == QLatin1String("set")                                ? 4
                                                                                          : -1;
    if (wanted < 0)
        return UsageError(Sentence("'profile' takes init FILE, show FILE or set FILE KEY VALUE",
                                   "profile 后面应是 init FILE、show FILE 或 set FILE KEY VALUE"),
                          call.json);
    if (rest.size() != wanted)
        return UsageError(
            sub == QLatin1String("set")
                ? Sentence("'profile set' takes FILE KEY VALUE",
                           "profile set 后面应是 FILE KEY VALUE")
                : Sentence("'profile %1' takes one FILE", "profile %1 后面应是一个 FILE").arg(sub),
            call.json);
    // --force is accepted only by init.
    if (call.force && sub != QLatin1String("init"))
        return UsageError(
            Sentence("only 'profile init' takes --force", "只有 profile init 接受 --force"),
            call.json);
    const QString what = QStringLiteral("profile ") + sub;
    const QByteArray file = ArgumentBytes(rest[1]);
    // Only show may read '-'; init and set write their file, and a file actually named '-' is
    // reached as ./-.
    if (file == StandardInputName && sub != QLatin1String("show"))
        return UsageError(Sentence("'profile %1' writes its FILE: '-' (standard input) "
                                   "cannot be written; name a file (./- for a file named -)",
                                   "profile %1 要写入它的 FILE：'-'（标准输入）无法写入；"
                                   "请指定一个文件（名为 - 的文件写作 ./-）")
                              .arg(sub),
                          call.json);
    if (sub == QLatin1String("init"))
        return Print(ProfileInit(file, call.force), what, call.json, call.quiet);
    if (sub == QLatin1String("show"))
        return Print(ProfileShow(file), what, call.json, call.quiet);
    return Print(ProfileSet(file, rest[2], rest[3]), what, call.json, call.quiet);
}

} // namespace dalmora::cli
