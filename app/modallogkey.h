// Ctrl+L while a modal window is up (a message box, the linkage dialog): the
// main window's own shortcut does not fire then, since the modal window
// blocks it, and the person could not see what the boxes hold back. This
// filter of the application's key presses opens the traffic log over the
// modal window instead.
#pragma once

#include <QObject>

#include <functional>

namespace dalmora::app {

class ModalLogKey final : public QObject {
public:
    // Calls `open` for Ctrl+L pressed in any modal window. A child of `parent`.
    ModalLogKey(std::function<void()> open, QObject* parent);
    ~ModalLogKey() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> open_;
};

} // namespace dalmora::app
