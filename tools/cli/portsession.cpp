#include "portsession.h"

#include "interrupt.h"
#include "language.h"
#include "text.h"
#include "trace.h"

#include <poll.h>

#include <chrono>
#include <thread>

namespace dalmora::cli {

PortSession::PortSession(const Trace& trace)
    : trace_(trace), device_(serial::SystemSerialDevice(), trace), conversation_(trace) {
    port_.device = &device_;
}

PortSession::~PortSession() {
    close();
}

bool PortSession::open(const std::string& name) {
    if (port_.closed == 0)
        return true;
    serial::TogglePort(port_, name);
    // Said once, on standard error: in the trace when it is on (the device
    // traced it at the open), as a line of its own otherwise.
    if (!trace_.enabled())
        for (const serial::PortLockNote& note : port_.lockNotes) {
            const QByteArray line = ForTerminal(QStringLiteral("dalmora-cli: ") +
                                                Said::Both(QString::fromStdString(note.english),
                                                           QString::fromStdString(note.chinese))
                                                    .shown() +
                                                u'\n');
            Emit(stderr, line.constData(), static_cast<std::size_t>(line.size()));
        }
    if (port_.status != serial::PortOk || port_.closed != 0) {
        if (port_.lastPath.empty())
            trace_.line("open \"" + name + "\" failed: no device for that name");
        return false;
    }
    return true;
}

void PortSession::close() {
    if (port_.closed == 0)
        serial::TogglePort(port_, {});
}

namespace {

// Waits until `until`, or until the line has something to read (or a signal
// came). True when it ended early.
bool WaitForLine(int handle, Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0)
        return false;
    pollfd line{handle, POLLIN, 0};
    return ::poll(&line, 1, static_cast<int>(left.count())) != 0;
}

} // namespace

PortSession::End PortSession::tickUntil(std::chrono::milliseconds timeout,
                                        const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    auto next = Clock::now();
    bool restless = false; // woken for nothing: sleep until the tick is due
    for (;;) {
        // A tick as soon as the line has something, and the quiet ticks of
        // the count-downs every 10 ms after the last byte.
        bool woken = false;
        if (restless)
            std::this_thread::sleep_until(next);
        else
            woken = WaitForLine(port_.handle, next);
        protocol::ReceiveTick(rx_, port_, conversation_, &conversation_);
        if (done())
            return End::Done;
        if (port_.lost)
            return End::Lost;
        if (InterruptSignal() != 0)
            return End::Interrupted;
        const auto now = Clock::now();
        if (now >= deadline)
            return End::TimedOut;
        restless = false;
        if (port_.rxCount != 0) {
            next = now + TickInterval;
        } else if (woken && now < next) {
            restless = true;
        } else {
            next += TickInterval;
            if (next < now) // fell behind: tick again at once, then every 10 ms
                next = now;
        }
    }
}

PortSession::End PortSession::discardUntilQuiet(std::chrono::milliseconds quiet) {
    const auto start = Clock::now();
    const auto atMost = start + quiet * RetryQuietMaxTimes;
    auto lastByte = start;
    auto next = start;
    std::size_t discarded = 0;
    for (;;) {
        std::this_thread::sleep_until(next);
        serial::ReadPort(port_);
        const auto now = Clock::now();
        if (port_.rxCount != 0) {
            discarded += port_.rxCount;
            lastByte = now;
        }
        if (port_.lost)
            return End::Lost;
        if (InterruptSignal() != 0)
            return End::Interrupted;
        if (now - lastByte >= quiet || now >= atMost)
            break;
        next += TickInterval;
        if (next < now)
            next = now;
    }
    rx_ = protocol::ReceiverState{};
    trace_.line("   " + std::to_string(discarded) +
                " byte(s) that came after the timeout thrown away; sending again");
    return End::Done;
}

} // namespace dalmora::cli
