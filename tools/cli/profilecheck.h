// The keys of a code profile as the command line reads and checks them:
// [Option] as the window keeps it, [Linkage] for `apply`.
#pragma once

#include "outcome.h"
#include "text.h"

#include "protocol/codetext.h"
#include "protocol/frame.h"
#include "protocol/linkage.h"
#include "settings/inifile.h"
#include "settings/keys.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dalmora::cli {

// A key or a value as messages quote it: at most its first QuoteLimit
// characters, and "…" behind them when there was more.
inline constexpr qsizetype QuoteLimit = 64;
QString Clipped(std::string_view utf8);
QString Clipped(const QString& text);

// Of duplicate sections only the first is read, so what stands in a second
// [Option] or [Linkage] would never be read or sent: a profile that holds
// `section` twice is refused (exit 3), naming the line. `after` ends the
// lines ("Nothing was sent.", "… was not changed.").
std::optional<Outcome> RepeatedSection(const settings::IniDocument& file, std::string_view section,
                                       const QString& shown, const Said& after);

// Why the file at `path` is not read as a profile; nothing when it can be.
std::optional<Said> UnreadableProfile(const QByteArray& path);

// The list text of the linkage dialog for a shutdown delay: "5" or "5分钟"
// -> "5分钟"; nothing for any other text.
std::optional<std::string> DelayText(const QString& value);
// The list text of the dialog for a linkage: on/是 -> "是", off/否 -> "否".
std::optional<std::string> YesNoText(const QString& value);
// The one of the two that reads values of `value`.
std::optional<std::string> LinkageListText(protocol::LinkageValue value, const QString& text);

// What follows the quoted text of a code that CodeFrame refused: why.
Said Unsendable(const protocol::CodeTextCheck& check);

enum class ValueKind { Code, Baud, Parity, Delay, YesNo };

struct ProfileKey {
    settings::Key key;
    ValueKind kind;
    protocol::FrameType type; // the frame the value goes in
    const char* word;         // a linkage setting's word for `set` and the steps of `apply`
};

// The keys of [Linkage] (settings/keys.h) name the linkage settings
// (protocol/linkage.h) in the same order: the one sent first comes first.
static_assert(settings::LinkageKeys.size() == protocol::LinkageSettings.size());

// Every key of a profile, [Option] then [Linkage], as `profile init` writes them.
inline constexpr std::size_t OptionKeyCount = 6;
inline constexpr std::size_t ProfileKeyCount = OptionKeyCount + protocol::LinkageSettings.size();
extern const std::array<ProfileKey, ProfileKeyCount> ProfileKeys;
// The [Linkage] keys of ProfileKeys, in the order `apply` sends them.
std::array<const ProfileKey*, protocol::LinkageSettings.size()> LinkageProfileKeys();

// "Option.Open" or "Open", letter case aside; nothing for any other name.
const ProfileKey* FindProfileKey(const QString& name);

// The rule that `value` breaks as a value of `key` (a parity as stored:
// digit or text); nothing when the value is valid.
std::optional<Said> BrokenRule(const ProfileKey& key, const std::string& value);

// What a linkage value is sent as: the dialog's list text.
std::optional<std::string> LinkageListText(const ProfileKey& key, const std::string& value);

// Of `known`, the name nearest to `name` by edit distance, letter case and
// blanks aside (the first of equally near ones).
std::string_view NearestName(const QString& name, std::span<const std::string_view> known);

// A key line of a section that names none of the section's keys.
struct UnknownKey {
    QString section;
    QString name;
    QString nearest; // the known key nearest to it
};

// The keys of `section` (the section that counts) that are none of `known`,
// at most `max` of them; `count` receives how many there are in all.
std::vector<UnknownKey> UnknownKeys(const settings::IniDocument& file, std::string_view section,
                                    std::span<const std::string_view> known, std::size_t max,
                                    std::size_t* count = nullptr);

// [Linkage] is the command line's own section: a key there that names no
// linkage setting is a mistake (a misspelt ShutdownDelay would not be sent),
// and a profile that holds one is refused before anything is sent. The
// unknown keys of [Linkage], and the lines that say so for the file `shown`.
std::vector<UnknownKey> UnknownLinkageKeys(const settings::IniDocument& file);
SaidList UnknownLinkageLines(const std::vector<UnknownKey>& keys, const QString& shown);

// The keys of [Option] and of [COM] that the tools do not read: kept and
// ignored, as the window does. Lines that name them, for standard error.
SaidList IgnoredKeyLines(const settings::IniDocument& file, const QString& shown,
                         QStringList* names = nullptr);

} // namespace dalmora::cli
