/*
 * Boots a QEMU x86-64 guest for tests that drive real kernel serial drivers, and controls it from
 * the host. PrepareGuestImage runs a shell script that names a kernel, an initramfs and a udev
 * path. RealDriverGuest boots with them and shares a host directory (exchange_, mounted under tag
 * "x") with the guest, waiting until a file named ready appears there. Commands go in as numbered
 * scripts under cmd/, and results come back as .out, .err and .rc files under out/; the .rc file
 * marks the end. USB serial adapters are plugged and pulled through the QMP monitor socket, where
 * events that arrive while a reply is awaited are kept in qmpEvents_. Stop quits QEMU, closes the
 * socket and deletes the run directory unless DALMORA_REALDRIVERS_KEEP is set.
 */
#include "tests/realdrivers/guest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace dalmora::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which callers read as nothing written yet.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The last `lines` lines of `text`.
std::string Tail(const std::string& text, int lines) {
    // Walks back one newline per step. The trailing newline is found first, so the loop runs
    // lines+1 times. For "a\nb\nc\n" with lines=2 it stops at 1, steps past it to 2 and returns
    // "b\nc\n". With fewer newlines it returns the whole text.
    std::size_t at = text.size();
    for (int i = 0; i <= lines && at > 0; ++i) {
        const std::size_t nl = text.rfind('\n', at - 1);
        if (nl == std::string::npos) {
            at = 0;
            break;
        }
        at = nl;
        if (i == lines)
            ++at;
    }
    return text.substr(at);
}

// Makes one shell word in single quotes. Each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs `argv` with its output in `log`; the child dies with this process.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
    // execvp wants non-const char*, so the strings are copied and stay alive until exec.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // O_CLOEXEC keeps the log from leaking into later children. dup2 in the child gives
    // descriptors 1 and 2 without that flag. If open fails, the child keeps the inherited output.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Taken before fork so the child can tell that this process died before prctl took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // Closes every inherited descriptor above stderr. If close_range is unavailable, the loop
        // closes up to 1024 instead.
        if (::close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (out >= 0)
        ::close(out);
    // -1 when fork failed. An exec failure shows up later as a child that exits with 127.
    return pid;
}

// Invalid JSON or a non-object gives an empty object, so every lookup on it yields an empty value.
QJsonObject Parse(const std::string& line) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

} // namespace

GuestImage PrepareGuestImage(const std::string& buildDir) {
    GuestImage image;
    const std::string out = buildDir + "/tests/realdrivers/guest";
    std::error_code ignored;
    fs::create_directories(out, ignored);
    const std::string command = "bash " +
                                Quoted(std::string(DALMORA_REALDRIVERS_DIR) + "/prepare-guest.sh") +
                                " " + Quoted(out) + " >" + Quoted(out + "/prepare.out") + " 2>" +
                                Quoted(out + "/prepare.err") + " </dev/null";
    const int status = std::system(command.c_str());
    // A script killed by a signal counts as -1.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string said = ReadAll(out + "/prepare.err");
    // Exit 77 means skip. The script's stderr, with trailing newlines stripped, becomes the
    // reason.
    if (code == 77) {
        image.skipReason = said.empty() ? "the guest cannot be made here" : said;
        while (!image.skipReason.empty() && image.skipReason.back() == '\n')
            image.skipReason.pop_back();
        return image;
    }
    if (code != 0) {
        image.error =
            "prepare-guest.sh failed (exit " + std::to_string(code) + "): " + Tail(said, 20);
        return image;
    }
    std::istringstream lines(ReadAll(out + "/prepare.out"));
    std::string key;
    std::string value;
    // Reads whitespace-separated key and value pairs. Unknown keys are ignored, a repeated key
    // overwrites, and a value containing spaces would split.
    while (lines >> key >> value) {
        if (key == "kernel")
            image.kernel = value;
        else if (key == "initrd")
            image.initrd = value;
        else if (key == "udev")
            image.udev = value;
    }
    if (image.kernel.empty() || image.initrd.empty() || image.udev.empty())
        image.error = "prepare-guest.sh named no kernel, initramfs or udev";
    return image;
}

// Built from the adapter's serial string, for interface 0, port 0.
std::string UsbAdapter::byIdName() const {
    return "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_" + serial + "-if00-port0";
}

RealDriverGuest::RealDriverGuest(const GuestImage& image, const std::string& buildDir,
                                 GuestConfig config, std::chrono::seconds bootLimit)
    : config_(std::move(config)) {
    // Boot failures are kept in ok_ and error_ instead of thrown, so the caller must check them.
    // config_ is already moved in, because Boot writes chardev names into it.
    ok_ = Boot(image, buildDir, bootLimit);
}

RealDriverGuest::~RealDriverGuest() {
    Stop();
}

bool RealDriverGuest::Boot(const GuestImage& image, const std::string& buildDir,
                           std::chrono::seconds limit) {
    // mkdtemp fills in the XXXXXX in place; the result is the run directory that Stop removes.
    char pattern[] = "/tmp/dalmora-guest-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error_ = "mkdtemp failed";
        return false;
    }
    run_ = pattern;
    exchange_ = run_ + "/x";
    std::error_code ec;
    fs::create_directories(exchange_ + "/cmd", ec);
    fs::create_directories(exchange_ + "/out", ec);
    // One-line files through which the guest learns the build directory and the udev path.
    WriteAll(exchange_ + "/build", buildDir + "\n");
    WriteAll(exchange_ + "/udev", image.udev + "\n");
    // What the programs read of /etc: copies of this machine's few files
    // (the guest's /etc links to them), nothing else of /etc.
    const std::string etc = run_ + "/etc";
    fs::create_directories(etc, ec);
    for (const char* name : {"passwd", "group", "nsswitch.conf", "ld.so.cache", "ld.so.conf",
                             "ld.so.conf.d", "fonts", "localtime"}) {
        const fs::path from = fs::path("/etc") / name;
        // exists() is false for a dangling symlink, so is_symlink catches those too. copy_symlinks
        // copies the link itself.
        if (fs::exists(from, ec) || fs::is_symlink(from, ec))
            fs::copy(from, fs::path(etc) / name,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    }

    // Software emulation with one CPU. ttyS0 is the console, written to console.log for boot error
    // text. 8250.nr_uarts=4 leaves room for the extra isa-serial indexes below. wait=off keeps
    // QEMU from blocking until the monitor connects. The traced USB-serial and UART parameter
    // events land in trace.log, which Trace reads.
    std::vector<std::string> args{
        "qemu-system-x86_64",
        "-machine",
        "q35,accel=tcg",
        "-cpu",
        "max",
        "-m",
        "768",
        "-smp",
        "1",
        "-nodefaults",
        "-no-user-config",
        "-display",
        "none",
        "-no-reboot",
        "-kernel",
        image.kernel,
        "-initrd",
        image.initrd,
        "-append",
        "console=ttyS0 panic=-1 quiet loglevel=4 8250.nr_uarts=4",
        "-chardev",
        "file,id=console,path=" + run_ + "/console.log",
        "-device",
        "isa-serial,chardev=console,index=0",
        "-virtfs",
        "local,path=/usr,mount_tag=usr,readonly=on,security_model=none",
        "-virtfs",
        "local,path=" + etc + ",mount_tag=etc,readonly=on,security_model=none",
        "-virtfs",
        "local,path=" + buildDir + ",mount_tag=build,readonly=on,security_model=none",
        "-virtfs",
        "local,path=" + exchange_ + ",mount_tag=x,security_model=none",
        "-device",
        "qemu-xhci,id=xhci",
        "-qmp",
        "unix:" + run_ + "/qmp.sock,server=on,wait=off",
        "-D",
        run_ + "/trace.log",
        "-trace",
        "enable=usb_serial_set_baud",
        "-trace",
        "enable=usb_serial_set_data",
        "-trace",
        "enable=usb_serial_handle_control",
        "-trace",
        "enable=serial_update_parameters",
    };
    // The loop is non-const because each chardev name is stored back for Pull to remove.
    // nextChardev_ goes on counting in Plug, so names stay unique for the guest's life.
    for (UsbAdapter& usb : config_.usb) {
        usb.chardev = "c" + std::to_string(nextChardev_++);
        args.insert(args.end(),
                    {"-chardev", "serial,id=" + usb.chardev + ",path=" + usb.farEnd, "-device",
                     "usb-serial,id=" + usb.id + ",bus=xhci.0,port=" + std::to_string(usb.socket) +
                         ",chardev=" + usb.chardev + ",serial=" + usb.serial});
    }
    // The index fixes which ttyS number the guest gives the port; its chardev is named s plus that
    // index.
    for (const Uart& uart : config_.uarts) {
        const std::string chardev = "s" + std::to_string(uart.index);
        args.insert(args.end(),
                    {"-chardev", "serial,id=" + chardev + ",path=" + uart.farEnd, "-device",
                     "isa-serial,chardev=" + chardev + ",index=" + std::to_string(uart.index)});
    }

    // Taken before the spawn, so bootSeconds_ includes QEMU's own start.
    const auto start = Clock::now();
    qemu_ = Spawn(args, run_ + "/qemu.log");
    if (qemu_ < 0) {
        error_ = "cannot start qemu-system-x86_64";
        return false;
    }
    const auto deadline = start + limit;
    while (!fs::exists(exchange_ + "/ready", ec)) {
        int status = 0;
        // Reaping here sets qemu_ to -1, so Stop neither waits on nor kills a pid that is gone.
        if (::waitpid(qemu_, &status, WNOHANG) == qemu_) {
            qemu_ = -1;
            error_ =
                "QEMU ended before the guest came up: " + Tail(ReadAll(run_ + "/qemu.log"), 10) +
                "\nconsole:\n" + Tail(Console(), 30);
            return false;
        }
        // On timeout qemu_ stays set, and the destructor's Stop ends the process.
        if (Clock::now() > deadline) {
            error_ = "the guest did not come up within " + std::to_string(limit.count()) +
                     " s; console:\n" + Tail(Console(), 30);
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    bootSeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    return ConnectQmp(error_);
}

bool RealDriverGuest::ConnectQmp(std::string& why) {
    // A failed socket() short-circuits the connect below and is reported with the same message.
    qmp_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = run_ + "/qmp.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (qmp_ < 0 || ::connect(qmp_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = "cannot connect to QEMU's monitor at " + path + ": " + std::strerror(errno);
        return false;
    }
    // QEMU greets with a line holding a "QMP" key. qmp_capabilities must then be accepted before
    // QMP takes other commands.
    if (ReadQmpLine(10s).find("\"QMP\"") == std::string::npos) {
        why = "QEMU's monitor did not greet";
        return false;
    }
    if (Qmp(R"({"execute":"qmp_capabilities"})").find("\"return\"") == std::string::npos) {
        why = "QEMU's monitor refused qmp_capabilities";
        return false;
    }
    return true;
}

// A complete line already buffered is returned first. Otherwise it polls for the time left,
// appends up to 4096 bytes and looks again. A partial line stays in qmpBuffer_ for the next call.
// Timeout, a closed socket, EOF or a read error give an empty string.
std::string RealDriverGuest::ReadQmpLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto nl = qmpBuffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = qmpBuffer_.substr(0, nl);
            qmpBuffer_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || qmp_ < 0)
            return {};
        pollfd p{qmp_, POLLIN, 0};
        // A poll that times out or fails loops back, and the deadline check then ends the wait.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(qmp_, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        qmpBuffer_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sends one JSON line and returns the first line that is not an event, which is the reply. Events
// met on the way go to qmpEvents_, where Pull looks for DEVICE_DELETED. No socket, a short write
// or a timeout gives an empty string.
std::string RealDriverGuest::Qmp(const std::string& json, std::chrono::milliseconds timeout) {
    if (qmp_ < 0)
        return {};
    const std::string line = json + "\n";
    if (::write(qmp_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return {};
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return {};
        std::string reply = ReadQmpLine(left);
        if (reply.empty())
            return {};
        const QJsonObject object = Parse(reply);
        if (object.contains(QStringLiteral("event"))) {
            qmpEvents_.push_back(reply);
            continue;
        }
        return reply;
    }
}

std::string RealDriverGuest::Monitor(const std::string& command) {
    QJsonObject arguments{{QStringLiteral("command-line"), QString::fromStdString(command)}};
    QJsonObject request{{QStringLiteral("execute"), QStringLiteral("human-monitor-command")},
                        {QStringLiteral("arguments"), arguments}};
    const std::string reply =
        Qmp(QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString());
    // An error reply has no "return" string, so the result is then empty.
    return Parse(reply).value(QStringLiteral("return")).toString().toStdString();
}

// The iterator is found first; config_.usb is not changed before it is used, so it stays valid.
bool RealDriverGuest::Pull(const std::string& id, std::string& why) {
    auto adapter = std::find_if(config_.usb.begin(), config_.usb.end(),
                                [&](const UsbAdapter& a) { return a.id == id; });
    const std::string reply = Qmp(R"({"execute":"device_del","arguments":{"id":")" + id + "\"}}");
    // Success here means only that removal has started; QEMU confirms it later with a
    // DEVICE_DELETED event.
    if (reply.find("\"return\"") == std::string::npos) {
        why = "device_del " + id + ": " + reply;
        return false;
    }
    // The event may already have arrived during the Qmp call, or may come later, so both the kept
    // events and new lines are checked.
    const auto deleted = [&] {
        return std::any_of(qmpEvents_.begin(), qmpEvents_.end(), [&](const std::string& e) {
            const QJsonObject o = Parse(e);
            return o.value(QStringLiteral("event")).toString() ==
                       QStringLiteral("DEVICE_DELETED") &&
                   o.value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("device"))
                           .toString() == QString::fromStdString(id);
        });
    };
    const auto deadline = Clock::now() + 10s;
    while (!deleted()) {
        if (Clock::now() > deadline) {
            why = "QEMU did not report " + id + " deleted";
            return false;
        }
        const std::string line = ReadQmpLine(200ms);
        if (!line.empty())
            qmpEvents_.push_back(line);
    }
    // Clears every kept event, not only this one, so an old DEVICE_DELETED for the same id cannot
    // satisfy a later Pull.
    qmpEvents_.clear();
    // The adapter's wire goes with it: its character device is removed, so
    // that a new one may take the same far end.
    if (adapter != config_.usb.end() && !adapter->chardev.empty()) {
        // The reply to chardev-remove is not checked. An id not in config_ still loses its device
        // but removes no character device.
        Qmp(R"({"execute":"chardev-remove","arguments":{"id":")" + adapter->chardev + "\"}}");
        adapter->chardev.clear();
    }
    return true;
}

// Takes the adapter by value and gives it a fresh chardev name. It adds a serial backend on
// farEnd, then the usb-serial device at the given xhci port.
bool RealDriverGuest::Plug(UsbAdapter adapter, std::string& why) {
    adapter.chardev = "c" + std::to_string(nextChardev_++);
    QJsonObject data{{QStringLiteral("device"), QString::fromStdString(adapter.farEnd)}};
    QJsonObject backend{{QStringLiteral("type"), QStringLiteral("serial")},
                        {QStringLiteral("data"), data}};
    QJsonObject chardev{
        {QStringLiteral("execute"), QStringLiteral("chardev-add")},
        {QStringLiteral("arguments"),
         QJsonObject{{QStringLiteral("id"), QString::fromStdString(adapter.chardev)},
                     {QStringLiteral("backend"), backend}}}};
    std::string reply = Qmp(QJsonDocument(chardev).toJson(QJsonDocument::Compact).toStdString());
    if (reply.find("\"return\"") == std::string::npos) {
        why = "chardev-add: " + reply;
        return false;
    }
    QJsonObject device{
        {QStringLiteral("execute"), QStringLiteral("device_add")},
        {QStringLiteral("arguments"),
         QJsonObject{{QStringLiteral("driver"), QStringLiteral("usb-serial")},
                     {QStringLiteral("id"), QString::fromStdString(adapter.id)},
                     {QStringLiteral("bus"), QStringLiteral("xhci.0")},
                     {QStringLiteral("port"), QString::number(adapter.socket)},
                     {QStringLiteral("chardev"), QString::fromStdString(adapter.chardev)},
                     {QStringLiteral("serial"), QString::fromStdString(adapter.serial)}}}};
    reply = Qmp(QJsonDocument(device).toJson(QJsonDocument::Compact).toStdString());
    if (reply.find("\"return\"") == std::string::npos) {
        why = "device_add: " + reply;
        return false;
    }
    // An entry with the same id is replaced, otherwise one is appended. Pointers from Adapter may
    // be invalidated when push_back reallocates.
    auto old = std::find_if(config_.usb.begin(), config_.usb.end(),
                            [&](const UsbAdapter& a) { return a.id == adapter.id; });
    if (old != config_.usb.end())
        *old = adapter;
    else
        config_.usb.push_back(adapter);
    return true;
}

const UsbAdapter* RealDriverGuest::Adapter(const std::string& id) const {
    for (const UsbAdapter& a : config_.usb)
        if (a.id == id)
            return &a;
    // The pointer points into config_.usb; it is null when no adapter has that id.
    return nullptr;
}

std::string RealDriverGuest::UsbAddress(const std::string& id) {
    // "  Device 0.2, Port 1, Speed 12 Mb/s, Product QEMU USB Serial, ID: usb0"
    std::istringstream lines(Monitor("info usb"));
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        const auto idAt = line.find("ID: ");
        // Only an exact id after "ID: " matches, trailing spaces and CRs having been stripped.
        if (idAt == std::string::npos || line.substr(idAt + 4) != id)
            continue;
        const auto deviceAt = line.find("Device ");
        // With deviceAt at npos, find also gives npos, so the check below still holds. From the
        // example line it returns "0.2".
        const auto comma = line.find(',', deviceAt);
        if (deviceAt != std::string::npos && comma != std::string::npos)
            return line.substr(deviceAt + 7, comma - deviceAt - 7);
    }
    return {};
}

std::string RealDriverGuest::WriteFile(const std::string& name, const std::string& text) const {
    WriteAll(exchange_ + "/" + name, text);
    // The guest sees the exchange directory as /x, so this is the path a guest script uses.
    return "/x/" + name;
}

int RealDriverGuest::Start(const std::string& script) {
    const int id = ++nextCommand_;
    const std::string base = exchange_ + "/cmd/" + std::to_string(id);
    // Written as .tmp and then renamed, so a .sh file is never seen half-written; the rename stays
    // within one directory. Every script starts in /x. Ids start at 1.
    WriteAll(base + ".tmp", "cd /x\n" + script + "\n");
    std::error_code ec;
    fs::rename(base + ".tmp", base + ".sh", ec);
    return id;
}

bool RealDriverGuest::Ended(int command) const {
    std::error_code ec;
    // The .rc file is the completion mark; .out may still grow before it appears.
    return fs::exists(exchange_ + "/out/" + std::to_string(command) + ".rc", ec);
}

std::string RealDriverGuest::OutputSoFar(int command) const {
    return ReadAll(exchange_ + "/out/" + std::to_string(command) + ".out");
}

bool RealDriverGuest::WaitForOutput(int command, const std::string& text,
                                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (OutputSoFar(command).find(text) != std::string::npos)
            return true;
        if (Ended(command) || Clock::now() > deadline)
            return OutputSoFar(command).find(text) != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
}

GuestResult RealDriverGuest::Wait(int command, std::chrono::milliseconds timeout) {
    GuestResult result;
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    const std::string base = exchange_ + "/out/" + std::to_string(command);
    while (!Ended(command)) {
        // A QEMU already reaped (qemu_ at -1) counts as a timeout, rather than waiting out the
        // whole limit.
        if (Clock::now() > deadline || qemu_ < 0) {
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.out = ReadAll(base + ".out");
    result.err = ReadAll(base + ".err");
    if (!result.timedOut)
        result.exitCode = std::atoi(ReadAll(base + ".rc").c_str());
    return result;
}

GuestResult RealDriverGuest::Run(const std::string& script, std::chrono::milliseconds timeout) {
    const auto start = Clock::now();
    GuestResult result = Wait(Start(script), timeout);
    // Overwrites Wait's time so that writing the script is included.
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

std::vector<std::string> RealDriverGuest::Trace() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(run_ + "/trace.log"));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string RealDriverGuest::Dmesg() {
    // The last 40 kernel log lines, taken by running a command in the guest.
    return Run("dmesg | tail -n 40", 20s).out;
}

std::string RealDriverGuest::Console() const {
    return ReadAll(run_ + "/console.log");
}

double RealDriverGuest::QemuCpuSeconds() const {
    if (qemu_ < 0)
        return 0;
    const std::string stat = ReadAll("/proc/" + std::to_string(qemu_) + "/stat");
    // The command name in parentheses may contain spaces, so fields are counted from the last ')'.
    // The text after ") " starts at field 3 (state), and fields 14 and 15 are user and system time
    // in clock ticks. For example, 250 + 50 ticks at 100 per second gives 3.0 s.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void RealDriverGuest::Stop() {
    if (qemu_ > 0) {
        // Asks QEMU to quit, then waits up to 10 s in 20 ms steps before SIGKILL and a blocking
        // wait. A waitpid error also ends the loop.
        Qmp(R"({"execute":"quit"})", 2s);
        const auto deadline = Clock::now() + 10s;
        int status = 0;
        while (::waitpid(qemu_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(qemu_, SIGKILL);
                ::waitpid(qemu_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        qemu_ = -1;
    }
    if (qmp_ >= 0) {
        ::close(qmp_);
        qmp_ = -1;
    }
    // A second call finds qemu_ and qmp_ at -1 and only removes the directory again. Setting
    // DALMORA_REALDRIVERS_KEEP leaves the logs and exchange files in place.
    if (!run_.empty() && std::getenv("DALMORA_REALDRIVERS_KEEP") == nullptr) {
        std::error_code ignored;
        fs::remove_all(run_, ignored);
    }
}

} // namespace dalmora::test
