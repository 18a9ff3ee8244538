/*
 * Reads small regular files whole under a size limit, replaces them by writing, syncing and
 * renaming a temporary beside them, and keeps one read-modify-write of a file under an flock lock.
 * FileLock::lockAndRead opens the name with OpenRegular, locks it with LockExclusive, checks that
 * the name still leads to the locked inode, and only then reads it with ReadOpenFile.
 * FileLock::replace goes through ReplaceFile, which locks the new file before the rename, and then
 * swaps the held descriptor. The object owns the descriptors file_ and folder_, and lockAndRead
 * comes before replace. RemoveStaleTemporaries parses the temporary names that ReplaceFile builds.
 */
#include "atomicfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include <chrono>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace dalmora::settings::ini {

namespace {

// A number in base 36 (digits, then lower-case letters).
std::string Base36(unsigned long value) {
    std::string digits;
    // Each remainder goes in front, so digits come out most significant first: 75 gives "3", then
    // 75/36 = 2 gives "23". The do-while makes 0 give "0".
    do {
        digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
        value /= 36;
    } while (value != 0);
    return digits;
}

// Short writes advance the view and EINTR is retried. A write returning zero or an error gives
// false with part of the data possibly written.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

namespace {

// Reads the open regular file `fd` whole, up to `limit` bytes.
Load ReadOpenFile(int fd, std::string& out, std::size_t limit, struct stat* status) {
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Load::Unreadable;
    if (!S_ISREG(st.st_mode))
        return Load::NotAFile;
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return Load::TooLarge;
    if (status)
        *status = st;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (out.size() > limit) // the file grew past the limit
                break;
            out.resize(std::min(out.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.clear();
            return Load::Unreadable;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    if (have > limit) {
        out.clear();
        return Load::TooLarge;
    }
    out.resize(have);
    return Load::Ok;
}

// Opens a regular file for reading; -1 with errno set otherwise.
int OpenRegular(const std::string& path, Load& failure) {
    // The stat comes before the open, so a FIFO or device is refused unopened. O_NONBLOCK keeps
    // the open from waiting if the path turns into a FIFO meanwhile, and ReadOpenFile's fstat
    // checks the opened file again.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        failure = errno == ENOENT ? Load::Missing : Load::Unreadable;
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        failure = Load::NotAFile;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        failure = errno == ENOENT ? Load::Missing : Load::Unreadable;
    return fd;
}

// Takes the exclusive lock of `fd`, waiting at most LockWait for another
// holder to let go: Ok, Busy, or Unreadable when flock fails otherwise.
Load LockExclusive(int fd) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(LockWait);
    // The pause backs off from 200 µs, doubling to a 20 ms cap (200, 400, … 12800, then 20000),
    // until LockWait milliseconds have passed. An interrupted flock is retried at once.
    auto pause = microseconds(200);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Load::Ok;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return Load::Unreadable;
        if (steady_clock::now() >= deadline)
            return Load::Busy;
        std::this_thread::sleep_for(pause);
        pause = std::min<microseconds>(pause * 2, milliseconds(20));
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    // Same device and inode means the same file, whatever name led to it.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void CloseIfOpen(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

Load ReadWholeFile(const std::string& path, std::string& out, std::size_t limit,
                   struct stat* status) {
    out.clear();
    Load failure = Load::Unreadable;
    const int fd = OpenRegular(path, failure);
    if (fd < 0)
        return failure;
    const Load load = ReadOpenFile(fd, out, limit, status);
    ::close(fd);
    return load;
}

// "a/b" gives "a", "/b" gives "/", "b" gives ".".
std::string DirName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

namespace {

// The last part of a path: what follows its last '/'.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// At most 40 links are followed, and a relative target is resolved against the link's folder. A
// path that lstat cannot see (a missing end of the chain) or a failed readlink stops the walk at
// that path.
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
        if (n <= 0)
            return path;
        std::string next(target.data(), static_cast<std::size_t>(n));
        if (!next.starts_with('/'))
            next = DirName(path) + '/' + next;
        path = next;
    }
    return path;
}

// Parents are made first and their results ignored; only the last mkdir decides. EEXIST counts as
// success when the folder appeared between the stat and the mkdir. The recursion stops at a folder
// that exists, such as "." or "/".
bool MakeFolders(const std::string& dir) {
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) == 0)
        return true;
    (void)MakeFolders(DirName(dir));
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool ReplaceFile(const std::string& target, std::string_view content,
                 const std::optional<struct stat>& old, int* locked) {
    const std::string dir = DirName(target);
    const std::string base = BaseName(target);
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::string temp;
    int fd = -1;
    // O_EXCL with O_NOFOLLOW refuses an existing name or link. Only EEXIST retries, with a new
    // counter and random suffix, up to 100 times; any other error fails at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + base + ".tmp" + std::to_string(::getpid()) + '-' +
               std::to_string(counter++) + '-' + Base36(random());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, content);
    // The mode mask 07777 keeps permission and setuid, setgid and sticky bits. A failed fchown is
    // ignored, but a failed fchmod fails the replacement.
    if (ok && old) {
        if (::geteuid() == 0)
            (void)::fchown(fd, old->st_uid, old->st_gid);
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
    }
    // The data is synced before the rename, so the name never leads to an unwritten file; a failed
    // close fails it too.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    fd = -1;
    // The lock is taken through a descriptor that does not write (its close
    // is no write of the file); no one else knows the new file yet, so the
    // lock is free.
    if (ok && locked) {
        fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    // On any failure the temporary is closed and unlinked, and the target is left as it was.
    if (!ok) {
        CloseIfOpen(fd);
        ::unlink(temp.c_str());
        return false;
    }
    if (locked)
        *locked = fd;
    // Syncing the folder makes the rename durable. Its failure is ignored, since the name has
    // already changed.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void RemoveStaleTemporaries(const std::string& target) {
    const std::string dir = DirName(target);
    const std::string prefix = "." + BaseName(target) + ".tmp";
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr)
        return;
    const int dirFd = ::dirfd(folder);
    // For ".cfg.tmp1234-5-x" the prefix is ".cfg.tmp" and the pid is parsed from "1234". Names
    // whose text before the dash is no whole number, and this process's own pid, are skipped.
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix))
            continue;
        // ".NAME.tmp<pid>-<count>-<random>", as ReplaceFile names them.
        const std::size_t dash = name.find('-', prefix.size());
        if (dash == std::string_view::npos || dash == prefix.size())
            continue;
        long pid = 0;
        const char* const first = name.data() + prefix.size();
        const char* const last = name.data() + dash;
        const auto [end, error] = std::from_chars(first, last, pid);
        if (error != std::errc() || end != last || pid <= 0 || pid == ::getpid())
            continue;
        // EPERM: running, under another user.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        // Only a regular file is removed, checked without following a link of that name.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            (void)::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(folder);
}

FileLock::~FileLock() {
    CloseIfOpen(file_);
    CloseIfOpen(folder_);
}

Load FileLock::lockAndRead(const std::string& target, std::string& out, std::size_t limit,
                           struct stat* status) {
    out.clear();
    // Each turn either holds the lock of what the name leads to, or finds that
    // the name changed meanwhile (another writer replaced or created it).
    for (int turn = 0; turn < 1000; ++turn) {
        Load failure = Load::Unreadable;
        const int fd = OpenRegular(target, failure);
        if (fd < 0 && failure != Load::Missing)
            return failure;
        if (fd < 0) {
            // No file: hold its folder while it is missing. A folder that
            // cannot be opened (no read right) is written without the lock.
            if (folder_ < 0) {
                // folder_ stays open and locked across later turns and after a return of Missing,
                // so the creating write is still covered.
                folder_ = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (folder_ >= 0) {
                    if (const Load locked = LockExclusive(folder_); locked != Load::Ok) {
                        CloseIfOpen(folder_);
                        return locked;
                    }
                }
                if (folder_ < 0)
                    return Load::Missing;
            }
            struct stat st {};
            // Rechecked under the folder lock. If the file appeared, the loop goes on to lock the
            // file itself while still holding the folder.
            if (::stat(target.c_str(), &st) != 0 && errno == ENOENT)
                return Load::Missing;
            continue; // created meanwhile: lock the file
        }
        if (const Load locked = LockExclusive(fd); locked != Load::Ok) {
            // errno is saved across close, so the caller sees why flock failed.
            const int error = errno;
            ::close(fd);
            errno = error;
            return locked;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::stat(target.c_str(), &named) == 0 &&
            SameFile(locked, named)) {
            // The lock of an earlier file is dropped only once the new one is held and checked
            // against the name.
            CloseIfOpen(file_);
            file_ = fd;
            return ReadOpenFile(fd, out, limit, status);
        }
        ::close(fd); // replaced while we waited: lock the new one
    }
    // A name that keeps changing for 1000 turns is given up as Unreadable.
    return Load::Unreadable;
}

bool FileLock::replace(const std::string& target, std::string_view content,
                       const std::optional<struct stat>& old) {
    // fresh already holds the new file's lock, taken before the rename, so closing the old file_
    // afterwards leaves no moment unlocked. On failure file_ keeps its lock.
    int fresh = -1;
    if (!ReplaceFile(target, content, old, &fresh))
        return false;
    CloseIfOpen(file_);
    file_ = fresh;
    return true;
}

} // namespace dalmora::settings::ini
