// The traffic log, "通信记录": the port's openings and closings, every frame
// sent and every reply received with its meaning, the frames that came back
// as they were sent, and the bytes that formed no reply, each with the time
// of day in milliseconds. It records only while it is open: the main window
// creates it the first time it is asked for, and while it is closed the
// port, the receive tick and the main window's boxes report to nothing. What
// the window did not show (app/unshownlines.h) is kept all the same, and the
// log shows what it missed of it when it is opened again.
#pragma once

#include "protocol/receiver.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class QAction;
class QPlainTextEdit;
class QPushButton;

namespace dalmora::serial {
struct SerialPortRecord;
}

namespace dalmora::app {

class UnshownLines;

class TrafficLog final : public QWidget, public protocol::ReplyObserver {
public:
    // The lines kept; the oldest go first.
    static constexpr int MaxLines = 10000;

    // Logs the traffic of `port` while open; a window of its own over `parent`.
    // Shows the lines of `unshown` kept while it was closed, when given.
    TrafficLog(serial::SerialPortRecord& port, QWidget* parent,
               const UnshownLines* unshown = nullptr);
    ~TrafficLog() override;

    // What the receive tick and the main window report to: the log while it
    // records, nothing otherwise.
    TrafficLog* recorder() { return recording_ ? this : nullptr; }

    // Shows the window and records until it is closed. Asked for while a
    // modal window is up (a message box), it opens modal over that window,
    // so that it can be read and scrolled.
    void open();

    void onReply(const protocol::ReplyEvent& reply) override;
    void onDropped(std::span<const std::uint8_t> bytes) override;
    void onEcho(const protocol::EchoEvent& echo) override;
    // A box that a reply made the receive tick show.
    void messageShown(const std::string& text, const std::string& caption);
    // A box that a reply asked for and that was not opened, because `open`
    // boxes were open over each other; `heldBack` such boxes so far.
    void messageHeldBack(const std::string& text, const std::string& caption, int open,
                         std::uint64_t heldBack);
    // The open device went away; the close that follows is this loss.
    void portLost(const std::string& path);

    // The lines, oldest first.
    QStringList lines() const;
    // The lines to the clipboard, or into a UTF-8 text file (false when it
    // could not be written).
    void copyAll() const;
    bool saveTo(const QString& fileName) const;
    void clear();

    // Asks for the file of "save as text"; an empty name cancels. The save
    // dialog by default.
    std::function<QString()> chooseFile;

    QPlainTextEdit* view = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* clearButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Device;
    friend class Device;

    void startRecording();
    void stopRecording();
    void add(const QString& line);
    void add(const std::string& line) { add(QString::fromStdString(line)); }
    void add(const QTime& time, const QString& line);
    void saveAs();

    serial::SerialPortRecord& port_;
    std::unique_ptr<Device> device_;
    bool recording_ = false;
    bool lost_ = false;
    const UnshownLines* unshown_;
    std::uint64_t unshownSeen_ = 0; // the lines of unshown_ before it are in the view
};

// The action that opens the log: Ctrl+L in `window`, and the context menu of
// its `background`.
QAction* AddTrafficLogAction(QWidget& window, QWidget& background, std::function<void()> open);

} // namespace dalmora::app
