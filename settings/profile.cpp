/*
 * Reads single keys and the [Linkage] section of a profile through IniDocument, and writes a new
 * profile whole. ReadKey passes a sentinel fallback to ReadString so that a missing key can be
 * told apart from an empty value. LoadLinkage checks for the section first, then reads each of
 * LinkageKeys in its order. The file-name overloads load the document and delegate.
 * WriteNewProfile builds the whole text in memory, encodes it as GBK, and replaces the file behind
 * any links while holding its lock.
 */
#include "profile.h"

#include "atomicfile.h"
#include "encoding.h"
#include "inifile.h"

namespace dalmora::settings {

namespace {

// No stored value is ever this text: it stands for a missing key.
constexpr std::string_view Absent = "\x01";

} // namespace

std::optional<std::string> ReadKey(const IniDocument& file, const settings::Key& key) {
    // A result equal to Absent means the key was missing; an empty stored value still comes back
    // as an empty string.
    std::string value = file.ReadString(key.section, key.name, Absent);
    if (value == Absent)
        return std::nullopt;
    return value;
}

LinkageTexts LoadLinkage(const IniDocument& file) {
    LinkageTexts linkage;
    linkage.section = file.HasSection(settings::LinkageSection);
    // Without the section, every entry of values stays nothing.
    if (!linkage.section)
        return linkage;
    // values[i] belongs to LinkageKeys[i]; the command line relies on this order.
    for (std::size_t i = 0; i < settings::LinkageKeys.size(); ++i)
        linkage.values[i] = ReadKey(file, settings::LinkageKeys[i]);
    return linkage;
}

std::optional<std::string> ReadKey(const std::string& fileName, const settings::Key& key) {
    return ReadKey(IniDocument::Load(fileName), key);
}

LinkageTexts LoadLinkage(const std::string& fileName) {
    return LoadLinkage(IniDocument::Load(fileName));
}

void WriteNewProfile(const std::string& path, std::string_view heading,
                     std::span<const ProfileLine> lines) {
    constexpr std::string_view eol = "\r\n";
    std::string text = "; " + std::string(heading) + std::string(eol);
    std::string_view section;
    for (const ProfileLine& line : lines) {
        // A header is written whenever the section differs from the previous line's. Lines of one
        // section must therefore be adjacent: COM, Option, COM writes [COM] twice.
        if (line.key.section != section) {
            section = line.key.section;
            text += "[" + std::string(section) + "]" + std::string(eol);
        }
        text += "; " + line.comment + std::string(eol);
        text += std::string(line.key.name) + "=" + line.value + std::string(eol);
    }
    const ini::FileForm gbk{ini::Encoding::Gbk, false};
    const std::string bytes = ini::EncodeFile(ini::Encode(text, gbk.encoding), gbk);
    // The link target is written, so a link at `path` stays a link.
    const std::string target = ini::FollowLinks(path);
    // The whole file is replaced, but under its lock all the same: not in the
    // middle of another writer's change.
    ini::FileLock lock;
    std::string old;
    struct stat st {};
    // The old file's stat goes to replace only when the read returned Ok.
    const bool existed = lock.lockAndRead(target, old, IniFileSizeLimit, &st) == ini::Load::Ok;
    ini::RemoveStaleTemporaries(target);
    // The exception names the path as given, not the resolved target.
    if (!lock.replace(target, bytes, existed ? std::optional<struct stat>(st) : std::nullopt))
        throw EIniFileException(path);
}

} // namespace dalmora::settings
