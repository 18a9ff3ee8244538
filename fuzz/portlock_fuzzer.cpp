// Fuzzes the reading of serial-port lock files ("LCK..ttyUSB0" holding the
// owner's PID) and the taking of a lock over whatever a file holds.
//
// Input layout:
//   byte 0      bits 0-1: the file's bytes as given (0), or a PID written
//               between a prefix and a suffix: of a running process, our
//               parent (1), of this process itself (2), or of no process,
//               a number above any PID the system gives (3)
//   byte 1      (modes 1-3) the length of the prefix, at most 15
//   the rest    the file's bytes (mode 0); the prefix and then the suffix
//
// Properties (a violation aborts, which the fuzzer reports as a crash):
// - A lock names another running process only when its first 63 bytes hold
//   that process's PID in decimal; a file without a digit names none.
// - A PID in the form the lock writers use (blanks, the decimal digits,
//   anything but a digit after them) reads as that PID: our parent's lock
//   holds the port, our own lock and that of no process do not.
// - The port is locked exactly when no other running process holds it, and
//   then the file holds our PID as ten characters and a newline; releasing
//   it removes the file. A port that is held keeps its lock file untouched.
//   No temporary file is left in the lock folder.

#include "fuzz/fuzz_support.h"
#include "serial/portlock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using dalmora::fuzz::Check;

// The one private lock folder of this process, removed at the end.
const std::string& Folder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/dalmora-lock-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr, "harness: a private folder");
        return pattern;
    }();
    return folder;
}

int CountEntries() {
    DIR* dir = ::opendir(Folder().c_str());
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++n;
    ::closedir(dir);
    return n;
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

std::string Slurp(const std::string& path, bool* exists = nullptr) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (exists)
        *exists = fd >= 0;
    if (fd < 0)
        return out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

void Spit(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "harness: the lock file can be created");
    Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "harness: the lock file is written");
    ::close(fd);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool Running(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A number above the largest PID the system gives: never a process.
pid_t NoProcess() {
    static const pid_t pid = [] {
        long max = 4194304; // the kernel's own limit
        if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
            if (std::fscanf(f, "%ld", &max) != 1)
                max = 4194304;
            std::fclose(f);
        }
        return static_cast<pid_t>(max + 1000);
    }();
    return pid;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dalmora::serial::SetLockFolder(Folder());
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string device = "/dev/ttyFUZZ0";
    const std::string lockPath = dalmora::serial::LockFilePath(device);
    Check(lockPath == Folder() + "/LCK..ttyFUZZ0", "the lock of a device is LCK..NAME");

    const int mode = data[0] & 3;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file;
    pid_t named = 0;        // modes 1-3: the PID written
    bool plainForm = false; // written in the form the lock writers use
    if (mode == 0) {
        file = rest;
    } else {
        named = mode == 1 ? ::getppid() : mode == 2 ? ::getpid() : NoProcess();
        std::size_t prefixSize = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) & 15;
        rest.remove_prefix(rest.empty() ? 0 : 1);
        prefixSize = std::min(prefixSize, rest.size());
        const std::string_view prefix = rest.substr(0, prefixSize);
        const std::string_view suffix = rest.substr(prefixSize);
        const std::string digits = std::to_string(named);
        file = std::string(prefix) + digits + std::string(suffix);
        plainForm = prefix.find_first_not_of(" \t\n") == std::string_view::npos &&
                    (suffix.empty() || !IsDigit(suffix[0])) && prefix.size() + digits.size() < 63;
    }
    Spit(lockPath, file);

    const pid_t owner = dalmora::serial::LiveLockOwner(device);
    const std::string head = file.substr(0, 63);
    if (owner != 0) {
        Check(owner != ::getpid(), "our own lock holds no port from us");
        Check(Running(owner), "a lock names only a running process");
        Check(head.find(std::to_string(owner)) != std::string::npos,
              "the PID named stands in the file");
    }
    if (head.find_first_of("0123456789") == std::string::npos)
        Check(owner == 0, "a lock without a digit names nobody");
    if (plainForm)
        Check(owner == (mode == 1 ? named : 0),
              "a lock in the writers' form names its running process, and only that");

    errno = 0;
    const bool locked = dalmora::serial::AcquirePortLock(device);
    Check(locked == (owner == 0), "the port is locked exactly when nobody else holds it");
    if (locked) {
        char ours[32];
        std::snprintf(ours, sizeof ours, "%10d\n", static_cast<int>(::getpid()));
        Check(Slurp(lockPath) == ours, "our lock holds our PID, ten characters and a newline");
        Check(dalmora::serial::LiveLockOwner(device) == 0, "our own lock holds no port from us");
        dalmora::serial::ReleasePortLock(device);
        bool exists = true;
        Slurp(lockPath, &exists);
        Check(!exists, "a released lock is gone");
    } else {
        Check(errno == EBUSY, "a held port is busy");
        Check(Slurp(lockPath) == file, "the lock of another process is left as it is");
        ::unlink(lockPath.c_str());
    }
    Check(CountEntries() == 0, "no temporary file is left in the lock folder");
    return 0;
}
