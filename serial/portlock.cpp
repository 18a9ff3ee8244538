// Lock files of serial ports in the UUCP/FHS style.
#include "serial/portlock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace dalmora::serial {

namespace {

std::string& Folder() {
    static std::string folder = "/var/lock";
    return folder;
}

// The locks this process holds, in fixed storage that a signal handler can
// walk without allocating.
struct HeldLock {
    volatile std::sig_atomic_t used = 0;
    pid_t owner = 0; // a child made by fork() inherits the table, not the locks
    int fd = -1;
    char path[PATH_MAX] = {};
};
constexpr int MaxHeld = 8;
HeldLock held[MaxHeld];

// What the last AcquirePortLock found that the user should hear of.
std::vector<PortLockNote>& Notes() {
    static std::vector<PortLockNote> notes;
    return notes;
}

// Removes the locks that are still held when the process ends normally (the
// window closes with the port open).
struct ReleaseAtExit {
    ~ReleaseAtExit() { RemoveHeldPortLocks(); }
} releaseAtExit;

// The PID in a lock file: ASCII digits, blanks around them. 0 when the file
// cannot be read or holds no PID.
pid_t ReadLockPid(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || pid > INT_MAX)
        return 0;
    return static_cast<pid_t>(pid);
}

bool Alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Writes our lock file in one step: a file of its own name first, then linked
// to the lock's name, so that nobody ever reads a lock without its PID.
// 0, or the errno of the step that failed (EEXIST: a lock is there).
int CreateLock(const std::string& lockPath) {
    const std::string temp = Folder() + "/LTMP." + std::to_string(::getpid()) + "." +
                             lockPath.substr(lockPath.rfind('/') + 1);
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, text, static_cast<std::size_t>(n)) == n;
    const int writeError = errno;
    ::fchmod(fd, 0644);
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return writeError != 0 ? writeError : EIO;
    }
    int error = 0;
    if (::link(temp.c_str(), lockPath.c_str()) != 0) {
        error = errno;
        if (error != EEXIST) {
            // A file system without hard links: create the lock directly.
            const int direct = ::open(lockPath.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (direct >= 0) {
                error = ::write(direct, text, static_cast<std::size_t>(n)) == n ? 0 : EIO;
                ::close(direct);
                if (error != 0)
                    ::unlink(lockPath.c_str());
            } else {
                error = errno;
            }
        }
    }
    ::unlink(temp.c_str());
    return error;
}

void Remember(const std::string& lockPath) {
    for (HeldLock& h : held) {
        if (h.used == 0) {
            std::snprintf(h.path, sizeof h.path, "%s", lockPath.c_str());
            h.fd = -1;
            h.owner = ::getpid();
            h.used = 1;
            return;
        }
    }
}

// Removes the lock file if it still holds our PID.
void RemoveIfOurs(HeldLock& h) {
    if (h.used == 0)
        return;
    if (h.owner == ::getpid() && ReadLockPid(h.path) == ::getpid())
        ::unlink(h.path);
    h.used = 0;
    h.fd = -1;
    h.path[0] = '\0';
}

std::string ProcessName(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
    if (f == nullptr)
        return {};
    char name[64] = {};
    const bool got = std::fgets(name, sizeof name, f) != nullptr;
    std::fclose(f);
    if (!got)
        return {};
    std::string text = name;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string Named(pid_t pid) {
    const std::string name = ProcessName(pid);
    const std::string id = "PID " + std::to_string(pid);
    return name.empty() ? id : name + " (" + id + ")";
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

std::string BaseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Adds "LCK..NAME" for the base name of `path`, once.
void AddLockName(std::vector<std::string>& names, const std::string& path) {
    const std::string base = BaseName(path);
    if (base.empty() || base == "." || base == "..")
        return;
    const std::string name = "LCK.." + base;
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

// The lock files under which other programs may have locked the device: the
// base name of the path as given and of every link on the way to the device,
// the device's own, its stable names in /dev/serial/by-id and
// /dev/serial/by-path, and the SVR4 form after the device numbers
// ("LCK.188.000") that some locking libraries write beside the name.
std::vector<std::string> LockNames(const std::string& devicePath) {
    std::vector<std::string> names;
    std::string step = devicePath;
    for (int hops = 0; hops < 40 && !step.empty(); ++hops) {
        AddLockName(names, step);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(step.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        target[n] = '\0';
        step =
            target[0] == '/' ? std::string(target) : step.substr(0, step.rfind('/') + 1) + target;
    }
    const std::string real = RealPath(devicePath);
    AddLockName(names, real);

    struct stat device {};
    if (::stat(real.c_str(), &device) != 0 || !S_ISCHR(device.st_mode))
        return names;
    for (const char* folderPath : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
        DIR* folder = ::opendir(folderPath);
        if (folder == nullptr)
            continue;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string link = std::string(folderPath) + "/" + entry->d_name;
            struct stat st {};
            if (::stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == device.st_rdev)
                AddLockName(names, link);
        }
        ::closedir(folder);
    }
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "LCK.%03u.%03u", major(device.st_rdev),
                  minor(device.st_rdev));
    names.emplace_back(numbers);
    return names;
}

// A live lock of another process under any name of the device: its PID, or 0.
pid_t LiveLockUnderAnyName(const std::string& devicePath) {
    for (const std::string& name : LockNames(devicePath)) {
        const pid_t pid = ReadLockPid(Folder() + "/" + name);
        if (pid != 0 && pid != ::getpid() && Alive(pid))
            return pid;
    }
    return 0;
}

// Another process that has the device open, found among the open
// descriptors that /proc shows us; 0 when none is visible.
pid_t OpenedBy(const std::string& device) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    const pid_t self = ::getpid();
    pid_t found = 0;
    while (found == 0) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr)
            break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (dir == nullptr)
            continue;
        while (const dirent* fd = ::readdir(dir)) {
            if (fd->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            const ssize_t n =
                ::readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            if (device == target) {
                found = static_cast<pid_t>(pid);
                break;
            }
        }
        ::closedir(dir);
    }
    ::closedir(proc);
    return found;
}

} // namespace

const std::string& LockFolder() {
    return Folder();
}

void SetLockFolder(std::string folder) {
    Folder() = std::move(folder);
}

std::string LockFilePath(const std::string& devicePath) {
    const std::string real = RealPath(devicePath);
    return Folder() + "/LCK.." + real.substr(real.rfind('/') + 1);
}

pid_t LiveLockOwner(const std::string& devicePath) {
    return LiveLockUnderAnyName(devicePath);
}

bool AcquirePortLock(const std::string& devicePath) {
    Notes().clear();
    const std::string lockPath = LockFilePath(devicePath);
    // Another port record of this process holds the device under our lock:
    // leave that lock alone; the open itself finds the device busy.
    for (const HeldLock& h : held)
        if (h.used != 0 && h.fd >= 0 && lockPath == h.path)
            return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (LiveLockOwner(devicePath) != 0) {
            errno = EBUSY;
            return false;
        }
        const int error = CreateLock(lockPath);
        if (error == 0) {
            Remember(lockPath);
            return true;
        }
        if (error != EEXIST) {
            // The folder does not let us lock; the locks of others were
            // respected above, and the exclusive open still guards the line.
            const std::string why = std::strerror(error);
            Notes().push_back({"the lock folder " + Folder() + " is not writable (" + why +
                                   "): the port is used without a lock file, and other "
                                   "programs cannot see that it is in use.",
                               "锁文件夹 " + Folder() + " 不可写（" + why +
                                   "）：串口在没有锁文件的情况下使用，其他程序看不到它正在使用。"});
            return true;
        }
        if (LiveLockOwner(devicePath) != 0) {
            errno = EBUSY;
            return false;
        }
        // Stale (its process has ended), unreadable, or left by ourselves:
        // replace it. A stale lock of another user in a sticky folder cannot
        // be removed; it holds nobody's port, so the port is used without
        // a lock file and the user is told how to clear it.
        const pid_t stale = ReadLockPid(lockPath);
        if (::unlink(lockPath.c_str()) != 0 && errno != ENOENT) {
            const std::string why = std::strerror(errno);
            const std::string pid = std::to_string(stale);
            Notes().push_back(
                {"stale lock " + lockPath + " found: " +
                     (stale != 0 ? "its program (PID " + pid + ") has ended"
                                 : std::string("it names no running program")) +
                     ", but this user may not remove it (" + why +
                     "); the port is used without a lock file. Remove it with: sudo rm " + lockPath,
                 "发现过期的锁文件 " + lockPath + "：" +
                     (stale != 0 ? "它的程序（PID " + pid + "）已经结束"
                                 : std::string("它没有指向正在运行的程序")) +
                     "，但当前用户无权删除它（" + why +
                     "）；串口在没有锁文件的情况下使用。请用 sudo rm " + lockPath + " 删除它。"});
            return true;
        }
    }
    errno = EBUSY;
    return false;
}

const std::vector<PortLockNote>& PortLockNotes() {
    return Notes();
}

void ClearPortLockNotes() {
    Notes().clear();
}

void BindPortLock(const std::string& devicePath, int fd) {
    const std::string lockPath = LockFilePath(devicePath);
    for (HeldLock& h : held)
        if (h.used != 0 && h.fd == -1 && lockPath == h.path)
            h.fd = fd;
}

void ReleasePortLock(const std::string& devicePath) {
    const std::string lockPath = LockFilePath(devicePath);
    for (HeldLock& h : held)
        if (h.used != 0 && h.fd == -1 && lockPath == h.path)
            RemoveIfOurs(h);
}

void ReleasePortLockOf(int fd) {
    if (fd < 0)
        return;
    for (HeldLock& h : held)
        if (h.used != 0 && h.fd == fd)
            RemoveIfOurs(h);
}

void RemoveHeldPortLocks() noexcept {
    const int saved = errno;
    for (HeldLock& h : held) {
        if (h.used != 0 && h.owner == ::getpid() && h.path[0] != '\0')
            ::unlink(h.path);
        h.used = 0;
    }
    errno = saved;
}

std::string PortHolder(const std::string& devicePath) {
    if (devicePath.empty())
        return {};
    if (const pid_t owner = LiveLockOwner(devicePath))
        return Named(owner);
    if (const pid_t opener = OpenedBy(RealPath(devicePath)))
        return Named(opener);
    return {};
}

} // namespace dalmora::serial
