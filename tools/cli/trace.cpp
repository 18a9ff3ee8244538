/*
 * Keeps the program's start time, the standard descriptors and one lost flag per output stream.
 * Emit writes and flushes, and marks its stream lost on failure. The trace writes through Emit,
 * and OutputLost reads the flags. StartClock resets the time that ElapsedMs and the trace stamps
 * count from.
 */
#include "trace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace dalmora::cli {

namespace {

// Set at static initialization, so ElapsedMs already counts before StartClock is called.
Clock::time_point programStart = Clock::now();

bool stdoutLost = false;
bool stderrLost = false;

} // namespace

void KeepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Skips a descriptor that is open, or whose check failed for another reason than EBADF.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int standIn = ::open("/dev/null", O_RDONLY);
        // When open returned fd itself, it already fills the gap and must stay open.
        if (standIn >= 0 && standIn != fd) {
            ::dup2(standIn, fd);
            ::close(standIn);
        }
    }
}

bool Emit(std::FILE* stream, const char* bytes, std::size_t size) {
    // Any stream other than stdout shares stderr's flag.
    bool& lost = stream == stdout ? stdoutLost : stderrLost;
    if (lost)
        return false;
    if (std::fwrite(bytes, 1, size, stream) != size || std::fflush(stream) != 0) {
        lost = true;
        // The error flag is cleared, so from here on the lost flag alone records the failure.
        std::clearerr(stream);
        return false;
    }
    return true;
}

bool OutputLost() {
    // Flushing first tries bytes that other writes left buffered, so their failure shows in the
    // error flags.
    const bool unflushed = std::fflush(stdout) != 0 || std::fflush(stderr) != 0;
    return stdoutLost || stderrLost || unflushed || std::ferror(stdout) != 0 ||
           std::ferror(stderr) != 0;
}

void StartClock() {
    programStart = Clock::now();
}

long long ElapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - programStart)
        .count();
}

void Trace::line(const std::string& text) const {
    if (!enabled_)
        return;
    char stamp[32];
    // The stamp is padded to at least seven digits, and even the longest long long value with its
    // text fits the 32 bytes.
    const int n = std::snprintf(stamp, sizeof stamp, "%7lld ms  ", ElapsedMs());
    const std::string whole = std::string(stamp, static_cast<std::size_t>(n)) + text + '\n';
    Emit(stderr, whole.data(), whole.size());
}

} // namespace dalmora::cli
