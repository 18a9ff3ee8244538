/*
 * Reads a profile into PreparedCodeSet and checks it before anything is sent; the profile is a
 * named file, standard input, or Dalmora.ini from the settings folder. ReadCodeSet fills the
 * source, the boxes and the data, and stops at the first problem with a failure Outcome. The
 * checks run in order: the file must be readable, [Option] must not repeat, every code must be
 * sendable, and baud and parity must be values of the window's lists. The "codeSet" object goes
 * into data before the code checks run, and PrepareCodeSet then adds "port" to whichever data
 * comes back.
 */
#include "preparedcodeset.h"

#include "filenames.h"
#include "profilecheck.h"
#include "qtext.h"
#include "stepreport.h"

#include "protocol/mappings.h"
#include "settings/codeset.h"
#include "settings/keys.h"
#include "settings/profile.h"

#include <QJsonArray>

#include <algorithm>
#include <string_view>

namespace dalmora::cli {

// A linear search of DownloadCodes that returns the first code with the type; a frame type with no
// download code gives nullopt.
std::optional<protocol::DownloadCode> CodeOfType(protocol::FrameType type) {
    for (const protocol::DownloadCode& code : protocol::DownloadCodes)
        if (code.type == type)
            return code;
    return std::nullopt;
}

// Only the TooLong verdict has a word of its own; every other verdict maps to "malformed-code".
QString ErrorWord(const protocol::CodeTextCheck& check) {
    return check.verdict == protocol::CodeTextVerdict::TooLong ? QStringLiteral("code-too-long")
                                                               : QStringLiteral("malformed-code");
}

QString Quoted(const std::string& text) {
    return u'\'' + Q(text) + u'\'';
}

Said NothingSent() {
    return Sentence("Nothing was sent.", "没有发送任何数据。");
}

namespace {

// The window's boxes as a download reads them, set from a stored code set.
protocol::PlainBoxTexts BoxesShowing(const settings::CodeSet& codes) {
    protocol::PlainBoxTexts boxes;
    protocol::ShowCodes(boxes, codes);
    return boxes;
}

// The [Option] key that stores the code of a code box.
std::string_view CodeKeyOf(protocol::Box box) {
    // Only the four code boxes have an [Option] key; any other box gives an empty view.
    switch (box) {
    case protocol::Box::Open:
        return settings::OptionOpen.name;
    case protocol::Box::Close:
        return settings::OptionClose.name;
    case protocol::Box::Video:
        return settings::OptionVideo.name;
    case protocol::Box::Rgb:
        return settings::OptionRgb.name;
    default:
        return {};
    }
}

// One field per CodeKeys entry, named by its key, plus baud and parity as their texts, the shown
// file name and whether the file was found.
QJsonObject CodeSetJson(const settings::CodeSet& codes, const CodeSetSource& source) {
    QJsonObject set;
    set.insert(QStringLiteral("file"), source.path);
    set.insert(QStringLiteral("found"), source.file.found());
    for (const auto& code : settings::CodeKeys)
        set.insert(Q(std::string(code.key.name)), Q(codes.*code.text));
    set.insert(QStringLiteral("BaudRate"), Q(codes.baud));
    set.insert(QStringLiteral("Parity"), Q(codes.parity));
    return set;
}

Outcome BadCodeOutcome(const protocol::DownloadCode& code, const protocol::BoxTexts& boxes,
                       const CodeSetSource& source) {
    // The text is taken from the boxes and checked again here, to get the verdict behind both the
    // explanation and the error word.
    const std::string text = boxes.text(code.box);
    const protocol::CodeTextCheck check = protocol::CheckCodeText(text);
    const std::string_view key = CodeKeyOf(code.box);

    SaidList lines{Said::Same(Q(code.malformedText))};
    lines.append(
        Sentence("The %1 (%2= in [Option] of %3) %4 %5", "%1（%3 的 [Option] 中的 %2=）%4 %5")
            .arg(FrameName(code.type), Q(std::string(key)), ShownFile(source.path), Quoted(text),
                 Unsendable(check)));
    // A missing key reads as its default: say so rather than blame the file's text.
    const std::string absent = "\x01";
    // The read passes a fallback unlike any text a file key is expected to hold, so getting it
    // back means the key is missing.
    if (source.file.ReadString(settings::OptionSection, key, absent) == absent)
        lines.append(Sentence("%1 has no key %2 in [Option]; the default '0' was used.",
                              "%1 的 [Option] 中没有键 %2；用的是默认值 '0'。")
                         .arg(ShownFile(source.path), Q(std::string(key))));
    lines.append(NothingSent());

    // The JSON data adds the key name and the frame type as a number.
    Outcome outcome = Outcome::Failure(ExitBadCode, ErrorWord(check), lines);
    outcome.data.insert(QStringLiteral("code"), Q(std::string(key)));
    outcome.data.insert(QStringLiteral("type"), int{code.type});
    return outcome;
}

// The window maps a baud or parity text outside its lists to 4800 or "no
// parity" without a word; the command line refuses it before sending.
std::optional<Outcome> BadSerialParameter(const protocol::BoxTexts& boxes,
                                          const CodeSetSource& source) {
    // Baud must equal a BaudTexts entry exactly, so a value with a trailing space fails. Parity
    // passes when it equals the text of a ParityForm.
    const std::string baud = boxes.text(protocol::Box::Baud);
    const std::string parity = boxes.text(protocol::Box::Parity);
    const bool baudOk = std::find(protocol::BaudTexts.begin(), protocol::BaudTexts.end(), baud) !=
                        protocol::BaudTexts.end();
    const bool parityOk =
        std::any_of(settings::ParityForms.begin(), settings::ParityForms.end(),
                    [&](const settings::ParityForm& form) { return form.text == parity; });
    if (baudOk && parityOk)
        return std::nullopt;

    QString key;
    QString value;
    QStringList accepted;
    // Only one key is reported: a bad baud hides a bad parity, which then shows on a later run.
    if (!baudOk) {
        key = QStringLiteral("BaudRate");
        value = Q(baud);
        for (std::string_view text : protocol::BaudTexts)
            accepted.append(Q(std::string(text)));
    } else {
        key = QStringLiteral("Parity");
        // The value as the file holds it: a digit that is none of the three
        // stays as it is after loading, a text shows as read.
        value = Q(parity);
        // The accepted parity values list all the texts first, then all the digits.
        for (const settings::ParityForm& form : settings::ParityForms)
            accepted.append(Q(std::string(form.text)));
        for (const settings::ParityForm& form : settings::ParityForms)
            accepted.append(Q(std::string(form.digit)));
    }
    Outcome outcome =
        Outcome::Failure(ExitBadCode, QStringLiteral("bad-serial-parameter"),
                         {Sentence("%1=%2 in [Option] of %3 is not a value of the window's list",
                                   "%3 的 [Option] 中的 %1=%2 不是窗口列表中的值")
                              .arg(key, u'\'' + value + u'\'', ShownFile(source.path)),
                          Sentence("%1 takes one of: %2.", "%1 只能取以下之一：%2。")
                              .arg(key, accepted.join(QStringLiteral(", "))),
                          NothingSent()});
    outcome.data.insert(QStringLiteral("key"), key);
    outcome.data.insert(QStringLiteral("value"), value);
    outcome.data.insert(QStringLiteral("accepted"), QJsonArray::fromStringList(accepted));
    return outcome;
}

std::optional<Outcome> ReadCodeSet(const QByteArray& profile, PreparedCodeSet& prepared) {
    CodeSetSource& source = prepared.source;
    // The shared failure for a profile that cannot be read. With settingsFile set it adds the
    // --profile hint, which is meant for when the default Dalmora.ini was read.
    const auto unreadable = [&](const Said& problem, bool settingsFile) {
        SaidList lines{Sentence("cannot read the profile %1: %2", "无法读取配置文件 %1：%2")
                           .arg(ShownFile(source.path), problem),
                       Sentence("The profile was not read and nothing was sent.",
                                "配置文件没有读取，也没有发送任何数据。")};
        if (settingsFile)
            lines.append(Sentence("Without --profile the code set is that of Dalmora.ini, "
                                  "which the window writes; name a profile with --profile.",
                                  "没有 --profile 时，代码组取自窗口写入的 Dalmora.ini；"
                                  "请用 --profile 指定配置文件。"));
        Outcome outcome =
            Outcome::Failure(ExitProfileUnreadable, QStringLiteral("profile-unreadable"), lines);
        outcome.data.insert(QStringLiteral("profile"), source.path);
        return outcome;
    };
    // Standard input is read up to IniFileSizeLimit, and the profile is then shown by the standard
    // input name.
    if (profile == StandardInputName) {
        source.path = QString::fromLatin1(StandardInputText);
        StandardInput input = ReadStandardInput(settings::IniFileSizeLimit);
        if (input.problem)
            return unreadable(*input.problem, false);
        source.file = settings::IniDocument::FromBytes(std::move(input.bytes));
    } else {
        QByteArray path;
        // An empty profile means no --profile was given, so Dalmora.ini is looked up in the
        // settings folder. When there is no such folder, the failure names the bare file name and
        // leaves out the hint.
        if (profile.isEmpty()) {
            const std::optional<std::string> settings =
                settings::ResolveIniPath(settings::SettingsFileName);
            if (!settings) {
                source.path = QString::fromLatin1(settings::SettingsFileName);
                return unreadable(
                    Said::Both(QString::fromStdString(settings::NoConfigurationFolder()),
                               QString::fromStdString(settings::NoConfigurationFolderChinese())),
                    false);
            }
            path = QByteArray::fromStdString(*settings);
        } else {
            // A bare name means the file in the current folder, not the settings folder.
            path = AbsolutePath(profile);
        }
        source.path = DisplayName(path);
        // The file must be there, Dalmora.ini too: without it every code would
        // read as its default '0', which is no code text.
        if (const auto problem = UnreadableProfile(path))
            return unreadable(*problem, profile.isEmpty());
        source.file = settings::IniDocument::Load(path.toStdString());
    }

    // A repeated [Option] section fails before any code is loaded, and its outcome gains the
    // profile path.
    if (auto repeated =
            RepeatedSection(source.file, settings::OptionSection, source.path, NothingSent())) {
        repeated->data.insert(QStringLiteral("profile"), source.path);
        return repeated;
    }
    // The stored set is shown in boxes as the window would show it, and the download and the
    // checks below read those texts.
    const settings::CodeSet codes = settings::LoadCodeSet(source.file);
    prepared.boxes = BoxesShowing(codes);
    prepared.data.insert(QStringLiteral("codeSet"), CodeSetJson(codes, source));

    // Unlike the window, every code is checked before the first frame goes out,
    // and so are the serial parameters.
    if (const auto bad = protocol::FirstBadCode(prepared.boxes))
        return With(BadCodeOutcome(*bad, prepared.boxes, source), prepared.data);
    // Reached only when every code passed, so baud and parity are judged only once the codes are
    // fine.
    if (auto bad = BadSerialParameter(prepared.boxes, source))
        return With(std::move(*bad), prepared.data);
    return std::nullopt;
}

} // namespace

std::optional<Outcome> PrepareCodeSet(const QByteArray& profile, const std::string& port,
                                      PreparedCodeSet& prepared) {
    // "port" goes into the failure's data, or into prepared.data when nullopt comes back and the
    // set is ready to send.
    std::optional<Outcome> failure = ReadCodeSet(profile, prepared);
    (failure ? failure->data : prepared.data).insert(QStringLiteral("port"), Q(port));
    return failure;
}

} // namespace dalmora::cli
