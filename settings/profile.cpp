#include "profile.h"

#include "atomicfile.h"
#include "encoding.h"
#include "inifile.h"

#include <QFile>

namespace dalmora {

namespace {

// No stored value is ever this text: it stands for a missing key.
constexpr std::string_view Absent = "\x01";

} // namespace

std::optional<std::string> ReadKey(const QString& fileName, const settings::Key& key) {
    std::string value = IniFile(fileName).ReadString(key.section, key.name, Absent);
    if (value == Absent)
        return std::nullopt;
    return value;
}

LinkageTexts LoadLinkage(const QString& fileName) {
    LinkageTexts linkage;
    linkage.section = IniFile(fileName).HasSection(settings::LinkageSection);
    if (!linkage.section)
        return linkage;
    for (std::size_t i = 0; i < settings::LinkageKeys.size(); ++i)
        linkage.values[i] = ReadKey(fileName, settings::LinkageKeys[i]);
    return linkage;
}

void WriteNewProfile(const QString& path, std::string_view heading,
                     std::span<const ProfileLine> lines) {
    constexpr std::string_view eol = "\r\n";
    std::string text = "; " + std::string(heading) + std::string(eol);
    std::string_view section;
    for (const ProfileLine& line : lines) {
        if (line.key.section != section) {
            section = line.key.section;
            text += "[" + std::string(section) + "]" + std::string(eol);
        }
        text += "; " + line.comment + std::string(eol);
        text += std::string(line.key.name) + "=" + line.value + std::string(eol);
    }
    const ini::FileForm gbk{ini::Encoding::Gbk, false};
    const std::string bytes = ini::EncodeFile(ini::Encode(text, gbk.encoding), gbk);
    const QByteArray target = ini::FollowLinks(QFile::encodeName(path));
    std::string old;
    struct stat st {};
    const bool existed = ini::ReadWholeFile(target, old, IniFileSizeLimit, &st) == ini::Load::Ok;
    if (!ini::ReplaceFile(target, bytes, existed ? std::optional<struct stat>(st) : std::nullopt))
        throw EIniFileException(path);
}

} // namespace dalmora
