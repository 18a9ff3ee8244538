// Lock files of serial ports, as minicom, ModemManager and most serial
// programs on Linux keep them: one file "LCK..NAME" in the lock folder
// (/var/lock), NAME the device's base name, holding the PID of the program that
// holds the port as ten characters and a newline.
//
// A lock whose process is alive keeps the port from us, under any name of the
// device: the name given, every link on the way, the device's own name, its
// stable names in /dev/serial/by-id and by-path, and the device numbers
// ("LCK.188.000"). A lock whose process has ended is stale, whoever owns it:
// ignored, and replaced when we lock. While we hold a port we keep our own
// lock (under the device's own name) where the folder lets us write, and
// remove it when the port is closed, when the process ends normally, and on
// SIGINT/SIGTERM/SIGHUP through RemoveHeldPortLocks.
//
// A program that opens a port without a lock file cannot be seen this way; the
// exclusive open (TIOCEXCL, flock) still turns away the well-behaved ones.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace dalmora::serial {

// The folder of the lock files: /var/lock unless a test has put another.
const std::string& LockFolder();
void SetLockFolder(std::string folder);

// The lock file of a device path: the folder, "LCK..", and the base name of
// the device that the path leads to (symbolic links followed).
std::string LockFilePath(const std::string& devicePath);

// The PID in a lock file of the device, under any of its names, when that
// process is alive and is not this one; 0 when there is no such lock.
pid_t LiveLockOwner(const std::string& devicePath);

// Takes the lock of the device for the descriptor `fd` about to be opened.
// False (errno EBUSY) when a live lock of another process holds the port.
// True when the lock is ours now, and also when the lock folder does not let
// us write or holds a stale lock that we may not remove: then the port is
// used without a lock file, and PortLockNotes() says why.
bool AcquirePortLock(const std::string& devicePath);
// What the last AcquirePortLock found that the user should be told (one line
// each): a lock folder that is not writable, a stale lock that cannot be
// removed. Empty after a plain lock.
struct PortLockNote {
    std::string english; // the window's log, --trace, the command line in English
    std::string chinese; // the command line in Chinese
    friend bool operator==(const PortLockNote&, const PortLockNote&) = default;
};
const std::vector<PortLockNote>& PortLockNotes();
void ClearPortLockNotes();
// Ties the lock taken last for `devicePath` to the open descriptor.
void BindPortLock(const std::string& devicePath, int fd);
// Removes our lock of the device: the one taken for an open that then failed
// (by path), or the one of an open descriptor. A lock that is not ours any
// more is left alone.
void ReleasePortLock(const std::string& devicePath);
void ReleasePortLockOf(int fd);

// Removes every lock file this process holds. Only async-signal-safe calls:
// made from a handler of SIGINT, SIGTERM or SIGHUP just before the process ends.
void RemoveHeldPortLocks() noexcept;

// Who holds the device, when the system shows it: "minicom (PID 1234)" from
// a live lock file or from the open descriptors under /proc. Empty when no
// other process can be named.
std::string PortHolder(const std::string& devicePath);

} // namespace dalmora::serial
