// A person at the window while the line keeps confirming: real message
// boxes, a pseudo-terminal whose far end sends confirmations without pause,
// and the person's own keys and clicks. Once eight boxes are open the
// window holds further boxes back until the person acts, so that closing
// the boxes leads back to the main window and its open/close button; the
// loss of the port is shown whatever the number of boxes; and what the boxes
// held back is kept for the traffic log, which Ctrl+L opens over the boxes.

#include "app/nestedboxes.h"
#include "app/startup.h"
#include "app/trafficlog.h"
#include "app/unshownlines.h"
#include "tests/support/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

constexpr int MaxOpen = app::NestedBoxes::MaxOpen;

// The far end of the port, sending screen-linkage confirmations (00 00 00 0A)
// from a thread of its own, 50 of them every 10 ms (some five times what a
// line at 38400 baud carries), until stopped.
class ChatteringFarEnd {
public:
    ChatteringFarEnd() : line_(PtyPair::ToolEnd::Released) {}
    ~ChatteringFarEnd() { stop(); }
    bool ok() const { return line_.ok(); }
    const std::string& path() const { return line_.path(); }
    void start() {
        thread_ = std::thread([this] {
            std::vector<std::uint8_t> block;
            for (int i = 0; i < 50; ++i)
                block.insert(block.end(), {0x00, 0x00, 0x00, 0x0A});
            // Written without waiting for the window to take it (which
            // Send() does): the window may be waiting for this thread.
            while (!stop_.load()) {
                if (const int fd = line_.master(); fd >= 0)
                    (void)!::write(fd, block.data(), block.size());
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // The adapter is pulled.
    void pull() {
        stop();
        line_.CloseMaster();
    }

private:
    PtyPair line_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ChatteringLinePerson : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        Form1Services chosen;
        chosen.errors = &errors;
        chosen.ports = [] { return QStringList{}; };
        real = std::make_unique<app::ProgramServices>(errors);
        form = std::make_unique<TForm1>(real->services(std::move(chosen)));
        Form1 = form.get();
        Form2 = new TForm2(form.get(), &errors);
        ASSERT_TRUE(line.ok());
        form->COMlist->setEditText(QString::fromStdString(line.path()));
        form->show();
        form->activateWindow();
        form->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0);
    }
    void TearDown() override {
        line.stop();
        // Whatever a failed test left open.
        for (int i = 0; i < 100 && !OpenMessageBoxes().empty(); ++i) {
            for (QMessageBox* box : OpenMessageBoxes())
                box->done(0);
            RunEventsFor(10ms);
        }
        Form2 = nullptr;
        Form1 = nullptr;
        form.reset();
        real.reset();
        FormsTest::TearDown();
    }
    const app::NestedBoxes& nested() const { return form->messageBoxes(); }
    // Runs `step` every 20 ms, inside whatever modal loop is running, until
    // it returns true or `timeout` has passed; true when it did.
    static bool Every20ms(const std::function<bool()>& step, std::chrono::milliseconds timeout) {
        bool done = false;
        QTimer person;
        person.setInterval(20);
        QObject::connect(&person, &QTimer::timeout, [&] {
            if (!done)
                done = step();
        });
        person.start();
        WaitUntil([&] { return done; }, timeout);
        person.stop();
        return done;
    }

    ChatteringFarEnd line;
    std::unique_ptr<app::ProgramServices> real;
    std::unique_ptr<TForm1> form;
};

struct PersonCase {
    const char* how;
    bool keyboard;
};

// The person waits until eight boxes are open and more confirmations came,
// then closes the top box with Enter (or a click on OK) as long as boxes are
// open, then reaches 关闭串口 with Tab and presses Space (or clicks it).
// Every key or click counts as one action. (Each box runs a modal loop
// inside the one before: the person acts from a timer inside whichever loop
// runs, and the test goes on once every box is closed.)
TEST_F(ChatteringLinePerson, ClosesThePortInAFewActionsWithTheKeyboardAsWithTheMouse) {
    const PersonCase cases[] = {{"keyboard", true}, {"mouse", false}};
    for (const PersonCase& c : cases) {
        SCOPED_TRACE(c.how);
        if (serial::SerialPort.closed == 0)
            form->Button2->click(); // the port of the case before
        ChatteringFarEnd far;
        ASSERT_TRUE(far.ok());
        form->COMlist->setEditText(QString::fromStdString(far.path()));
        form->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0);
        far.start();

        bool bound = false; // eight boxes, and more confirmations than boxes
        int actions = 0;
        QStringList closed; // the texts of the boxes the person closed
        const bool done = Every20ms(
            [&] {
                if (!bound) {
                    bound = nested().open() == MaxOpen && nested().heldBack() > 0;
                    return false;
                }
                if (actions > 60) {
                    // The window never came back: the line stops, and the
                    // boxes are closed so that the test can end and fail.
                    far.stop();
                    if (QWidget* top = QApplication::activeModalWidget()) {
                        QTest::keyClick(top, Qt::Key_Return);
                        return false;
                    }
                    return true;
                }
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    closed << box->text();
                    ++actions;
                    if (c.keyboard)
                        QTest::keyClick(box, Qt::Key_Return);
                    else
                        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
                    return false;
                }
                if (serial::SerialPort.closed == 1)
                    return true;
                ++actions;
                if (!c.keyboard) {
                    QTest::mouseClick(form->Button2, Qt::LeftButton);
                    return false;
                }
                QWidget* focus = form->focusWidget();
                if (focus == form->Button2)
                    QTest::keyClick(focus, Qt::Key_Space);
                else
                    QTest::keyClick(focus != nullptr ? focus : form.get(), Qt::Key_Tab);
                return false;
            },
            40s);
        far.stop();
        ASSERT_TRUE(done);
        EXPECT_TRUE(bound);
        EXPECT_EQ(serial::SerialPort.closed, 1) << "after " << actions << " actions";
        EXPECT_LE(actions, MaxOpen + 1 + 13);
        EXPECT_TRUE(OpenMessageBoxes().empty());
        // Eight confirmations, then the one box that says the line keeps
        // confirming, with the count.
        ASSERT_EQ(closed.size(), MaxOpen + 1) << closed.join(u'|').toStdString();
        for (int i = 0; i < MaxOpen; ++i)
            EXPECT_EQ(closed[i], QStringLiteral("设置成功"));
        EXPECT_TRUE(closed.back().startsWith(QStringLiteral("线路不停地发来确认：已有 ")))
            << closed.back().toStdString();
        // Nothing blocks the window: it can be closed, which ends the program.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(form->isEnabled());
    }
    EXPECT_TRUE(errors.messages.empty());
}

// Pulled with eight boxes open: "串口未开" opens over them at once, and the
// person, closing the boxes, sees it.
TEST_F(ChatteringLinePerson, APulledCableIsShownOverEightBoxes) {
    line.start();
    bool pulled = false;
    QStringList seen; // the top box's text each time it changed
    QMessageBox* lastTop = nullptr;
    const bool done = Every20ms(
        [&] {
            auto* top = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (top != lastTop && top != nullptr)
                seen << top->text();
            lastTop = top;
            if (!pulled) {
                if (nested().open() == MaxOpen && nested().heldBack() > 0) {
                    pulled = true;
                    line.pull();
                }
                return false;
            }
            // Closed only once the loss has shown, or when it never does.
            if (top != nullptr &&
                (seen.contains(QStringLiteral("串口未开")) || serial::SerialPort.closed == 1))
                QTest::keyClick(top, Qt::Key_Return);
            return top == nullptr && serial::SerialPort.closed == 1;
        },
        20s);
    ASSERT_TRUE(done) << seen.join(u'|').toStdString();
    EXPECT_TRUE(pulled);
    EXPECT_EQ(seen.count(QStringLiteral("串口未开")), 1) << seen.join(u'|').toStdString();
    EXPECT_EQ(form->Button2->text(), QStringLiteral("打开串口"));
}

// The log was never opened: Ctrl+L in the top box opens it over the boxes,
// usable, with the confirmations that opened no box and their count.
TEST_F(ChatteringLinePerson, CtrlLInABoxShowsWhatTheBoxesHeldBack) {
    ASSERT_EQ(form->trafficLog(), nullptr);
    line.start();
    bool pressed = false;
    bool opened = false;
    QWidget* modalWithLog = nullptr;
    QStringList lines;
    const bool done = Every20ms(
        [&] {
            QWidget* top = QApplication::activeModalWidget();
            if (!pressed) {
                if (nested().open() == MaxOpen && nested().heldBack() >= 20 &&
                    qobject_cast<QMessageBox*>(top) != nullptr) {
                    pressed = true;
                    QTest::keyClick(top, Qt::Key_L, Qt::ControlModifier);
                }
                return false;
            }
            if (!opened) {
                line.stop();
                opened = true;
                if (form->trafficLog() != nullptr && form->trafficLog()->isVisible()) {
                    modalWithLog = top;
                    lines = form->trafficLog()->lines();
                    form->trafficLog()->close();
                }
                return false;
            }
            if (top != nullptr)
                QTest::keyClick(top, Qt::Key_Return);
            return top == nullptr;
        },
        20s);
    ASSERT_TRUE(done);
    ASSERT_NE(form->trafficLog(), nullptr) << "Ctrl+L did not reach the log";
    // Over the boxes and not blocked by them.
    EXPECT_EQ(modalWithLog, form->trafficLog());
    ASSERT_FALSE(lines.isEmpty());
    // The first held-back box, counted as the first.
    EXPECT_TRUE(lines.front().contains(QStringLiteral("累计 1 个未打开")))
        << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral("已有 8 个提示框打开")))
        << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral("message \"设置成功\" (")))
        << lines.front().toStdString();
}

// Kept while the log is closed: the newest 10000, numbered on; the log
// opened afterwards shows them, and only once.
TEST_F(ChatteringLinePerson, WhatWasNotShownIsKeptToTenThousandLinesAndShownOnceWhenTheLogOpens) {
    app::UnshownLines kept;
    for (std::uint64_t n = 1; n <= app::UnshownLines::MaxLines + 5; ++n)
        kept.heldBack("设置成功", "电动幕联动", MaxOpen, n);
    ASSERT_EQ(kept.size(), app::UnshownLines::MaxLines);
    EXPECT_EQ(kept.first(), 5u);
    EXPECT_TRUE(kept.at(kept.first()).text.contains(QStringLiteral("累计 6 个未打开")));
    EXPECT_TRUE(kept.at(kept.end() - 1).text.contains(QStringLiteral("累计 10005 个未打开")));

    // The window's own: a chattering line with the log closed, then the
    // boxes closed by the person and the log opened.
    line.start();
    bool stopped = false;
    const bool done = Every20ms(
        [&] {
            if (!stopped) {
                if (nested().open() == MaxOpen && nested().heldBack() >= 20) {
                    stopped = true;
                    line.stop();
                }
                return false;
            }
            // Done once no box is left; the one that says the line kept
            // confirming comes after the last confirmation's box.
            QWidget* top = QApplication::activeModalWidget();
            if (top != nullptr)
                QTest::keyClick(top, Qt::Key_Return);
            return top == nullptr;
        },
        20s);
    ASSERT_TRUE(done);
    const std::uint64_t heldBack = nested().heldBack();
    ASSERT_GE(heldBack, 20u);
    form->ShowTrafficLog();
    QStringList lines = form->trafficLog()->lines();
    ASSERT_EQ(lines.filter(QStringLiteral("未打开")).size(), static_cast<qsizetype>(heldBack));
    EXPECT_TRUE(lines.filter(QStringLiteral("未打开"))
                    .back()
                    .contains(QStringLiteral("累计 %1 个未打开").arg(heldBack)));
    // Closed and opened again: nothing twice.
    form->trafficLog()->close();
    form->ShowTrafficLog();
    lines = form->trafficLog()->lines();
    EXPECT_EQ(lines.filter(QStringLiteral("未打开")).size(), static_cast<qsizetype>(heldBack));
    form->trafficLog()->close();
}

} // namespace
} // namespace dalmora::test
