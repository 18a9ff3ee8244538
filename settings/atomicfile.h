// Whole-file reads and atomic replacement of small files.
#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace dalmora::ini {

enum class Load { Ok, Missing, Unreadable };

// Reads a regular file of at most `limit` bytes whole; `status` receives its
// status. Nothing but a regular file is opened at all: opening a FIFO would
// let in a writer that waits on it, and opening some devices changes them.
// The open does not block should the path change into something else
// meanwhile.
Load ReadWholeFile(const QByteArray& path, std::string& out, std::size_t limit,
                   struct stat* status = nullptr);

// The folder part of a path ("." for a bare name).
QByteArray DirName(const QByteArray& path);

// The file a write replaces: the path itself, or the end of its chain of
// symbolic links (which need not exist yet).
QByteArray FollowLinks(QByteArray path);

// Creates the folder and its missing parents (mode 0700, as for a user's
// configuration folder).
void MakeFolders(const QByteArray& dir);

// Replaces the file at `target` with `content`: either the old file or the
// new one is there at every moment. `old` is the replaced file's status, if
// there is one; the new file takes its mode (and owner, for root).
bool ReplaceFile(const QByteArray& target, std::string_view content,
                 const std::optional<struct stat>& old);

} // namespace dalmora::ini
