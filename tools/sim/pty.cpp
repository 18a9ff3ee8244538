#include "pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace dalmora::sim {

namespace {

bool Fail(PseudoTerminal& pty, std::string& error, const std::string& what) {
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
    if (::grantpt(pty.master) != 0)
        return Fail(pty, error, "grantpt");
    if (::unlockpt(pty.master) != 0)
        return Fail(pty, error, "unlockpt");
    char name[128];
    if (::ptsname_r(pty.master, name, sizeof name) != 0)
        return Fail(pty, error, "ptsname");
    pty.slavePath = name;

    pty.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0)
        return Fail(pty, error, std::string("open ") + name);
    termios tio{};
    if (::tcgetattr(pty.slave, &tio) != 0)
        return Fail(pty, error, "tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B38400) != 0 || ::cfsetospeed(&tio, B38400) != 0 ||
        ::tcsetattr(pty.slave, TCSANOW, &tio) != 0)
        return Fail(pty, error, "tcsetattr");
    return true;
}

void ClosePseudoTerminal(PseudoTerminal& pty) {
    const int saved = errno;
    if (pty.slave >= 0)
        ::close(pty.slave);
    if (pty.master >= 0)
        ::close(pty.master);
    pty.slave = pty.master = -1;
    errno = saved;
}

} // namespace dalmora::sim
