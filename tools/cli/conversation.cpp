#include "conversation.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace dalmora::cli {

namespace {

Clock::time_point programStart = Clock::now();

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signo) {
    stopSignal = signo;
}

} // namespace

void StartClock() {
    programStart = Clock::now();
}

long long ElapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - programStart)
        .count();
}

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait ends early
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() {
    return stopSignal;
}

void InterruptiblePause::wait() {
    if (InterruptSignal() != 0)
        throw Interrupted{};
    clock_.wait();
    if (InterruptSignal() != 0)
        throw Interrupted{};
}

void Trace::line(const std::string& text) const {
    if (!enabled_)
        return;
    std::fprintf(stderr, "%7lld ms  %s\n", ElapsedMs(), text.c_str());
    std::fflush(stderr);
}

int RecordingDevice::Open(const std::string& path) {
    errno = 0;
    const int fd = inner_.Open(path);
    const int error = errno;
    if (fd < 0)
        trace_.line("open " + path + " failed: " + std::strerror(error));
    else
        trace_.line("open " + path);
    opening_ = fd >= 0;
    errno = error;
    return fd;
}

void RecordingDevice::PurgeInput(int fd) {
    trace_.line(opening_ ? "   receive queue emptied: what came before the open is not read"
                         : "<- 4096 bytes or more waiting: all discarded");
    inner_.PurgeInput(fd);
}

long RecordingDevice::Read(int fd, std::uint8_t* buffer, std::size_t count) {
    const long n = inner_.Read(fd, buffer, count);
    if (n > 0) {
        received_ += static_cast<std::size_t>(n);
        trace_.line("<- " + HexText({buffer, static_cast<std::size_t>(n)}));
    }
    return n;
}

long RecordingDevice::Write(int fd, const std::uint8_t* bytes, std::size_t count) {
    written_.emplace_back(bytes, bytes + count);
    std::string note;
    if (count > ReplyTypeOffset) {
        const std::string name(FrameTypeName(bytes[ReplyTypeOffset]));
        note = "  (" + (name.empty() ? std::string("frame") : name) + ", type " +
               std::to_string(bytes[ReplyTypeOffset]) + ")";
    }
    trace_.line("-> " + HexText({bytes, count}) + note);
    errno = 0;
    const long n = inner_.Write(fd, bytes, count);
    const int error = errno;
    if (n < 0)
        trace_.line("   write failed: " + std::string(std::strerror(error)));
    else if (static_cast<std::size_t>(n) < count)
        trace_.line("   only " + std::to_string(n) + " of " + std::to_string(count) +
                    " bytes went out");
    errno = error;
    return n;
}

void RecordingDevice::Close(int fd) {
    trace_.line("close");
    inner_.Close(fd);
}

void Conversation::show(const std::string& text, const std::string& caption) {
    settle();
    messages_.push_back({text, caption, static_cast<int>(replies_.size()) - 1});
    trace_.line("message \"" + text + "\" (" + caption + ")");
}

void Conversation::onReply(const std::array<std::uint8_t, 4>& reply, std::uint8_t downloadStep) {
    settle();
    ReplyRecord record;
    record.bytes = reply;
    record.type = reply[ReplyTypeOffset];
    record.stepBefore = downloadStep;
    record.stepAfter = downloadStep;
    record.ms = ElapsedMs();
    replies_.push_back(record);
    unsettled_ = true;
}

void Conversation::settle() {
    if (!unsettled_)
        return;
    unsettled_ = false;
    ReplyRecord& last = replies_.back();
    last.stepAfter = rx_.downloadStep;
    if (!trace_.enabled())
        return;
    std::string line = "reply " + HexText(last.bytes) + ": ";
    const std::string name(FrameTypeName(last.type));
    line += name.empty() ? "type " + std::to_string(last.type) + ", not one the tool knows"
                         : name + " (type " + std::to_string(last.type) + ")";
    if (last.counted())
        line += ", acknowledgement " + std::to_string(last.stepAfter) + " of " +
                std::to_string(DownloadComplete);
    trace_.line(line);
}

PortSession::PortSession(const Trace& trace)
    : trace_(trace), device_(PosixSerialDevice(), trace), conversation_(rx_, trace) {
    port_.device = &device_;
}

PortSession::~PortSession() {
    close();
}

bool PortSession::open(const std::string& name) {
    if (port_.closed == 0)
        return true;
    TogglePort(port_, name);
    if (port_.status != PortOk || port_.closed != 0) {
        if (port_.lastPath.empty())
            trace_.line("open \"" + name + "\" failed: no device for that name");
        return false;
    }
    return true;
}

void PortSession::close() {
    if (port_.closed == 0)
        TogglePort(port_, {});
}

PortSession::End PortSession::tickUntil(std::chrono::milliseconds timeout,
                                        const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    auto next = Clock::now();
    for (;;) {
        std::this_thread::sleep_until(next);
        ReceiveTick(rx_, port_, conversation_, &conversation_);
        conversation_.settle();
        if (done())
            return End::Done;
        if (port_.lost)
            return End::Lost;
        if (InterruptSignal() != 0)
            return End::Interrupted;
        const auto now = Clock::now();
        if (now >= deadline)
            return End::TimedOut;
        next += TickInterval;
        if (next < now) // fell behind: tick again at once, then every 10 ms
            next = now;
    }
}

} // namespace dalmora::cli
