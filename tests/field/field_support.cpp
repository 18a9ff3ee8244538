/*
 * Puts a run of the test program into a guarded child mode named in an environment variable,
 * starts such runs from a test and collects what they print and how they end, and measures idle
 * CPU share and open descriptors. RunSelf gives the child its mode in FieldModeVariable after
 * dropping any inherited mode or error entry. The child's main calls EnterFieldMode before any
 * thread exists. A mode that could not be set up leaves its reason in FieldModeErrorVariable,
 * which FieldModeError reads back in that same child.
 */
#include "tests/field/field_support.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dalmora::test {

namespace {

using Clock = std::chrono::steady_clock;

// The reason lives in the environment so FieldModeError can read it later in the same process; a
// later failure overwrites an earlier one.
void SetModeError(const std::string& why) {
    ::setenv(FieldModeErrorVariable, why.c_str(), 1);
}

// A seccomp filter that kills the process at the first execve, execveat,
// fork, vfork, or clone of anything but a thread. clone3 answers ENOSYS, so
// that the C library creates threads with clone, whose flags the filter can
// see.
bool InstallSpawnGuard(std::string& why) {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    // On any other architecture no filter is built, and the caller records this reason.
    why = "no spawn guard for this architecture";
    return false;
#endif
    constexpr std::uint32_t kill = SECCOMP_RET_KILL_PROCESS;
    constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;
    std::vector<sock_filter> f;
    auto stmt = [&f](std::uint16_t code, std::uint32_t k) { f.push_back(BPF_STMT(code, k)); };
    auto jump = [&f](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
        f.push_back(BPF_JUMP(code, k, jt, jf));
    };
    // A call made under any other architecture is killed, since its call numbers would not match
    // the ones tested below.
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    jump(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0);
    stmt(BPF_RET | BPF_K, kill);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    // jt and jf count instructions to skip: clone3 falls through to the ENOSYS return, and every
    // other call skips over it.
    jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
    for (long nr : {
             static_cast<long>(__NR_execve),
             static_cast<long>(__NR_execveat),
#ifdef __NR_fork
             static_cast<long>(__NR_fork),
#endif
#ifdef __NR_vfork
             static_cast<long>(__NR_vfork),
#endif
         }) {
        // Each listed call runs the kill on a match and skips over it otherwise.
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1);
        stmt(BPF_RET | BPF_K, kill);
    }
    jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0);
    stmt(BPF_RET | BPF_K, allow);
    // clone: its flags are the first argument; a thread shares the process.
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]));
    // With CLONE_THREAD set the clone makes a thread and is allowed; without it the clone would
    // make a process and is killed.
    jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1);
    stmt(BPF_RET | BPF_K, allow);
    stmt(BPF_RET | BPF_K, kill);

    sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    // An unprivileged process may not install a filter without no-new-privileges; the || stops at
    // the first failing call, so errno is that call's.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        why = std::string("seccomp refused: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

void EnterFieldMode() {
    const char* mode = std::getenv(FieldModeVariable);
    if (mode == nullptr || *mode == '\0')
        return;
    ::unsetenv(FieldModeErrorVariable);
    const std::string m = mode;
    if (m == NoSpawnMode) {
        std::string why;
        if (!InstallSpawnGuard(why))
            SetModeError(why);
    } else if (m == PrivateMountsMode) {
        // A new namespace alone still passes mounts on to its peers, so the root is then made
        // recursively private.
        if (::unshare(CLONE_NEWNS) != 0)
            SetModeError(std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno));
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            SetModeError(std::string("making mounts private: ") + std::strerror(errno));
    } else {
        // A failed or unknown mode does not stop the run; the tests learn of it only through
        // FieldModeError.
        SetModeError("unknown mode " + m);
    }
}

std::string FieldMode() {
    const char* mode = std::getenv(FieldModeVariable);
    return mode ? mode : "";
}

std::string FieldModeError() {
    const char* why = std::getenv(FieldModeErrorVariable);
    return why ? why : "";
}

ChildRun RunSelf(const std::string& filter, const std::string& mode,
                 std::chrono::milliseconds timeout) {
    ChildRun run;
    int out[2];
    // dup2 gives the child's descriptors 1 and 2 no close-on-exec flag, so after execve they are
    // the only write ends left, and the read end reaches end of file once the child closes them.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    std::string self(4096, '\0');
    // readlink writes no terminating zero, so the string is cut to the returned length; on failure
    // it is empty, execve fails and the child exits 127.
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::string filterArg = "--gtest_filter=" + filter;
    std::string disabledArg = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filterArg.data(), disabledArg.data(), nullptr};
    std::vector<std::string> envStrings;
    // Inherited mode and error entries are dropped so the child sees exactly the requested mode;
    // an empty mode gives a normal run.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with(std::string(FieldModeVariable) + "=") &&
            !entry.starts_with(std::string(FieldModeErrorVariable) + "="))
            envStrings.push_back(entry);
    }
    envStrings.push_back(std::string(FieldModeVariable) + "=" + mode);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at exit runs in a helper process of its own, which the
    // spawn guard would take for one the program started.
    if (mode == NoSpawnMode) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Existing options are kept: abort_on_error=1 becomes abort_on_error=1:detect_leaks=0, and
        // no options give detect_leaks=0 alone.
        std::erase_if(envStrings,
                      [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
        envStrings.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                             (asan && *asan ? ":" : "") + "detect_leaks=0");
    }
#endif
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    // The child dies with the parent, sends both output streams into the pipe and execs the
    // program; _exit(127) is reached only if execve fails.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        // A failed pipe or fork returns the defaults: not exited, code -1, no signal, not timed
        // out.
        return run;
    }
    const auto deadline = Clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Past the deadline the child is killed and the output read so far is kept; the wait below
        // reaps it.
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        // End of file or a read error ends the collection.
        if (got <= 0)
            break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

double CpuShareWhileIdle(std::chrono::milliseconds wall) {
    auto cpuNow = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    // The timer quits a loop of its own, so the loop blocks as in the application for the whole
    // wall.
    QEventLoop loop;
    QTimer::singleShot(wall, &loop, &QEventLoop::quit);
    const double cpuStart = cpuNow();
    const auto wallStart = Clock::now();
    loop.exec();
    const double cpu = cpuNow() - cpuStart;
    const double elapsed = std::chrono::duration<double>(Clock::now() - wallStart).count();
    // For example, 12 ms of CPU over 1.004 s gives about 0.012, that is 1.2 %.
    return cpu / elapsed;
}

bool HoldsDescriptorOn(const std::string& path) {
    std::error_code ec;
    // If the listing fails, ec is set, nothing is iterated and the result is false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        // A device that went away reads as "PATH (deleted)".
        if (!ec && (target.string() == path || target.string().starts_with(path + " ")))
            return true;
    }
    return false;
}

int OpenDescriptorCount() {
    int n = 0;
    std::error_code ec;
    // The listing's own descriptor is counted in every call, so the difference between two counts
    // is unaffected.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        (void)entry;
        ++n;
    }
    return n;
}

} // namespace dalmora::test
