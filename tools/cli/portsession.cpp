#include "portsession.h"

#include "interrupt.h"
#include "language.h"
#include "text.h"
#include "trace.h"

#include <thread>

namespace dalmora::cli {

PortSession::PortSession(const Trace& trace)
    : trace_(trace), device_(serial::SystemSerialDevice(), trace), conversation_(rx_, trace) {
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

PortSession::End PortSession::tickUntil(std::chrono::milliseconds timeout,
                                        const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    auto next = Clock::now();
    for (;;) {
        std::this_thread::sleep_until(next);
        protocol::ReceiveTick(rx_, port_, conversation_, &conversation_);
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
