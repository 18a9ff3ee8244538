// Runs in the real-driver guest: the port code (serial/) on a real driver's
// buffers, and a second program that keeps a port open.
//
//   realdrivers-serial hold PORT BYTES
//       opens PORT as a plain program does (no lock, raw), prints "held PID",
//       then "queued N" once BYTES or more wait in its receive queue, and
//       keeps it open until it is killed (at most two minutes).
//   realdrivers-serial flood PORT
//       opens PORT as the tool does (TogglePort) and reads nothing while the
//       far end floods it; once the queue is full and has stopped growing,
//       prints "waiting N", polls once as the tool's ticks do (ReadPort) and
//       prints "delivered N"; then polls for two seconds and prints
//       "after N LAST" (the bytes delivered then, the last four in hex).
//   realdrivers-serial as UID GID PROGRAM [ARG]...
//       runs PROGRAM as that user and group (no other groups): a person
//       in the dialout group, not root, whom the driver's exclusive mode
//       turns away.
//   realdrivers-serial open-as UID GID PORT
//       opens PORT as a plain program of that user and group would (no lock)
//       and prints "open-as: opened" or "open-as: " and the error.
// Prints "error ..." and exits 1 when something else goes wrong.
#include "serial/serialport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace serial = dalmora::serial;

int Waiting(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

int Hold(const std::string& port, int bytes) {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::printf("error open %s: %s\n", port.c_str(), std::strerror(errno));
        return 1;
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B38400);
    ::cfsetospeed(&tio, B38400);
    ::tcsetattr(fd, TCSANOW, &tio);
    std::printf("held %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    const auto end = Clock::now() + 120s;
    bool told = false;
    while (Clock::now() < end) {
        const int n = Waiting(fd);
        if (!told && n >= bytes) {
            std::printf("queued %d\n", n);
            std::fflush(stdout);
            told = true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    char cell[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
        out += cell;
    }
    return out.empty() ? "-" : out;
}

int Flood(const std::string& port) {
    serial::TogglePort(serial::SerialPort, port);
    if (serial::SerialPort.closed != 0) {
        std::printf("error %s\n",
                    serial::DescribeOpenError(serial::SerialPort.lastError, port).c_str());
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    const int fd = serial::SerialPort.handle;
    // The queue full and quiet: the driver holds what does not fit.
    const auto end = Clock::now() + 60s;
    int last = -1;
    auto stableSince = Clock::now();
    for (;;) {
        const int n = Waiting(fd);
        if (n != last) {
            last = n;
            stableSince = Clock::now();
        }
        if (n >= static_cast<int>(serial::MaxRxDelivered) && Clock::now() - stableSince > 500ms)
            break;
        if (Clock::now() > end) {
            std::printf("error the queue never filled: %d waiting\n", n);
            return 1;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::printf("waiting %d\n", last);
    serial::ReadPort(serial::SerialPort);
    std::printf("delivered %u\n", serial::SerialPort.rxCount);
    std::fflush(stdout);
    std::size_t after = 0;
    std::uint8_t tail[4] = {};
    std::size_t tailCount = 0;
    const auto stop = Clock::now() + 2s;
    while (Clock::now() < stop) {
        serial::ReadPort(serial::SerialPort);
        for (std::uint32_t i = 0; i < serial::SerialPort.rxCount; ++i) {
            if (tailCount == 4) {
                tail[0] = tail[1];
                tail[1] = tail[2];
                tail[2] = tail[3];
                tailCount = 3;
            }
            tail[tailCount++] = serial::SerialPort.rxBuffer[i];
        }
        after += serial::SerialPort.rxCount;
        std::this_thread::sleep_for(10ms);
    }
    std::printf("after %zu %s\n", after, Hex(tail, tailCount).c_str());
    serial::TogglePort(serial::SerialPort, port);
    return 0;
}

bool Become(int uid, int gid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid)) != 0 ||
        ::setuid(static_cast<uid_t>(uid)) != 0) {
        std::printf("error cannot become %d:%d: %s\n", uid, gid, std::strerror(errno));
        return false;
    }
    return true;
}

int OpenAs(int uid, int gid, const std::string& port) {
    if (!Become(uid, gid))
        return 1;
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::printf("open-as: %s\n", std::strerror(errno));
        return 0;
    }
    ::close(fd);
    std::printf("open-as: opened\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 4)
        return Hold(argv[2], std::atoi(argv[3]));
    if (mode == "as" && argc >= 5) {
        if (!Become(std::atoi(argv[2]), std::atoi(argv[3])))
            return 1;
        ::execv(argv[4], argv + 4);
        std::printf("error cannot run %s: %s\n", argv[4], std::strerror(errno));
        return 127;
    }
    if (mode == "open-as" && argc == 5)
        return OpenAs(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (mode == "flood" && argc == 3)
        return Flood(argv[2]);
    std::fprintf(stderr, "usage: realdrivers-serial hold PORT BYTES | flood PORT | as UID GID "
                         "PROGRAM [ARG]... | open-as UID GID PORT\n");
    return 2;
}
