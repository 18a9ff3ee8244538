// Fuzzes how the command line reads and checks the values of a code profile:
// the [Option] code set and the [Linkage] settings that `apply` sends.
//
// Input layout:
//   byte 0      bits 0-3: the key (one of the nine of a profile, [Option]
//               then [Linkage]); bit 4: the rest is a whole profile file
//               rather than one value
//   the rest    the value of that key, or the bytes of the file
//
// Properties (a violation aborts, which the fuzzer reports as a crash):
// - A value is refused (with a reason) exactly when it cannot be sent: a code
//   that makes no frame of its key's type, a baud rate outside the baud
//   list, a parity that is neither a text nor a digit of the parity list, a
//   delay other than 1 to 9 or 1分钟 to 9分钟, a linkage other than
//   on/off/是/否.
// - An accepted linkage value goes out as a text of the dialog's list that
//   the frame mapping reads as the same choice (the delay's minutes, 是 as
//   1), and that text is itself accepted as the same text.
// - A key name is found only as the key's name or Section.Name, in any
//   letter case.
// - From a file: the [Linkage] section is there exactly when the file holds
//   it, and each of its keys reads as the single-key read gives it; every
//   value read is checked as above.

#include "fuzz/fuzz_support.h"
#include "profilecheck.h"
#include "protocol/download.h"
#include "protocol/mappings.h"
#include "settings/inifile.h"
#include "settings/profile.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace cli = dalmora::cli;
namespace settings = dalmora::settings;
using dalmora::fuzz::Check;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void CheckValue(const cli::ProfileKey& key, const std::string& value) {
    const auto rule = cli::BrokenRule(key, value);
    if (rule)
        Check(!rule->isEmpty(), "a refusal says why");
    const auto listText = cli::LinkageListText(key, value);
    switch (key.kind) {
    case cli::ValueKind::Code: {
        const auto frame = dalmora::protocol::CodeFrame(key.type, value);
        Check(!rule == frame.has_value(), "a code is refused exactly when it makes no frame");
        if (frame)
            Check(frame->type() == key.type, "a code's frame is of its key's type");
        Check(!listText, "a code is no linkage text");
        break;
    }
    case cli::ValueKind::Baud: {
        const bool listed =
            std::find(dalmora::protocol::BaudTexts.begin(), dalmora::protocol::BaudTexts.end(),
                      value) != dalmora::protocol::BaudTexts.end();
        Check(!rule == listed, "a baud rate is refused exactly when it is not in the list");
        if (listed)
            Check(dalmora::protocol::BaudTexts[dalmora::protocol::BaudIndex(value)] == value,
                  "an accepted baud rate maps to its own place in the list");
        Check(!listText, "a baud rate is no linkage text");
        break;
    }
    case cli::ValueKind::Parity: {
        bool listed = false;
        for (const settings::ParityForm& form : settings::ParityForms)
            listed = listed || value == form.text || value == form.digit;
        Check(!rule == listed, "a parity is refused exactly when it is no text or digit of it");
        Check(!listText, "a parity is no linkage text");
        break;
    }
    case cli::ValueKind::Delay: {
        Check(!rule == listText.has_value(), "a delay is refused exactly when it has no text");
        const bool digit = !value.empty() && value[0] >= '1' && value[0] <= '9';
        const bool wanted =
            digit && (value.size() == 1 || std::string_view(value).substr(1) == "分钟");
        Check(listText.has_value() == wanted, "a delay is 1 to 9 or 1分钟 to 9分钟");
        if (listText) {
            Check(*listText == value.substr(0, 1) + "分钟", "a delay goes out as N分钟");
            Check(dalmora::protocol::DelayMinutes(*listText) == value[0] - '0',
                  "the delay's text maps to its minutes");
            Check(cli::LinkageListText(key, *listText) == listText,
                  "the list text is accepted as itself");
        }
        break;
    }
    case cli::ValueKind::YesNo: {
        Check(!rule == listText.has_value(), "a linkage is refused exactly when it has no text");
        const bool yes = value == "on" || value == "是";
        const bool no = value == "off" || value == "否";
        Check(listText.has_value() == (yes || no), "a linkage is on, off, 是 or 否");
        if (listText) {
            Check(*listText == (yes ? "是" : "否"), "a linkage goes out as 是 or 否");
            Check(dalmora::protocol::YesNoFlag(*listText) == (yes ? 1 : 0),
                  "是 maps to 1, 否 to 0");
            Check(cli::LinkageListText(key, *listText) == listText,
                  "the list text is accepted as itself");
        }
        break;
    }
    }
}

void CheckKeyName(const std::string& name) {
    const cli::ProfileKey* found = cli::FindProfileKey(QString::fromStdString(name));
    if (!found)
        return;
    const std::string bare = Lower(found->key.name);
    const std::string full = Lower(found->key.section) + "." + bare;
    Check(Lower(name) == bare || Lower(name) == full, "a key is found by its own name only");
}

// ---- Files --------------------------------------------------------------------

const std::string& Folder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/dalmora-profile-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr, "harness: a private folder");
        return pattern;
    }();
    return folder;
}

void RemoveFolder() {
    if (DIR* dir = ::opendir(Folder().c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((Folder() + '/' + e->d_name).c_str());
        ::closedir(dir);
    }
    ::rmdir(Folder().c_str());
}

void CheckFile(const std::uint8_t* bytes, std::size_t size) {
    const std::string path = Folder() + "/room.ini";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "harness: the profile can be created");
    Check(::write(fd, bytes, size) == static_cast<ssize_t>(size),
          "harness: the profile is written");
    ::close(fd);

    const std::string& name = path;
    const dalmora::settings::LinkageTexts linkage = dalmora::settings::LoadLinkage(name);
    Check(linkage.section == dalmora::settings::IniFile(name).HasSection(settings::LinkageSection),
          "the [Linkage] section is there exactly when the file holds it");
    const auto linkageKeys = cli::LinkageProfileKeys();
    for (std::size_t i = 0; i < settings::LinkageKeys.size(); ++i) {
        Check(linkage.values[i] == dalmora::settings::ReadKey(name, settings::LinkageKeys[i]),
              "a [Linkage] key reads as the single-key read gives it");
        if (linkage.values[i])
            CheckValue(*linkageKeys[i], *linkage.values[i]);
    }
    for (const cli::ProfileKey& key : cli::ProfileKeys)
        if (key.key.section == settings::OptionSection)
            if (const auto value = dalmora::settings::ReadKey(name, key.key))
                CheckValue(key, *value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)Folder();
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const cli::ProfileKey& key = cli::ProfileKeys[(data[0] & 15) % cli::ProfileKeys.size()];
    if (data[0] & 16) {
        CheckFile(data + 1, size - 1);
        return 0;
    }
    const std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckValue(key, value);
    CheckKeyName(value);
    return 0;
}
