// A private-profile (INI) file: GBK bytes and CRLF lines in the files the tool
// creates, UTF-8 or UTF-16 and any line ends in files from other editors, whose
// encoding and line ends a write keeps; UTF-8 texts inside. Writes replace the
// file atomically and keep every line they do not change byte for byte.
//
// File names are bytes, as the file system takes them, held in a std::string:
// a name that is no UTF-8 (a GBK name from a Windows share) reaches the file
// system unchanged. Values are UTF-8 texts.
//
// An operation reads its file once, into an IniDocument, and every read of
// the operation asks that document. A read-modify-write is an IniEdit: it
// holds the file's lock from its read to its last write, so that writers of
// one file take turns and no confirmed change is lost.
#pragma once

#include "userfolders.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dalmora::settings {

// A write that the file system refused: "Unable to write to <name as given>".
class EIniFileException : public std::runtime_error {
public:
    explicit EIniFileException(const std::string& nameAsGiven);
};

// The settings file's bare name; resolved into the user's configuration folder.
inline constexpr const char* SettingsFileName = "Dalmora.ini";

// A value reads back as at most this many bytes of its stored form; a
// double-byte character that would straddle the limit is dropped whole.
inline constexpr std::size_t IniValueLimit = 2047;
// A larger file is unreadable: reads give their defaults, writes are refused
// (the file could not be rewritten whole).
inline constexpr std::size_t IniFileSizeLimit = 16u * 1024u * 1024u;

// A bare name resolves as ResolveIniPath (userfolders.h) says.

// A file's text, read once, and the reads of it.
class IniDocument {
public:
    // No file: every read gives its default.
    IniDocument();
    ~IniDocument();
    IniDocument(IniDocument&&) noexcept;
    IniDocument& operator=(IniDocument&&) noexcept;

    // The file named (a bare name resolved as above): anything that is not a
    // regular file of at most IniFileSizeLimit bytes reads as no file.
    static IniDocument Load(const std::string& nameAsGiven);
    // A file's bytes that came from elsewhere (standard input).
    static IniDocument FromBytes(std::string bytes);

    // Whether a file was read.
    bool found() const { return found_; }

    // The stored value, or `fallback` when the file, the section or the key is
    // missing. A key present with an empty value reads as empty.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;
    // Whether the file holds the section.
    bool HasSection(std::string_view section) const;
    // The number (from 1) of the line that opens the section a second time,
    // if the file holds it twice: of duplicate sections only the first is
    // read, so nothing that stands in the second counts.
    std::optional<std::size_t> RepeatedSection(std::string_view section) const;
    // Calls `visit` with the name (UTF-8) of every key line of the section
    // that counts (the first of its name), in the file's order, those without
    // a value too, until `visit` returns false.
    void ForEachKey(std::string_view section,
                    const std::function<bool(const std::string& name)>& visit) const;

private:
    friend class IniEdit;
    struct Text;
    // Sets the key in the text; false when the value is stored already.
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    std::string FileBytes() const;

    std::unique_ptr<Text> text_;
    bool found_ = false;
};

// One read-modify-write of a file: locks it, reads it once, and writes each
// key as it is given; each write replaces the file at once, so the keys
// written before a refused one stay. The lock is released when the edit ends.
// A bare name's folder is created for the first write; a profile's folder is
// not.
class IniEdit {
public:
    explicit IniEdit(const std::string& nameAsGiven);
    ~IniEdit();
    IniEdit(const IniEdit&) = delete;
    IniEdit& operator=(const IniEdit&) = delete;

    // The file as it was read under the lock, with this edit's writes.
    const IniDocument& document() const;

    // Sets the key, creating the section and the file as needed. Throws
    // EIniFileException when the write is refused. Every value reads back as
    // written (one that starts or ends with a blank or stands in matching
    // quotes is stored inside double quotes), except that line breaks become
    // blanks and characters the file's encoding cannot hold become '?'.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One read or one write of a file each call: for a single key.
class IniFile {
public:
    explicit IniFile(const std::string& nameAsGiven);

    const std::string& nameAsGiven() const { return name_; }
    // The file it reads and writes; empty when a bare name has no folder.
    std::string path() const { return ResolveIniPath(name_).value_or(std::string()); }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;
    bool HasSection(std::string_view section) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

private:
    std::string name_;
};

} // namespace dalmora::settings
