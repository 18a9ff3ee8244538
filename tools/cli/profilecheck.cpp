/*
 * Checks a code profile's keys and values before the command line writes or sends them, and words
 * each refusal in English and Chinese. ProfileKeys lists every key in one table: the six [Option]
 * keys first, then one key for each linkage setting, each tagged with the kind of value it takes
 * and the frame that value goes in. FindProfileKey, BrokenRule and LinkageListText all read that
 * table. UnreadableProfile and RepeatedSection refuse a file as a whole, while UnknownKeys matches
 * a section's key names against the known ones and suggests the nearest by edit distance. Clipped
 * keeps quoted names and values short.
 */
#include "profilecheck.h"

#include "filenames.h"
#include "language.h"
#include "protocol/download.h"
#include "protocol/mappings.h"
#include "settings/inifile.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::cli {

namespace {

// Converts by explicit length, so a view that is not null-terminated, or that holds a zero byte,
// is read in full.
QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Profiles larger than the settings library reads are refused with a reason.
constexpr qint64 MaxProfileBytes = static_cast<qint64>(settings::IniFileSizeLimit);

// The baud texts joined by commas in table order, for the message about a baud value that matches
// none of them.
QString BaudChoices() {
    QStringList texts;
    for (std::string_view text : protocol::BaudTexts)
        texts.append(Q(text));
    return texts.join(QStringLiteral(", "));
}

// The parity texts as stored, each with its English for English readers,
// then the digits.
Said ParityChoices() {
    // Two passes, so every text comes before every digit, instead of text and digit alternating.
    SaidList texts;
    for (const settings::ParityForm& form : settings::ParityForms)
        texts.append(WithMeaning(Q(form.text)));
    for (const settings::ParityForm& form : settings::ParityForms)
        texts.append(Said::Same(Q(form.digit)));
    return Joined(texts, Said::Same(QStringLiteral(", ")));
}

} // namespace

// Decodes only a bounded prefix, so a huge value costs no more than a short one. With QuoteLimit
// 64 the bound is 260 bytes: a 300-byte ASCII value is decoded up to byte 260, gets the marker,
// and the QString overload then cuts it to 64 characters followed by '…'.
QString Clipped(std::string_view utf8) {
    // A character takes at most four bytes: decode no more than is shown.
    const std::size_t most = static_cast<std::size_t>(QuoteLimit) * 4 + 4;
    std::size_t take = std::min(utf8.size(), most);
    // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx), so the cut
    // falls on the start of a character and no multi-byte character is split into replacement
    // characters.
    while (take < utf8.size() && take > 0 &&
           (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80)
        --take;
    QString text = Q(utf8.substr(0, take));
    // The marker is there to make the text longer than QuoteLimit, so the overload below cuts it
    // and adds '…'. Normally the prefix already holds more than QuoteLimit characters, and the
    // marker falls beyond the cut.
    if (take < utf8.size())
        text += QChar(0xFFFF); // more follows: cut and marked below
    return Clipped(text);
}

QString Clipped(const QString& text) {
    // A text of exactly QuoteLimit UTF-16 units is kept whole; a longer one keeps its first
    // QuoteLimit units and gets '…'.
    if (text.size() <= QuoteLimit)
        return text;
    qsizetype cut = QuoteLimit;
    // Steps back one unit when the last kept unit is a high surrogate, so a character outside the
    // BMP is not split; the result then holds 63 units before '…'.
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

// Reports the line of the second occurrence; returns nothing when the section appears at most
// once. The failure also carries the section name and that line in its data, so JSON readers need
// not parse the sentence.
std::optional<Outcome> RepeatedSection(const settings::IniDocument& file, std::string_view section,
                                       const QString& shown, const Said& after) {
    const std::optional<std::size_t> line = file.RepeatedSection(section);
    if (!line)
        return std::nullopt;
    const QString name = Q(section);
    Outcome outcome = Outcome::Failure(
        ExitBadCode, QStringLiteral("repeated-section"),
        {Sentence("[%1] stands twice in %2, again at line %3: only the first is read; "
                  "merge the two",
                  "%2 中 [%1] 出现了两次，第 %3 行是第二次：只读取第一个；请把两节合并")
             .arg(name, ShownFile(shown), static_cast<qulonglong>(*line)),
         after});
    outcome.data.insert(QStringLiteral("section"), name);
    outcome.data.insert(QStringLiteral("line"), static_cast<qint64>(*line));
    return outcome;
}

Said Unsendable(const protocol::CodeTextCheck& check) {
    // A too-long code gets the protocol's own reason in both languages. Any other verdict is
    // reported as malformed text, with an example of the accepted form.
    if (check.verdict == protocol::CodeTextVerdict::TooLong)
        return Sentence("%1.", "%1。")
            .arg(Said::Both(Q(protocol::CodeTextReason(check)),
                            Q(protocol::CodeTextReasonChinese(check))));
    return Sentence("is not valid code text. Write each byte as two hex digits, or as one digit "
                    "followed by a space, and separate bytes by spaces, e.g. '7E 01'.",
                    "不是有效的代码文本。每个字节写成两个十六进制数字，或一个数字后跟一个空格，"
                    "字节之间用空格隔开，例如 '7E 01'。");
}

// Only a regular file is opened at all: a FIFO would block the open until a
// writer came, a device (/dev/zero) never ends.
std::optional<Said> UnreadableProfile(const QByteArray& path) {
    const QByteArray& name = path;
    struct stat st {};
    // stat follows symbolic links, so a link is judged by the file it points to. ENOENT gets its
    // own words; any other error gets the system's words for errno.
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return Sentence("no such file", "没有这个文件");
        return SystemWords(errno);
    }
    // The checks run from the most specific reason to the most general; anything left that is not
    // a regular file, a socket for instance, gets the general sentence.
    if (S_ISDIR(st.st_mode))
        return Sentence("it is a folder", "它是一个文件夹");
    if (S_ISFIFO(st.st_mode))
        return Sentence("it is a FIFO (named pipe), not a regular file",
                        "它是一个 FIFO（命名管道），不是普通文件");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return Sentence("it is a device, not a regular file", "它是一个设备，不是普通文件");
    if (!S_ISREG(st.st_mode))
        return Sentence("it is not a regular file", "它不是普通文件");
    // A size exactly at the limit is accepted; one byte more is refused, and the message gives
    // both counts.
    if (st.st_size > MaxProfileBytes)
        return Sentence("it holds %1 bytes; a profile is read only up to 16 MiB (%2 bytes)",
                        "它有 %1 个字节；配置文件最多只读 16 MiB（%2 个字节）")
            .arg(static_cast<qint64>(st.st_size), MaxProfileBytes);
    // Regular, so the open cannot block.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // This open only proves that the file can be read now, for instance that its permissions allow
    // it. The descriptor is closed at once, and the caller reads the file afterwards.
    if (fd < 0)
        return SystemWords(errno);
    ::close(fd);
    return std::nullopt;
}

// Accepts a single digit from 1 to 9, alone or followed by 分钟. '5' and '5分钟' both give '5分钟'; '0',
// '10', '分钟' and '' give nothing.
std::optional<std::string> DelayText(const QString& value) {
    static const QString minutes = QStringLiteral("分钟");
    QString digits = value;
    if (digits.endsWith(minutes))
        digits.chop(minutes.size());
    if (digits.size() != 1 || digits[0] < u'1' || digits[0] > u'9')
        return std::nullopt;
    return (digits + minutes).toStdString();
}

std::optional<std::string> YesNoText(const QString& value) {
    // Matches exactly, letter case included, so 'ON' or 'Off' gives nothing.
    if (value == QLatin1String("on") || value == QStringLiteral("是"))
        return std::string("是");
    if (value == QLatin1String("off") || value == QStringLiteral("否"))
        return std::string("否");
    return std::nullopt;
}

std::optional<std::string> LinkageListText(protocol::LinkageValue value, const QString& text) {
    // Picks the reader by the setting's value kind; an enum value outside the two cases falls
    // through to nothing.
    switch (value) {
    case protocol::LinkageValue::Minutes:
        return DelayText(text);
    case protocol::LinkageValue::YesNo:
        return YesNoText(text);
    }
    return std::nullopt;
}

namespace {

// Baud and parity both go in the serial-parameters frame. None of these keys has a linkage word,
// so word is null.
constexpr std::array<ProfileKey, OptionKeyCount> OptionKeys{{
    {settings::OptionOpen, ValueKind::Code, protocol::FrameOpenCode, nullptr},
    {settings::OptionClose, ValueKind::Code, protocol::FrameCloseCode, nullptr},
    {settings::OptionVideo, ValueKind::Code, protocol::FrameVideoCode, nullptr},
    {settings::OptionRgb, ValueKind::Code, protocol::FrameRgbCode, nullptr},
    {settings::OptionBaud, ValueKind::Baud, protocol::FrameSerialParams, nullptr},
    {settings::OptionParity, ValueKind::Parity, protocol::FrameSerialParams, nullptr},
}};

// The [Option] keys, then each linkage setting under its [Linkage] key.
constexpr std::array<ProfileKey, ProfileKeyCount> AllProfileKeys() {
    // Built at compile time. The i-th linkage key goes at index OptionKeys.size() + i and is
    // paired with the i-th linkage setting, which relies on settings::LinkageKeys and
    // protocol::LinkageSettings having the same length and order.
    std::array<ProfileKey, ProfileKeyCount> keys{};
    for (std::size_t i = 0; i < OptionKeys.size(); ++i)
        keys[i] = OptionKeys[i];
    for (std::size_t i = 0; i < protocol::LinkageSettings.size(); ++i) {
        const protocol::LinkageSetting& setting = protocol::LinkageSettings[i];
        keys[OptionKeys.size() + i] = {
            settings::LinkageKeys[i],
            setting.value == protocol::LinkageValue::Minutes ? ValueKind::Delay : ValueKind::YesNo,
            setting.type, setting.word.data()};
    }
    return keys;
}

} // namespace

const std::array<ProfileKey, ProfileKeyCount> ProfileKeys = AllProfileKeys();

// Pointers into ProfileKeys, which has static storage, so they stay valid for the whole run; entry
// i is the i-th linkage setting.
std::array<const ProfileKey*, protocol::LinkageSettings.size()> LinkageProfileKeys() {
    std::array<const ProfileKey*, protocol::LinkageSettings.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = &ProfileKeys[OptionKeys.size() + i];
    return keys;
}

const ProfileKey* FindProfileKey(const QString& name) {
    // Compares each key against its bare name and against Section.Key, ignoring letter case, and
    // returns the first match in table order. If a bare name stood in both sections, the [Option]
    // key would therefore be found.
    for (const ProfileKey& key : ProfileKeys) {
        const QString bare = Q(key.key.name);
        const QString full = Q(key.key.section) + u'.' + bare;
        if (name.compare(bare, Qt::CaseInsensitive) == 0 ||
            name.compare(full, Qt::CaseInsensitive) == 0)
            return &key;
    }
    return nullptr;
}

std::optional<Said> BrokenRule(const ProfileKey& key, const std::string& value) {
    // Each kind has its own rule. The returned message follows the quoted value in a sentence,
    // which is why it starts in lowercase.
    switch (key.kind) {
    case ValueKind::Code: {
        // A code is valid exactly when CodeFrame can build its frame; only when it cannot is the
        // text checked again to say why.
        if (protocol::CodeFrame(key.type, value))
            return std::nullopt;
        return Unsendable(protocol::CheckCodeText(value));
    }
    case ValueKind::Baud:
        // A baud value must match a listed text byte for byte, so even a trailing blank makes it
        // fail.
        if (std::find(protocol::BaudTexts.begin(), protocol::BaudTexts.end(), value) !=
            protocol::BaudTexts.end())
            return std::nullopt;
        return Sentence("is none of the baud list: %1.", "不在波特率列表中：%1。")
            .arg(BaudChoices());
    case ValueKind::Parity:
        // Either stored form of a parity is valid: the text or its digit.
        if (std::any_of(settings::ParityForms.begin(), settings::ParityForms.end(),
                        [&](const settings::ParityForm& form) {
                            return form.text == value || form.digit == value;
                        }))
            return std::nullopt;
        return Sentence("is none of the parity list: %1.", "不在校验方式列表中：%1。")
            .arg(ParityChoices());
    case ValueKind::Delay:
    case ValueKind::YesNo:
        // Both kinds go through the same conversion that turns a value into what is sent, so a
        // value that passes here can be converted for sending.
        if (LinkageListText(key, value))
            return std::nullopt;
        return key.kind == ValueKind::Delay
                   ? Sentence("is not a shutdown delay: %1 to %2, or 1 to 9.",
                              "不是关机延时：应为 %1 到 %2，或 1 到 9。")
                         .arg(WithMeaning(QStringLiteral("1分钟")),
                              WithMeaning(QStringLiteral("9分钟")))
                   : Sentence("is neither %1 nor %2 (on or off).",
                              "既不是 %1 也不是 %2（on 或 off）。")
                         .arg(WithMeaning(QStringLiteral("是")), WithMeaning(QStringLiteral("否")));
    }
    return std::nullopt;
}

std::optional<std::string> LinkageListText(const ProfileKey& key, const std::string& value) {
    // Converts only when the key's frame type names a linkage setting and the key belongs to
    // [Linkage]; an [Option] key always gives nothing.
    if (const protocol::LinkageSetting* setting = protocol::FindLinkage(key.type);
        setting != nullptr && key.key.section == settings::LinkageSection)
        return LinkageListText(setting->value, QString::fromStdString(value));
    return std::nullopt;
}

namespace {

// Letter case and blanks aside.
QString Folded(const QString& name) {
    // Drops blanks and tabs and lowercases the rest, so 'Shutdown Delay' and 'shutdowndelay' fold
    // to the same text.
    QString folded;
    for (const QChar c : name)
        if (c != u' ' && c != u'\t')
            folded += c.toLower();
    return folded;
}

// Levenshtein distance kept in a single row. Before row[j] is overwritten, `above` keeps its old
// value, which becomes the diagonal for j+1. Example: 'opne' to 'open' costs 2, two substitutions,
// since swapping two letters is not one step.
qsizetype EditDistance(const QString& a, const QString& b) {
    std::vector<qsizetype> row(static_cast<std::size_t>(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[static_cast<std::size_t>(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const auto at = static_cast<std::size_t>(j);
            const qsizetype above = row[at];
            row[at] =
                std::min({row[at] + 1, row[at - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// A key names `known` as the settings files match names: ASCII letter case aside.
bool SameKey(const std::string& name, std::string_view known) {
    // Lengths must be equal and only ASCII letters are folded, so 'OPEN' matches 'Open', while any
    // byte outside A–Z and a–z must match exactly.
    return name.size() == known.size() &&
           std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) {
               const auto fold = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return fold(a) == fold(b);
           });
}

// The [Linkage] key names, taken from LinkageKeys at compile time and kept in the same order.
constexpr auto LinkageNames = [] {
    std::array<std::string_view, settings::LinkageKeys.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = settings::LinkageKeys[i].name;
    return names;
}();
// The [Option] and [COM] names that some tool reads; any other key in these sections draws a
// warning from IgnoredKeyLines.
constexpr std::string_view OptionNames[] = {
    settings::OptionOpen.name, settings::OptionClose.name, settings::OptionVideo.name,
    settings::OptionRgb.name,  settings::OptionBaud.name,  settings::OptionParity.name};
constexpr std::string_view ComNames[] = {settings::ComPort.name, settings::ComBaud.name,
                                         settings::ComParity.name, settings::ComPreFile.name};

// How many ignored keys are named one by one.
constexpr std::size_t IgnoredKeysNamed = 20;

QString JoinNames(std::span<const std::string_view> names) {
    QStringList list;
    for (std::string_view name : names)
        list.append(Q(name));
    return list.join(QStringLiteral(", "));
}

} // namespace

std::string_view NearestName(const QString& name, std::span<const std::string_view> known) {
    // Compares the folded forms. On a tie the first candidate stays, because only a strictly
    // smaller distance replaces it. When `known` is empty, the result is an empty view.
    const QString folded = Folded(name);
    std::string_view best;
    qsizetype bestDistance = -1;
    for (std::string_view candidate : known) {
        const qsizetype distance = EditDistance(folded, Folded(Q(candidate)));
        if (bestDistance < 0 || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<UnknownKey> UnknownKeys(const settings::IniDocument& file, std::string_view section,
                                    std::span<const std::string_view> known, std::size_t max,
                                    std::size_t* count) {
    std::vector<UnknownKey> unknown;
    std::size_t all = 0;
    // Skips every key that SameKey matches against `known` and counts every other one. Only the
    // first `max` are named; the rest still count toward *count.
    file.ForEachKey(section, [&](const std::string& name) {
        if (std::any_of(known.begin(), known.end(),
                        [&](std::string_view k) { return SameKey(name, k); }))
            return true;
        ++all;
        if (unknown.size() < max) {
            // The nearest of a long name is that of its start.
            const QString text = Clipped(name);
            unknown.push_back({Q(section), text, Q(NearestName(text, known))});
        }
        return true;
    });
    if (count)
        *count = all;
    return unknown;
}

std::vector<UnknownKey> UnknownLinkageKeys(const settings::IniDocument& file) {
    // The caller only names these keys and tests whether there are any, so no total count is asked
    // for.
    return UnknownKeys(file, settings::LinkageSection, LinkageNames, IgnoredKeysNamed);
}

SaidList UnknownLinkageLines(const std::vector<UnknownKey>& keys, const QString& shown) {
    SaidList lines;
    // One line for each unknown key, then one closing line that lists the valid names, worded for
    // a single line or for several.
    for (const UnknownKey& key : keys)
        lines.append(Sentence("'%1' in [Linkage] of %2 is no linkage setting; the nearest is %3",
                              "%2 的 [Linkage] 中的“%1”不是联动设置；最接近的是 %3")
                         .arg(key.name, ShownFile(shown), key.nearest));
    lines.append(keys.size() == 1
                     ? Sentence("[Linkage] holds %1 only; correct or remove the line.",
                                "[Linkage] 只能有 %1；请改正或删除这一行。")
                           .arg(JoinNames(LinkageNames))
                     : Sentence("[Linkage] holds %1 only; correct or remove the lines.",
                                "[Linkage] 只能有 %1；请改正或删除这些行。")
                           .arg(JoinNames(LinkageNames)));
    return lines;
}

SaidList IgnoredKeyLines(const settings::IniDocument& file, const QString& shown,
                         QStringList* names) {
    SaidList lines;
    // [Option] and [COM] are checked in that order, each against its own list of names that some
    // tool reads.
    const std::pair<std::string_view, std::span<const std::string_view>> sections[] = {
        {settings::OptionSection, OptionNames}, {settings::ComSection, ComNames}};
    for (const auto& [section, known] : sections) {
        std::size_t count = 0;
        const auto unknown = UnknownKeys(file, section, known, IgnoredKeysNamed, &count);
        for (const UnknownKey& key : unknown) {
            lines.append(Sentence("warning: [%1] of %2 holds the key '%3', which no tool "
                                  "reads (the nearest key is %4); it is kept and ignored",
                                  "警告：%2 的 [%1] 中有键“%3”，没有工具读它（最接近的键是 %4）；"
                                  "它被保留并忽略")
                             .arg(key.section, ShownFile(shown), key.name, key.nearest));
            // The caller's list gets Section.Key only for the keys named one by one, not for those
            // that are only counted in the summary.
            if (names)
                names->append(key.section + u'.' + key.name);
        }
        // Keys beyond the twenty that are named get one summary line: with 25 unknown keys in
        // [COM] that is 20 warnings and one line about 5 more keys.
        if (count > unknown.size())
            lines.append(Sentence("warning: [%1] of %2 holds %3 more keys that no tool reads",
                                  "警告：%2 的 [%1] 中还有 %3 个没有工具读的键")
                             .arg(Q(section), ShownFile(shown),
                                  static_cast<qulonglong>(count - unknown.size())));
    }
    return lines;
}

} // namespace dalmora::cli
