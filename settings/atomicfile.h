// Whole-file reads and atomic replacement of small files, and the lock that a
// read-modify-write of one holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace dalmora::settings::ini {

// How a read went. Missing: there is no file (nor a link to one). The other
// kinds but Ok are failures: Unreadable (errno tells why), NotAFile (a
// folder, a FIFO, a device: anything but a regular file), TooLarge (over the
// reader's limit), Busy (another program held the lock longer than LockWait).
enum class Load { Ok, Missing, Unreadable, NotAFile, TooLarge, Busy };

// Whether a load failed (a missing file is no failure).
constexpr bool Failed(Load load) {
    return load != Load::Ok && load != Load::Missing;
}

// Reads a regular file of at most `limit` bytes whole; `status` receives its
// status. Nothing but a regular file is opened at all: opening a FIFO would
// let in a writer that waits on it, and opening some devices changes them.
// The open does not block should the path change into something else
// meanwhile.
Load ReadWholeFile(const std::string& path, std::string& out, std::size_t limit,
                   struct stat* status = nullptr);

// The folder part of a path ("." for a bare name).
std::string DirName(const std::string& path);

// The file a write replaces: the path itself, or the end of its chain of
// symbolic links (which need not exist yet).
std::string FollowLinks(std::string path);

// Creates the folder and its missing parents (mode 0700, as for a user's
// configuration folder). False, with errno, when one cannot be made.
bool MakeFolders(const std::string& dir);

// Replaces the file at `target` with `content`: either the old file or the
// new one is there at every moment, and once it returns true the new one is
// on the disk, its name too (the folder is synced). `old` is the replaced file's status, if
// there is one; the new file takes its mode (and owner, for root). With
// `locked`, the new file is locked (flock) before it takes the name and
// `*locked` receives its open descriptor, which the caller closes.
bool ReplaceFile(const std::string& target, std::string_view content,
                 const std::optional<struct stat>& old, int* locked = nullptr);

// Removes the temporary files that writers of `target` left when they were
// killed: ".NAME.tmp<pid>-..." beside it whose process is no longer running.
void RemoveStaleTemporaries(const std::string& target);

// The advisory lock of one read-modify-write of a file, held from before its
// read until after its last replacement, so that two writers of one file take
// turns and neither loses the other's change.
//
// What is locked (flock) is the file itself. A replacement renames a new file
// over the name, so a lock on a file that has been replaced protects nothing:
// after taking the lock the name is checked to still lead to the locked file,
// and when it does not, the new file is locked instead. A replacement under
// the lock locks the new file before it takes the name (ReplaceFile), so that
// no one else gets hold of it in between. While there is no file yet, its
// folder is locked instead, and the file is checked to be still missing once
// the folder's lock is held. No lock file is left in the user's folders, and
// other programs that lock the file with flock take turns with the tool.
//
// A lock that another program holds for longer than LockWait is given up:
// the file then reads as Busy, and a write is refused.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the file at `target` and reads it as ReadWholeFile does.
    Load lockAndRead(const std::string& target, std::string& out, std::size_t limit,
                     struct stat* status = nullptr);
    // ReplaceFile under the lock; the new file stays locked.
    bool replace(const std::string& target, std::string_view content,
                 const std::optional<struct stat>& old);

private:
    int file_ = -1;
    int folder_ = -1;
};

// How long a lock that another program holds is waited for, in milliseconds.
inline constexpr int LockWait = 10000;

} // namespace dalmora::settings::ini
