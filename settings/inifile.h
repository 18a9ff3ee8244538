// A private-profile (INI) file: GBK bytes and CRLF lines in the files the tool
// creates, UTF-8 or UTF-16 and any line ends in files from other editors, whose
// encoding and line ends a write keeps; UTF-8 texts inside. Each accessor
// reads or writes the file anew on every call; nothing of it is held between
// calls. Writes replace the file atomically and keep every line they do not
// change byte for byte.
#pragma once

#include <QString>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dalmora {

// A write that the file system refused: "Unable to write to <name as given>".
class EIniFileException : public std::runtime_error {
public:
    explicit EIniFileException(const QString& nameAsGiven);
};

// The settings file's bare name; resolved into the user's configuration folder.
inline constexpr const char* SettingsFileName = "Dalmora.ini";

// A value reads back as at most this many bytes of its stored form; a
// double-byte character that would straddle the limit is dropped whole.
inline constexpr std::size_t IniValueLimit = 2047;
// A larger file is unreadable: reads give their defaults, writes are refused
// (the file could not be rewritten whole).
inline constexpr std::size_t IniFileSizeLimit = 16u * 1024u * 1024u;

// A bare name (no folder) resolves to $XDG_CONFIG_HOME/NAME (default
// ~/.config/NAME); a path with a folder is used as given.
QString ResolveIniPath(const QString& nameAsGiven);

class IniFile {
public:
    explicit IniFile(const QString& nameAsGiven);

    const QString& nameAsGiven() const { return name_; }
    const QString& path() const { return path_; }

    // The stored value, or `fallback` when the file, the section or the key is
    // missing. A key present with an empty value reads as empty.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;
    // Whether the file holds the section (read as ReadString reads).
    bool HasSection(std::string_view section) const;
    // Sets the key, creating the section and the file as needed. Throws
    // EIniFileException when the write is refused. Every value reads back as
    // written (one that starts or ends with a blank or stands in matching
    // quotes is stored inside double quotes), except that line breaks become
    // blanks and characters the file's encoding cannot hold become '?'.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

private:
    QString name_;
    QString path_;
};

} // namespace dalmora
