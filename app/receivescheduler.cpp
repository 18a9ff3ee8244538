#include "app/receivescheduler.h"

#include "protocol/receiver.h"
#include "serial/serialport.h"

#include <QSocketNotifier>
#include <QTimer>

namespace dalmora::app {

ReceiveScheduler::ReceiveScheduler(QTimer& timer, const serial::SerialPortRecord& port,
                                   const protocol::ReceiverState& receiver)
    : timer_(timer), port_(port), receiver_(receiver) {}

ReceiveScheduler::~ReceiveScheduler() = default;

void ReceiveScheduler::settle() {
    if (!protocol::ReceiverResting(receiver_)) {
        if (!timer_.isActive())
            timer_.start();
        return;
    }
    timer_.stop();
    if (port_.closed == 0)
        watch(port_.handle);
    else
        forgetPort();
}

void ReceiveScheduler::forgetPort() {
    notifier_.reset();
}

void ReceiveScheduler::keepTicking() {
    timer_.start();
}

bool ReceiveScheduler::resting() const {
    return !timer_.isActive();
}

void ReceiveScheduler::watch(int handle) {
    if (notifier_ == nullptr || notifier_->socket() != handle) {
        notifier_ = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &timer_, [this] { wake(); });
    }
    // Bytes that are already waiting wake it at once.
    notifier_->setEnabled(true);
}

void ReceiveScheduler::wake() {
    // Until the next rest the ticks take over; the notifier would otherwise
    // fire again for the same waiting bytes.
    notifier_->setEnabled(false);
    if (!timer_.isActive())
        timer_.start();
}

} // namespace dalmora::app
