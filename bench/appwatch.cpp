// appwatch: whole-program figures of a windowed program on an X display.
//
// Starts a command and reports, one "name=value" line per figure on standard
// output:
//   startup_ms          from the spawn to the first map of a top-level window
//                       whose title contains the given text
//   startup_cpu_ms      CPU time the program's threads had used when the
//                       window was found (less sensitive to a busy machine)
//   window              that window's id (decimal, as xdotool takes it)
//   rss_mib             resident memory after the settle time
//   rss_peak_mib        the most resident memory the program had until then
//   idle_seconds        length of the idle window actually measured
//   idle_cpu_pct        CPU share over the idle window from utime+stime
//                       ticks, in % of one core
//   idle_cpu_ns_pct     the same from the scheduler's nanosecond run time of
//                       every thread (finer than the 10 ms ticks)
//   idle_wakeups_per_s  context switches of all threads per second while idle
//   rss_end_mib         resident memory at the end of the idle window
//
// The root window's SubstructureNotify events are selected before the spawn,
// so no map can be missed. A window may be mapped before its title is set or
// get its title after being mapped: both count, with the time of the map. A
// window manager's frame (reparenting) is looked through.
//
// Exit codes: 0 figures printed, 2 bad command line, 3 no display,
// 4 spawn failed, 5 no such window in time, 6 the program ended early,
// 7 the --after-map command failed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

enum ExitCode {
    ExitOk = 0,
    ExitUsage = 2,
    ExitNoDisplay = 3,
    ExitSpawn = 4,
    ExitNoWindow = 5,
    ExitEnded = 6,
    ExitHook = 7,
};

using Clock = std::chrono::steady_clock;

struct Options {
    std::string display;
    std::string title;
    double timeoutSeconds = 10.0;
    double settleSeconds = 1.0;
    double idleSeconds = 0.0;
    std::string afterMap;
    bool keepOutput = false;
    std::vector<std::string> command;
};

const char* const Usage =
    "usage: appwatch [options] --title TEXT -- COMMAND [ARG...]\n"
    "  --display D       X display (default: $DISPLAY)\n"
    "  --title TEXT      part of the window title to wait for (UTF-8)\n"
    "  --timeout S       seconds to wait for the window (default 10)\n"
    "  --settle S        seconds after the map before the memory figure (default 1)\n"
    "  --idle S          seconds of idle CPU measurement (default 0: none)\n"
    "  --after-map CMD   shell command run after the memory figure and before the\n"
    "                    idle window; gets APPWATCH_PID and APPWATCH_WINDOW\n"
    "  --show-output     leave the program's output on the terminal (default:\n"
    "                    its standard output and error are discarded)\n"
    "Prints one name=value line per figure; exit codes: 0 ok, 2 usage, 3 no display,\n"
    "4 spawn failed, 5 no window in time, 6 program ended early, 7 --after-map failed.\n";

std::optional<double> Seconds(const char* text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(value >= 0.0))
        return std::nullopt;
    return value;
}

std::optional<Options> ParseArgs(int argc, char** argv) {
    Options o;
    if (const char* d = std::getenv("DISPLAY"))
        o.display = d;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--show-output") {
            o.keepOutput = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(Usage, stdout);
            std::exit(ExitOk);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "appwatch: %s needs a value\n", arg.c_str());
            return std::nullopt;
        }
        const char* value = argv[++i];
        if (arg == "--display") {
            o.display = value;
        } else if (arg == "--title") {
            o.title = value;
        } else if (arg == "--after-map") {
            o.afterMap = value;
        } else if (arg == "--timeout" || arg == "--settle" || arg == "--idle") {
            const auto s = Seconds(value);
            if (!s) {
                std::fprintf(stderr, "appwatch: %s wants seconds, not '%s'\n", arg.c_str(), value);
                return std::nullopt;
            }
            (arg == "--timeout"  ? o.timeoutSeconds
             : arg == "--settle" ? o.settleSeconds
                                 : o.idleSeconds) = *s;
        } else {
            std::fprintf(stderr, "appwatch: unknown option '%s'\n", arg.c_str());
            return std::nullopt;
        }
    }
    for (; i < argc; ++i)
        o.command.emplace_back(argv[i]);
    if (o.title.empty() || o.command.empty()) {
        std::fputs("appwatch: --title and a command are needed\n", stderr);
        return std::nullopt;
    }
    return o;
}

// ---------------------------------------------------------------- processes

pid_t Spawn(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        // Our standard output carries the figures only.
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "appwatch: cannot start %s: %s\n", argv[0], std::strerror(rc));
        return -1;
    }
    return pid;
}

// True while the child has not ended; reaps it when it has.
bool Alive(pid_t pid, int* status = nullptr) {
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
        if (status)
            *status = st;
        return false;
    }
    return r == 0;
}

void DescribeEnd(int status) {
    if (WIFEXITED(status))
        std::fprintf(stderr, "appwatch: the program exited with code %d\n", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::fprintf(stderr, "appwatch: the program was killed by signal %d\n", WTERMSIG(status));
}

// SIGTERM, then SIGKILL when it has not ended after three seconds.
void Stop(pid_t pid) {
    if (!Alive(pid))
        return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
        if (!Alive(pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A memory figure of /proc/PID/status ("VmRSS:", "VmHWM:"), in MiB.
std::optional<double> StatusMib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            std::istringstream fields(line.substr(field.size()));
            long kib = 0;
            if (fields >> kib)
                return kib / 1024.0;
        }
    }
    return std::nullopt;
}

std::optional<double> RssMib(pid_t pid) {
    return StatusMib(pid, "VmRSS:");
}

// utime + stime of the whole process, in clock ticks.
std::optional<long long> CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // After the command name: field 3 (state) onwards; utime and stime are
    // fields 14 and 15.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::atoll(field.c_str());
        if (n == 15)
            stime = std::atoll(field.c_str());
    }
    if (!fields)
        return std::nullopt;
    return utime + stime;
}

struct ThreadSample {
    long long runNs = 0;    // time on a CPU, from schedstat
    long long switches = 0; // voluntary + involuntary context switches
};

// Per thread id: what each thread alive now has used so far.
std::optional<std::map<std::string, ThreadSample>> Threads(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return std::nullopt;
    std::map<std::string, ThreadSample> threads;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = base + "/" + entry->d_name;
        std::ifstream sched(task + "/schedstat");
        ThreadSample sample;
        if (!(sched >> sample.runNs))
            continue;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                sample.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
        }
        threads.emplace(entry->d_name, sample);
    }
    ::closedir(dir);
    return threads;
}

// What the threads used between two samples. A thread born in between counts
// whole; one that ended in between is lost (reported on standard error).
ThreadSample Used(const std::map<std::string, ThreadSample>& before,
                  const std::map<std::string, ThreadSample>& after) {
    ThreadSample used;
    for (const auto& [tid, now] : after) {
        const auto then = before.find(tid);
        const ThreadSample base = then == before.end() ? ThreadSample{} : then->second;
        used.runNs += now.runNs - base.runNs;
        used.switches += now.switches - base.switches;
    }
    for (const auto& [tid, then] : before) {
        if (!after.count(tid))
            std::fprintf(stderr, "appwatch: thread %s ended during the idle window\n", tid.c_str());
    }
    return used;
}

int RunShell(const std::string& command, pid_t pid, Window window) {
    ::setenv("APPWATCH_PID", std::to_string(pid).c_str(), 1);
    ::setenv("APPWATCH_WINDOW", std::to_string(window).c_str(), 1);
    const pid_t shell = Spawn({"/bin/sh", "-c", command}, false);
    if (shell < 0)
        return -1;
    int status = 0;
    while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---------------------------------------------------------------- X

class Watcher {
public:
    Watcher(Display* display, std::string title) : dpy_(display), title_(std::move(title)) {
        root_ = DefaultRootWindow(dpy_);
        netWmName_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
        XSelectInput(dpy_, root_, SubstructureNotifyMask);
        XSync(dpy_, False);
    }

    // Reads pending events; returns the matching window once one is mapped
    // and titled, with the time of its map.
    std::optional<std::pair<Window, Clock::time_point>> Poll() {
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            const auto now = Clock::now();
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == root_) {
                Watch(ev.xcreatewindow.window);
            } else if (ev.type == ReparentNotify) {
                // A window manager took a top-level window into its frame:
                // keep watching the client's title.
                Watch(ev.xreparent.window);
            } else if (ev.type == MapNotify && ev.xmap.event == root_) {
                const Window w = ev.xmap.window;
                mapped_.emplace(w, now);
                if (auto hit = Match(w))
                    return std::make_pair(*hit, now);
            } else if (ev.type == PropertyNotify &&
                       (ev.xproperty.atom == netWmName_ || ev.xproperty.atom == XA_WM_NAME)) {
                // A title set after the map: the window was shown at its map.
                for (const auto& [top, when] : mapped_) {
                    if (auto hit = Match(top); hit && Contains(top, ev.xproperty.window))
                        return std::make_pair(*hit, when);
                }
            }
        }
        return std::nullopt;
    }

private:
    void Watch(Window w) {
        // Errors here (a window gone already) are harmless.
        XSelectInput(dpy_, w, PropertyChangeMask | StructureNotifyMask);
    }

    std::string Title(Window w) {
        std::string result;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, netWmName_, 0, 1024, False, utf8_, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            if (type == utf8_ && format == 8)
                result.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        if (!result.empty())
            return result;
        XTextProperty text{};
        if (XGetWMName(dpy_, w, &text) && text.value) {
            char** list = nullptr;
            int n = 0;
            if (Xutf8TextPropertyToTextList(dpy_, &text, &list, &n) >= Success && list) {
                if (n > 0 && list[0])
                    result = list[0];
                XFreeStringList(list);
            } else {
                result.assign(reinterpret_cast<char*>(text.value), text.nitems);
            }
            XFree(text.value);
        }
        return result;
    }

    // The top-level window itself or, under a window manager's frame, a
    // window inside it whose title contains the text.
    std::optional<Window> Match(Window top, int depth = 0) {
        if (Title(top).find(title_) != std::string::npos)
            return top;
        if (depth >= 2)
            return std::nullopt;
        Window rootRet = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        std::optional<Window> found;
        if (XQueryTree(dpy_, top, &rootRet, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n && !found; ++i) {
                Watch(children[i]);
                found = Match(children[i], depth + 1);
            }
            if (children)
                XFree(children);
        }
        return found;
    }

    // True when w is top or lies inside it.
    bool Contains(Window top, Window w) {
        for (int hops = 0; hops < 8 && w != 0 && w != root_; ++hops) {
            if (w == top)
                return true;
            Window rootRet = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(dpy_, w, &rootRet, &parent, &children, &n))
                return false;
            if (children)
                XFree(children);
            w = parent;
        }
        return false;
    }

    Display* dpy_;
    std::string title_;
    Window root_ = 0;
    Atom netWmName_ = None;
    Atom utf8_ = None;
    std::map<Window, Clock::time_point> mapped_;
};

int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void SleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

int main(int argc, char** argv) {
    const auto options = ParseArgs(argc, argv);
    if (!options) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    const Options& o = *options;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Display* dpy = XOpenDisplay(o.display.empty() ? nullptr : o.display.c_str());
    if (!dpy) {
        std::fprintf(stderr, "appwatch: cannot open display '%s'\n", o.display.c_str());
        return ExitNoDisplay;
    }
    XSetErrorHandler(IgnoreXErrors);
    if (!o.display.empty())
        ::setenv("DISPLAY", o.display.c_str(), 1);

    Watcher watcher(dpy, o.title);
    const auto start = Clock::now();
    const pid_t pid = Spawn(o.command, !o.keepOutput);
    if (pid < 0) {
        XCloseDisplay(dpy);
        return ExitSpawn;
    }

    std::optional<std::pair<Window, Clock::time_point>> hit;
    const auto deadline = start + std::chrono::duration<double>(o.timeoutSeconds);
    int status = 0;
    while (!(hit = watcher.Poll())) {
        if (!Alive(pid, &status)) {
            std::fputs("appwatch: the program ended before its window was shown\n", stderr);
            DescribeEnd(status);
            XCloseDisplay(dpy);
            return ExitEnded;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            std::fprintf(stderr, "appwatch: no window titled '*%s*' within %.1f s\n",
                         o.title.c_str(), o.timeoutSeconds);
            Stop(pid);
            XCloseDisplay(dpy);
            return ExitNoWindow;
        }
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    const auto [window, mappedAt] = *hit;
    const auto threadsAtMap = Threads(pid);
    std::printf("startup_ms=%.1f\n", Ms(mappedAt - start));
    if (threadsAtMap) {
        long long ns = 0;
        for (const auto& [tid, sample] : *threadsAtMap)
            ns += sample.runNs;
        std::printf("startup_cpu_ms=%.1f\n", static_cast<double>(ns) / 1e6);
    }
    std::printf("window=%lu\n", static_cast<unsigned long>(window));

    const auto fail = [&](int code) {
        if (!Alive(pid, &status)) {
            std::fputs("appwatch: the program ended early\n", stderr);
            DescribeEnd(status);
        } else {
            Stop(pid);
        }
        XCloseDisplay(dpy);
        return code;
    };

    SleepFor(o.settleSeconds);
    const auto rss = RssMib(pid);
    if (!rss || !Alive(pid))
        return fail(ExitEnded);
    std::printf("rss_mib=%.1f\n", *rss);
    if (const auto peak = StatusMib(pid, "VmHWM:"))
        std::printf("rss_peak_mib=%.1f\n", *peak);

    if (!o.afterMap.empty()) {
        const int rc = RunShell(o.afterMap, pid, window);
        if (rc != 0) {
            std::fprintf(stderr, "appwatch: --after-map command failed (%d)\n", rc);
            return fail(ExitHook);
        }
    }

    if (o.idleSeconds > 0) {
        // Drain what the X server sent meanwhile; nothing more is read.
        XSelectInput(dpy, DefaultRootWindow(dpy), NoEventMask);
        XSync(dpy, True);
        const auto ticks0 = CpuTicks(pid);
        const auto threads0 = Threads(pid);
        const auto t0 = Clock::now();
        SleepFor(o.idleSeconds);
        const auto ticks1 = CpuTicks(pid);
        const auto threads1 = Threads(pid);
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ticks0 || !ticks1 || !threads0 || !threads1 || !Alive(pid))
            return fail(ExitEnded);
        const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
        std::printf("idle_seconds=%.2f\n", elapsed);
        std::printf("idle_cpu_pct=%.2f\n", 100.0 * (*ticks1 - *ticks0) / hz / elapsed);
        const ThreadSample used = Used(*threads0, *threads1);
        std::printf("idle_cpu_ns_pct=%.3f\n",
                    100.0 * static_cast<double>(used.runNs) / 1e9 / elapsed);
        std::printf("idle_wakeups_per_s=%.1f\n", static_cast<double>(used.switches) / elapsed);
        if (const auto rssEnd = RssMib(pid))
            std::printf("rss_end_mib=%.1f\n", *rssEnd);
    }

    Stop(pid);
    XCloseDisplay(dpy);
    return ExitOk;
}
