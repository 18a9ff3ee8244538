// When the receive timer runs. A tick that finds nothing waiting and no
// partial reply counting down changes nothing, so the timer rests exactly
// then: while the port is closed, and while it is open and quiet, with a
// readability notifier on the open device that starts the timer again when
// bytes arrive or the device hangs up. Otherwise the timer runs every 10 ms
// as always, so replies are still taken by ticks and the count-down of a
// partial reply still runs tick by tick.
#pragma once

#include <memory>

class QSocketNotifier;
class QTimer;

namespace dalmora::protocol {
struct ReceiverState;
} // namespace dalmora::protocol

namespace dalmora::serial {
struct SerialPortRecord;
} // namespace dalmora::serial

namespace dalmora::app {

class ReceiveScheduler {
public:
    // Schedules `timer`, whose ticks feed `port`'s bytes to `receiver`.
    ReceiveScheduler(QTimer& timer, const serial::SerialPortRecord& port,
                     const protocol::ReceiverState& receiver);
    ~ReceiveScheduler();
    ReceiveScheduler(const ReceiveScheduler&) = delete;
    ReceiveScheduler& operator=(const ReceiveScheduler&) = delete;

    // After every tick and after the port was opened or closed: rests the
    // timer when the next tick would change nothing, and runs it otherwise.
    void settle();
    // Before the port is opened or closed: stops watching its device (its
    // descriptor is about to go away).
    void forgetPort();
    // Before a tick opens a modal box: the timer is started anew so that
    // ticks go on inside the box's modal loop (a periodic timer is not
    // delivered again while its own handler waits in a modal loop).
    void keepTicking();

    // True while the timer rests.
    bool resting() const;

private:
    void watch(int handle);
    void wake();

    QTimer& timer_;
    const serial::SerialPortRecord& port_;
    const protocol::ReceiverState& receiver_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace dalmora::app
