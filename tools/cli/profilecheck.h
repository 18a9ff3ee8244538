// The keys of a code profile as the command line reads and checks them:
// [Option] as the window keeps it, [Linkage] for `apply`.
#pragma once

#include "protocol/codetext.h"
#include "protocol/frame.h"
#include "settings/keys.h"

#include <QString>

#include <array>
#include <optional>
#include <string>

namespace dalmora::cli {

// Why the file at `path` is not read as a profile; nothing when it can be.
// `mayBeAbsent`: a missing file is no problem (Dalmora.ini).
std::optional<QString> UnreadableProfile(const QString& path, bool mayBeAbsent);

// The list text of the linkage dialog for a shutdown delay: "5" or "5分钟"
// -> "5分钟"; nothing for any other text.
std::optional<std::string> DelayText(const QString& value);
// The list text of the dialog for a linkage: on/是 -> "是", off/否 -> "否".
std::optional<std::string> YesNoText(const QString& value);

// What follows the quoted text of a code that CodeFrame refused: why.
QString Unsendable(const CodeTextCheck& check);

enum class ValueKind { Code, Baud, Parity, Delay, YesNo };

struct ProfileKey {
    settings::Key key;
    ValueKind kind;
    FrameType type;   // the frame the value goes in
    const char* word; // a linkage setting's word for `set` and the steps of `apply`
};

// Every key of a profile, [Option] then [Linkage], as `profile init` writes them.
extern const std::array<ProfileKey, 9> ProfileKeys;
// The [Linkage] keys of ProfileKeys, in the order `apply` sends them.
std::array<const ProfileKey*, 3> LinkageProfileKeys();

// "Option.Open" or "Open", letter case aside; nothing for any other name.
const ProfileKey* FindProfileKey(const QString& name);

// The rule that `value` breaks as a value of `key` (a parity as stored:
// digit or text); nothing when the value is valid.
std::optional<QString> BrokenRule(const ProfileKey& key, const std::string& value);

// What a linkage value is sent as: the dialog's list text.
std::optional<std::string> LinkageListText(const ProfileKey& key, const std::string& value);

} // namespace dalmora::cli
