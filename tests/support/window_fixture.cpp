/*
 * Provides the helpers that the window tests share: event-loop waits, a private settings folder,
 * file byte helpers, recording fakes for message boxes and file dialogs, and the FormsTest
 * fixture. SetUp resets the global serial port and receiver before it makes the settings folder.
 * MakeForms runs once the test has written its settings; it wires the fakes into Form1Services,
 * builds TForm1, sets the global Form1 and then builds TForm2 over it. TearDown destroys the form
 * first, resets the port and drops the folder last.
 */
#include "tests/support/window_fixture.h"

#include "app/openerror.h"
#include "protocol/download.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QThread>

#include <filesystem>

namespace dalmora::test {

// Checks done at the start of every round, so a condition that already holds returns true even
// with a zero timeout. Between checks it runs events for at most 5 ms and sleeps 0.5 ms, so the
// wait does not spin a core.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

void RunEventsFor(std::chrono::milliseconds time) {
    // A condition that never holds makes WaitUntil run events for the whole time; its false result
    // is ignored.
    WaitUntil([] { return false; }, time);
}

ScopedConfigHome::ScopedConfigHome() {
    std::filesystem::create_directories(scratch_.configDir());
}

void ScopedConfigHome::pointTo(const QString& folder) {
    scratch_.pointTo(folder.toStdString());
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void FakeBoxes::showWithDetail(const std::string& text, const std::string& caption,
                               const std::string& detail) {
    ++open;
    // whileOpen gets an index, not a reference, because a nested box shown from whileOpen pushes
    // onto shown and may move its elements.
    const std::size_t index = shown.size();
    shown.push_back({text, caption, detail, open});
    if (whileOpen)
        whileOpen(index);
    --open;
}

std::string OpenFailureCause(const ShownBox& box) {
    // Gives DescribeOpenError's wording when the detail matches the translated text for the port's
    // last error and path, and the detail unchanged otherwise.
    const std::string cause =
        serial::DescribeOpenError(serial::SerialPort.lastError, serial::SerialPort.lastPath);
    return box.detail ==
                   app::ShownOpenError(serial::SerialPort.lastError, serial::SerialPort.lastPath)
                       .toStdString()
               ? cause
               : box.detail;
}

std::size_t FakeBoxes::count(const std::string& text, const std::string& caption) const {
    std::size_t n = 0;
    for (const ShownBox& box : shown)
        n += box.text == text && box.caption == caption;
    return n;
}

std::optional<QString> FakeDialogs::chooseProfileToOpen(const QString& folder) {
    openFolders.push_back(folder);
    if (openAnswers.empty())
        return std::nullopt;
    const QString answer = openAnswers.front();
    openAnswers.pop_front();
    // A null string queued among the answers stands for one cancel, so a test can cancel first and
    // answer on the next call.
    if (answer.isNull())
        return std::nullopt;
    return answer;
}

std::optional<QString> FakeDialogs::chooseProfileToSave() {
    ++saveCalls;
    if (saveAnswers.empty())
        return std::nullopt;
    const QString answer = saveAnswers.front();
    saveAnswers.pop_front();
    if (answer.isNull())
        return std::nullopt;
    return answer;
}

LoopPty::LoopPty()
    : PtyPair(ToolEnd::Released, [] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
          QThread::usleep(500);
      }) {}

void FormsTest::SetUp() {
    ResetPortAndReceiver();
    config = std::make_unique<ScopedConfigHome>();
}

void FormsTest::MakeForms() {
    Form1Services services;
    services.messages = &boxes;
    services.errors = &errors;
    services.dialogs = &dialogs;
    // Static, so this one ClockPause outlives every form built in the process.
    static protocol::ClockPause realPause;
    services.pause = clockPause ? static_cast<protocol::Pause*>(&realPause) : &pause;
    // The lambda reads ports on each call, so a form built by MakeForms sees any change a test
    // makes to ports later.
    services.ports = [this] { return ports; };
    form1 = std::make_unique<TForm1>(std::move(services));
    Form1 = form1.get();
    Form2 = new TForm2(form1.get(), &errors);
}

void FormsTest::ResetPortAndReceiver() {
    // Toggles with an empty path only when closed is 0, so a port that is already closed is not
    // toggled again.
    if (serial::SerialPort.closed == 0)
        serial::TogglePort(serial::SerialPort, {});
    serial::SerialPort.lost = false;
    serial::SerialPort.status = serial::PortOk;
    protocol::Receiver = protocol::ReceiverState{};
}

void FormsTest::TearDown() {
    // The form goes first, while the port state and settings folder it was built over still exist.
    form1.reset();
    ResetPortAndReceiver();
    config.reset();
}

std::vector<QMessageBox*> OpenMessageBoxes() {
    std::vector<QMessageBox*> open;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
            open.push_back(box);
    return open;
}

} // namespace dalmora::test
