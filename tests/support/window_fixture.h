// What the tests of the windows share: stand-ins for the application's
// boxes and dialogs, a private settings folder, a pseudo-terminal for the
// port, and a fixture that builds both windows as the program does.
#pragma once

#include "app/appservices.h"
#include "app/filedialogs.h"
#include "app/unit1.h"
#include "app/unit2.h"
#include "protocol/receiver.h"
#include "protocol/services.h"
#include "serial/serialport.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_services.h"
#include "tests/support/scratch_config.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Texts in failure output as the text, not as UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace dalmora::test {

// Runs the event loop until `done` holds or `timeout` has passed; true when
// it holds.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// Runs the event loop for this long.
void RunEventsFor(std::chrono::milliseconds time);

// The message boxes on the screen now, bottom first.
std::vector<QMessageBox*> OpenMessageBoxes();

// A settings folder of the test's own (a ScratchConfig), in Qt's terms: the
// folder exists from the start.
class ScopedConfigHome {
public:
    ScopedConfigHome();
    QString folder() const { return QString::fromStdString(scratch_.configDir()); }
    QString settingsPath() const { return QString::fromStdString(scratch_.settingsPath()); }
    // Points XDG_CONFIG_HOME somewhere else (restored at the end).
    void pointTo(const QString& folder);

private:
    ScratchConfig scratch_;
};

QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);

struct ShownBox {
    std::string text;
    std::string caption;
    std::string detail;
    int depth = 0; // 1 for a box over no other box, 2 for one over the first, ...
};

// The cause line of the box of the last failed open as the port code words
// it (DescribeOpenError): the box shows it in the window's language. What the
// box shows when that is not the cause of the last open.
std::string OpenFailureCause(const ShownBox& box);

// The message box: records each box; while a box is "open" it runs the
// test's `whileOpen` for that box (by index), like the events of a modal loop.
class FakeBoxes final : public app::MessageBoxes {
public:
    using app::MessageBoxes::show;
    std::vector<ShownBox> shown;
    int open = 0;
    std::function<void(std::size_t index)> whileOpen;

    void showWithDetail(const std::string& text, const std::string& caption,
                        const std::string& detail) override;
    std::size_t count(const std::string& text, const std::string& caption) const;
};

class FakeErrors final : public app::ErrorReporter {
public:
    std::vector<std::string> messages;
    void report(const std::string& message) override { messages.push_back(message); }
};

// The file dialogs: each call takes the next answer; none left (or a null
// string) means the user cancelled.
class FakeDialogs final : public app::FileDialogs {
public:
    std::deque<QString> openAnswers;
    std::deque<QString> saveAnswers;
    std::vector<QString> openFolders;
    int saveCalls = 0;

    std::optional<QString> chooseProfileToOpen(const QString& folder) override;
    std::optional<QString> chooseProfileToSave() override;
};

// A pseudo-terminal for the windows, which read the port on the test's own
// thread: the test holds only the controller's end, and while the line is
// full the event loop runs so that the windows can take bytes from it.
class LoopPty : public PtyPair {
public:
    LoopPty();
    QString qpath() const { return QString::fromStdString(path()); }
};

// Both windows built as the program builds them, over stand-in services, a
// private settings folder and the port list `ports`.
class FormsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Builds the windows (after the test has written its settings file).
    void MakeForms();
    void ResetPortAndReceiver();

    QStringList ports{QStringLiteral("ttyUSB1"), QStringLiteral("ttyS0"),
                      QStringLiteral("ttyUSB10"), QStringLiteral("ttyS0")};
    std::unique_ptr<ScopedConfigHome> config;
    FakeBoxes boxes;
    FakeErrors errors;
    FakeDialogs dialogs;
    CountingPause pause;
    bool clockPause = false; // the real 250 ms pauses instead of `pause`
    std::unique_ptr<TForm1> form1;
};

} // namespace dalmora::test
