#include "atomicfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace dalmora::ini {

namespace {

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

Load ReadWholeFile(const QByteArray& path, std::string& out, std::size_t limit,
                   struct stat* status) {
    out.clear();
    struct stat before {};
    if (::stat(path.constData(), &before) != 0)
        return errno == ENOENT ? Load::Missing : Load::Unreadable;
    if (!S_ISREG(before.st_mode))
        return Load::Unreadable;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? Load::Missing : Load::Unreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return Load::Unreadable;
    }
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
            ::close(fd);
            out.clear();
            return Load::Unreadable;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (have > limit) {
        out.clear();
        return Load::Unreadable;
    }
    out.resize(have);
    return Load::Ok;
}

QByteArray DirName(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return path.left(slash);
}

QByteArray FollowLinks(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.constData(), target.data(), target.size() - 1);
        if (n <= 0)
            return path;
        QByteArray next(target.data(), n);
        if (!next.startsWith('/'))
            next = DirName(path) + '/' + next;
        path = next;
    }
    return path;
}

void MakeFolders(const QByteArray& dir) {
    struct stat st {};
    if (dir.isEmpty() || ::stat(dir.constData(), &st) == 0)
        return;
    MakeFolders(DirName(dir));
    ::mkdir(dir.constData(), 0700);
}

bool ReplaceFile(const QByteArray& target, std::string_view content,
                 const std::optional<struct stat>& old) {
    const QByteArray dir = DirName(target);
    const QByteArray base = target.mid(target.lastIndexOf('/') + 1);
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + base + ".tmp" + QByteArray::number(::getpid()) + '-' +
               QByteArray::number(counter++) + '-' + QByteArray::number(random(), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, content);
    if (ok && old) {
        if (::geteuid() == 0)
            (void)::fchown(fd, old->st_uid, old->st_gid);
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace dalmora::ini
