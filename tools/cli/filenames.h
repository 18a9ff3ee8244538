// File names on the command line and in the environment are bytes: a name
// that is no UTF-8 (a GBK name made on a Windows share) must reach the file
// system as it came, and two such names must stay two files.
//
// The arguments are held as QString for the parser; a byte that is no part of
// valid UTF-8 is held as the lone surrogate U+DC80 + byte (as Python's
// "surrogateescape" does), which no decoded text can contain, so that
// ArgumentBytes gives every argument back byte for byte.
#pragma once

#include "text.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace dalmora::cli {

// The arguments of main(), each as ArgumentText.
QStringList ArgumentList(int argc, char** argv);
// An argument's bytes as text, without loss.
QString ArgumentText(const QByteArray& bytes);
// The bytes an argument text came from.
QByteArray ArgumentBytes(const QString& text);

// A file name for messages and JSON: UTF-8 as it is, every byte that is no
// part of UTF-8 as \xNN.
QString DisplayName(const QByteArray& path);

// The name given for standard input.
inline constexpr const char* StandardInputName = "-";
// What messages call it.
inline constexpr const char* StandardInputText = "standard input";
// A file's name as messages show it: standard input in the words of the
// language, any other name as it is.
Said ShownFile(const QString& path);

// `path` made absolute against the working folder, "." and ".." and doubled
// slashes taken out as the name reads (as Qt's absoluteFilePath does).
QByteArray AbsolutePath(const QByteArray& path);

// Standard input whole, up to `limit` bytes; the reason when it cannot be
// read or holds more.
struct StandardInput {
    std::string bytes;
    std::optional<Said> problem;
};
StandardInput ReadStandardInput(std::size_t limit);

} // namespace dalmora::cli
