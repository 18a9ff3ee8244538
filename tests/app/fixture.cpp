/*
 * Shared scaffolding for the window tests: waits that keep the Qt event loop turning, a scoped
 * redirect of XDG_CONFIG_HOME, small file helpers, fake message boxes and file dialogs that record
 * each call and replay queued answers, a raw non-blocking pseudo-terminal, and the FormsTest
 * fixture. FormsTest::SetUp first resets the global SerialPort and Receiver and then redirects the
 * config home. A test must then call MakeForms to build TForm1 and TForm2 over the fakes, which
 * also sets the globals Form1 and Form2. TearDown destroys the main form before it resets the port
 * again and restores the environment.
 */
#include "tests/app/fixture.h"

#include "protocol/download.h"

#include <QEventLoop>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace dalmora::test {

// done is checked before the clock, so a condition that already holds returns true even with a
// zero timeout. Each pass pumps events for up to 5 ms and then sleeps 0.5 ms, so timers and queued
// signals run while the test waits.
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
    // A condition that never holds turns the wait into a plain event pump for the whole time.
    WaitUntil([] { return false; }, time);
}

ScopedConfigHome::ScopedConfigHome() {
    // Whether the variable is set is kept apart from its value, because unset and set-but-empty
    // differ; the destructor restores whichever state was found.
    hadValue_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    saved_ = qgetenv("XDG_CONFIG_HOME");
    pointTo(dir_.path());
}

ScopedConfigHome::~ScopedConfigHome() {
    if (hadValue_)
        qputenv("XDG_CONFIG_HOME", saved_);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

// A test may call this again, for example with a folder that cannot be created; the destructor
// still restores the value saved at construction.
void ScopedConfigHome::pointTo(const QString& folder) {
    qputenv("XDG_CONFIG_HOME", folder.toLocal8Bit());
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // An ASSERT here returns only from this helper; the calling test goes on but is marked failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void FakeBoxes::showWithDetail(const std::string& text, const std::string& caption,
                               const std::string& detail) {
    // open counts the boxes now showing, and each record keeps that depth: a box shown from inside
    // whileOpen of another one gets depth 2.
    ++open;
    // The index is taken before push_back, so it names the record being added.
    const std::size_t index = shown.size();
    shown.push_back({text, caption, detail, open});
    // The hook runs while this box counts as open, standing in for a modal box that blocks its
    // caller.
    if (whileOpen)
        whileOpen(index);
    --open;
}

std::size_t FakeBoxes::count(const std::string& text, const std::string& caption) const {
    std::size_t n = 0;
    for (const ShownBox& box : shown)
        n += box.text == text && box.caption == caption;
    return n;
}

// The folder is recorded before the queue is read. An empty queue and a queued null QString both
// mean the dialog was cancelled.
std::optional<QString> FakeDialogs::chooseProfileToOpen(const QString& folder) {
    openFolders.push_back(folder);
    if (openAnswers.empty())
        return std::nullopt;
    const QString answer = openAnswers.front();
    openAnswers.pop_front();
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

Pty::Pty() {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
        // On failure master_ stays -1, so hangUp does nothing.
        master_ = -1;
        return;
    }
    // The slave's name is taken before it is closed; the code under test opens the device again by
    // this path.
    path_ = ::ttyname(slave);
    // The controller's side passes bytes unaltered.
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    hangUp();
}

void Pty::write(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Stops once count bytes are in or the timeout passes. Each read takes up to 256 bytes, so more
// than count can come back, and fewer on timeout. The 10 ms poll keeps the clock checked often. No
// Qt events are pumped here.
std::vector<std::uint8_t> Pty::read(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < count && clock.elapsed() < timeout.count()) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN) != 0) {
            std::uint8_t buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
    }
    return got;
}

void Pty::hangUp() {
    // The descriptor is set to -1 after closing, so a second call, including the destructor's,
    // closes nothing.
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

void FormsTest::SetUp() {
    // The port is reset before the config folder changes, so a port left open by an earlier test
    // is closed first.
    ResetPortAndReceiver();
    config = std::make_unique<ScopedConfigHome>();
}

void FormsTest::MakeForms() {
    Form1Services services;
    services.messages = &boxes;
    services.errors = &errors;
    services.dialogs = &dialogs;
    // One ClockPause for the whole process; clockPause picks it over the recording fake pause.
    static ClockPause realPause;
    services.pause = clockPause ? static_cast<Pause*>(&realPause) : &pause;
    // The lambda reads ports at each call, so a test can change it after the form is built.
    services.ports = [this] { return ports; };
    form1 = std::make_unique<TForm1>(std::move(services));
    Form1 = form1.get();
    Form2 = new TForm2(form1.get(), &errors);
}

void FormsTest::ResetPortAndReceiver() {
    // closed == 0 means the port is open; an empty name makes TogglePort close it.
    if (SerialPort.closed == 0)
        TogglePort(SerialPort, {});
    SerialPort.lost = false;
    SerialPort.status = PortOk;
    Receiver = ReceiverState{};
}

void FormsTest::TearDown() {
    // The form goes first, so its destruction still finds the port and the config folder in place.
    form1.reset();
    ResetPortAndReceiver();
    config.reset();
}

} // namespace dalmora::test
