/*
 * Builds the traffic log window and does its recording. While it records, a Device wraps the port
 * record's device, and the open channel if there is one, so openings, writes and closings reach
 * add. Replies, echoes, dropped bytes and message boxes are reported from outside and also end in
 * add, which stamps each line with the time of day. Recording starts on open or show, and stops on
 * a hide that is not spontaneous or on destruction. Each start first replays the kept unshown
 * lines that the view has not had yet.
 */
#include "app/trafficlog.h"

#include "app/accessiblenames.h"
#include "app/openerror.h"
#include "app/unshownlines.h"
#include "protocol/trafficwords.h"
#include "serial/observeddevice.h"
#include "serial/portlock.h"
#include "serial/serialport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QShowEvent>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace dalmora::app {

// The port's device while the log records: tells the log of the openings,
// the closings and the blocks written.
class TrafficLog::Device final : public serial::ObservedDevice {
public:
    Device(TrafficLog& log, serial::SerialDevice& inner)
        : serial::ObservedDevice(inner), log_(log) {}

private:
    // A failure that tests false means the open succeeded; the lock notes follow in either case,
    // one line each.
    void Opened(const std::string& path, const serial::PortFailure& failure) override {
        if (!failure)
            // English: "Port opened: %1"
            log_.add(QCoreApplication::translate("TrafficLog", "串口已打开：%1")
                         .arg(QString::fromStdString(path)));
        else
            // English: "Port could not be opened: %1"
            log_.add(QCoreApplication::translate("TrafficLog", "串口打开失败：%1")
                         .arg(ShownOpenError(failure, path)));
        for (const serial::PortLockNote& note : serial::PortLockNotes())
            // English: "Lock file: %1"
            log_.add(QCoreApplication::translate("TrafficLog", "锁文件：%1")
                         .arg(QString::fromStdString(note.english)));
    }
    void Writing(const std::uint8_t* bytes, std::size_t count) override {
        log_.add(protocol::SentFrameWords({bytes, count}));
    }
    void Closing() override {
        // A close that follows portLost has already been logged as that loss: the flag is cleared
        // and no closed line is added.
        if (log_.lost_)
            log_.lost_ = false;
        else
            // English: "Port closed: %1"
            log_.add(QCoreApplication::translate("TrafficLog", "串口已关闭：%1")
                         .arg(QString::fromStdString(log_.port_.lastPath)));
    }

    TrafficLog& log_;
};

TrafficLog::TrafficLog(serial::SerialPortRecord& port, QWidget* parent, const UnshownLines* unshown)
    : QWidget(parent, Qt::Window), port_(port), unshown_(unshown) {
    setObjectName(QStringLiteral("TrafficLog"));
    // English: "Traffic"
    setWindowTitle(QCoreApplication::translate("TrafficLog", "通信记录"));
    resize(640, 360);

    view = new QPlainTextEdit(this);
    view->setObjectName(QStringLiteral("TrafficView"));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The view keeps at most MaxLines blocks and drops the oldest first; without wrapping, each
    // frame stays on one line.
    view->setMaximumBlockCount(MaxLines);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    // English: "Copy all"
    copyButton = new QPushButton(QCoreApplication::translate("TrafficLog", "全部复制"), this);
    copyButton->setObjectName(QStringLiteral("CopyAllButton"));
    // English: "Save as text…"
    saveButton = new QPushButton(QCoreApplication::translate("TrafficLog", "另存为文本…"), this);
    saveButton->setObjectName(QStringLiteral("SaveButton"));
    // English: "Clear"
    clearButton = new QPushButton(QCoreApplication::translate("TrafficLog", "清除"), this);
    clearButton->setObjectName(QStringLiteral("ClearButton"));
    connect(copyButton, &QPushButton::clicked, this, [this] { copyAll(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveAs(); });
    connect(clearButton, &QPushButton::clicked, this, [this] { clear(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copyButton);
    buttons->addWidget(saveButton);
    buttons->addWidget(clearButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view);
    layout->addLayout(buttons);

    NameControls(*this);

    // A member so that it can be replaced; saveAs reads it again at each click.
    chooseFile = [this] {
        // English: "Save the traffic log", "Text files (*.txt)"
        return QFileDialog::getSaveFileName(
            this, QCoreApplication::translate("TrafficLog", "保存通信记录"), QString(),
            QCoreApplication::translate("TrafficLog", "文本文件 (*.txt)"));
    };
}

TrafficLog::~TrafficLog() {
    // Gives the port record back its own device before the wrapper is destroyed.
    stopRecording();
}

void TrafficLog::open() {
    // Under a modal box the log would be blocked like every other window:
    // it is made modal itself, over the box, until it is closed.
    const QWidget* modal = QApplication::activeModalWidget();
    const Qt::WindowModality wanted =
        modal != nullptr && modal != this ? Qt::ApplicationModal : Qt::NonModal;
    // Qt applies a new modality only when a window is shown, so a visible log is hidden before it
    // becomes ApplicationModal. A change back to NonModal waits until the log is no longer
    // visible.
    if (windowModality() != wanted && wanted == Qt::ApplicationModal) {
        hide();
        setWindowModality(wanted);
    } else if (windowModality() != wanted && !isVisible()) {
        setWindowModality(wanted);
    }
    show();
    raise();
    activateWindow();
    // Returns at once when showEvent has already started the recording.
    startRecording();
}

void TrafficLog::keyPressEvent(QKeyEvent* event) {
    // Escape closes it, as it closes other tool windows.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TrafficLog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startRecording();
}

void TrafficLog::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimised, it goes on recording; closed, it stops.
    if (!event->spontaneous())
        stopRecording();
}

void TrafficLog::startRecording() {
    if (recording_)
        return;
    recording_ = true;
    lost_ = false;
    // The record is made to point at the wrapper, so later opens and writes of the port pass
    // through it and reach the log.
    device_ = std::make_unique<Device>(*this, *port_.device);
    port_.device = device_.get();
    // A port that is open already is recorded from now on.
    if (port_.channel)
        port_.channel = device_->Observe(std::move(port_.channel));
    // What the window did not show while the log was closed.
    if (unshown_ != nullptr) {
        for (std::uint64_t n = std::max(unshownSeen_, unshown_->first()); n < unshown_->end(); ++n)
            add(unshown_->at(n).time, unshown_->at(n).text);
        unshownSeen_ = unshown_->end();
    }
}

void TrafficLog::stopRecording() {
    if (!recording_)
        return;
    recording_ = false;
    // What was not shown so far went into the view as it came.
    if (unshown_ != nullptr)
        unshownSeen_ = unshown_->end();
    // Someone else may have put a device of its own in since.
    if (port_.device == device_.get())
        port_.device = &device_->inner();
    device_.reset();
}

void TrafficLog::onReply(const protocol::ReplyEvent& reply) {
    // A counted reply shows its step counted from one, so downloadStep 2 is shown as 3; an
    // uncounted reply shows no step.
    add(protocol::ReplyWords(reply.bytes, reply.counted
                                              ? std::optional<std::uint8_t>(reply.downloadStep + 1)
                                              : std::nullopt));
}

void TrafficLog::onDropped(std::span<const std::uint8_t> bytes) {
    add(protocol::DroppedBytesWords(bytes));
}

void TrafficLog::onEcho(const protocol::EchoEvent& echo) {
    add(protocol::EchoWords(echo.sent, echo.came));
}

void TrafficLog::messageShown(const std::string& text, const std::string& caption) {
    add(protocol::MessageWords(text, caption));
}

void TrafficLog::messageHeldBack(const std::string& text, const std::string& caption, int open,
                                 std::uint64_t heldBack) {
    add(UnshownLines::HeldBackLine(text, caption, open, heldBack));
}

void TrafficLog::portLost(const std::string& path) {
    // English: "Port lost: %1"
    add(QCoreApplication::translate("TrafficLog", "串口已断开：%1")
            .arg(QString::fromStdString(path)));
    // Set after the line is added, so the Closing that the release triggers adds no line of its
    // own.
    lost_ = true;
}

void TrafficLog::add(const QString& line) {
    add(QTime::currentTime(), line);
}

void TrafficLog::add(const QTime& time, const QString& line) {
    // For example, a line reads 14:03:07.042, then two spaces, then the text.
    view->appendPlainText(time.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  ") +
                          line);
}

QStringList TrafficLog::lines() const {
    // Without this check, an empty view would split into one empty line instead of none.
    if (view->document()->isEmpty())
        return {};
    return view->toPlainText().split(u'\n');
}

void TrafficLog::copyAll() const {
    QGuiApplication::clipboard()->setText(view->toPlainText());
}

bool TrafficLog::saveTo(const QString& fileName) const {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = view->toPlainText().toUtf8();
    // The closing newline is added only when there is text, so an empty log saves an empty file.
    if (!text.isEmpty())
        text += '\n';
    file.write(text);
    // QSaveFile replaces the target only on a successful commit; if anything fails, an earlier
    // file of that name stays as it was.
    return file.commit();
}

void TrafficLog::clear() {
    view->clear();
}

void TrafficLog::saveAs() {
    // Without a chooseFile, the name is empty and nothing is saved.
    const QString fileName = chooseFile ? chooseFile() : QString();
    if (fileName.isEmpty())
        return;
    if (!saveTo(fileName))
        // English: "The traffic log could not be saved to %1."
        QMessageBox::warning(
            this, windowTitle(),
            QCoreApplication::translate("TrafficLog", "通信记录无法保存到 %1。").arg(fileName));
}

QAction* AddTrafficLogAction(QWidget& window, QWidget& background, std::function<void()> open) {
    // English: "Traffic"
    auto* action = new QAction(QCoreApplication::translate("TrafficLog", "通信记录"), &window);
    action->setObjectName(QStringLiteral("TrafficLogAction"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // Ctrl+L acts while the focus is anywhere in this window, but not in other windows.
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &window, std::move(open));
    window.addAction(action);
    // Added to the background as well, so that ActionsContextMenu makes it an entry of the
    // background's context menu.
    background.addAction(action);
    background.setContextMenuPolicy(Qt::ActionsContextMenu);
    return action;
}

} // namespace dalmora::app
