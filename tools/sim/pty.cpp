/*
 * Opens a pseudo-terminal pair, sets its slave side to raw 38400 baud 8N1, and closes both ends
 * again. OpenPseudoTerminal takes the POSIX steps in order and, on any failure, closes what it
 * opened through Fail. MakeLink and RemoveLink bracket a run, and RemoveLink removes only a link
 * that still leads to this run's device.
 */
#include "pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace dalmora::sim {

namespace {

bool Fail(PseudoTerminal& pty, std::string& error, const std::string& what) {
    // The message is built from the errno of the failed call before anything is closed.
    error = what + ": " + std::strerror(errno);
    ClosePseudoTerminal(pty);
    return false;
}

} // namespace

bool OpenPseudoTerminal(PseudoTerminal& pty, std::string& error) {
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0)
        return Fail(pty, error, "posix_openpt");
    if (::fcntl(pty.master, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK) != 0)
        return Fail(pty, error, "fcntl on the master");
    // grantpt and unlockpt must both succeed before the slave can be opened.
    if (::grantpt(pty.master) != 0)
        return Fail(pty, error, "grantpt");
    if (::unlockpt(pty.master) != 0)
        return Fail(pty, error, "unlockpt");
    char name[128];
    if (::ptsname_r(pty.master, name, sizeof name) != 0)
        return Fail(pty, error, "ptsname");
    pty.slavePath = name;

    // O_NOCTTY keeps the slave from becoming this process's controlling terminal.
    pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0)
        return Fail(pty, error, std::string("open ") + name);
    termios tio{};
    if (::tcgetattr(pty.slave, &tio) != 0)
        return Fail(pty, error, "tcgetattr");
    ::cfmakeraw(&tio);
    // cfmakeraw is followed by explicit clears so that no software or hardware flow control,
    // parity or second stop bit is left; CLOCAL ignores the modem lines and CREAD enables
    // receiving.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // A read on the slave returns as soon as one byte is there, with no timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B38400) != 0 || ::cfsetospeed(&tio, B38400) != 0 ||
        ::tcsetattr(pty.slave, TCSANOW, &tio) != 0)
        return Fail(pty, error, "tcsetattr");
    return true;
}

namespace {

std::string ReadLink(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    // readlink neither ends the text with a NUL nor reports truncation; an error or a result
    // filling the whole buffer gives an empty string, so RemoveLink then leaves the path alone.
    return n > 0 && static_cast<std::size_t>(n) < sizeof target
               ? std::string(target, static_cast<std::size_t>(n))
               : std::string();
}

} // namespace

bool MakeLink(const std::string& link, const std::string& target, Words& error) {
    struct stat st {};
    // lstat, not stat, so a link whose target is gone still counts as a link and is replaced; when
    // nothing exists at the path, the link is simply made.
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = {link + " exists and is not a symbolic link; it is left alone",
                 link + " 已存在且不是符号链接；没有动它"};
        return false;
    }
    const auto failed = [&] {
        const std::string why = std::strerror(errno);
        error = {"cannot make the link " + link + ": " + why, "无法建立链接 " + link + "：" + why};
    };
    // A link of our own name first, then renamed over the place: whoever
    // looks finds the old link or the new one, never none.
    const std::string temp = link + ".dalmora-sim-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // The unlink just above clears a temporary left by an earlier run with the same process id,
    // since symlink fails on an existing path.
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        failed();
        return false;
    }
    // rename replaces whatever link is at the path in one step.
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        // failed() reads errno before the unlink below can change it.
        failed();
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
    if (!link.empty() && ReadLink(link) == target)
        ::unlink(link.c_str());
}

void ClosePseudoTerminal(PseudoTerminal& pty) {
    // errno is restored at the end so a caller can still report the failure that led here.
    const int saved = errno;
    if (pty.slave >= 0)
        ::close(pty.slave);
    if (pty.master >= 0)
        ::close(pty.master);
    // With both set to -1, a second call closes nothing.
    pty.slave = pty.master = -1;
    errno = saved;
}

} // namespace dalmora::sim
