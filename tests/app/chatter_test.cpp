// A line that keeps sending confirmations while the window is open, with the
// application's own message boxes: every confirmation read while a box is
// open opens its box over it, up to eight; those that come while eight are
// open are still read, counted and written to the traffic log, and open no
// box. The window survives ten thousand of them without growing, and once
// the boxes are closed Transmit and Set work as before.

#include "app/nestedboxes.h"
#include "app/startup.h"
#include "app/trafficlog.h"
#include "tests/support/hex.h"
#include "tests/support/resident_memory.h"
#include "tests/support/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

constexpr int Confirmations = 10000;
constexpr int MaxOpen = app::NestedBoxes::MaxOpen;

// The n-th confirmation of the chattering line: shutdown delay, screen
// linkage and projector linkage in turn.
std::vector<std::uint8_t> Confirmation(int n) {
    return {0x00, 0x00, 0x00, static_cast<std::uint8_t>(0x09 + n % 3)};
}

// The types of the command frames in `bytes` (7E, length, 00, type, payload
// of length - 1 bytes), in order; nothing when they are not whole frames.
std::vector<int> FrameTypes(const std::vector<std::uint8_t>& bytes) {
    std::vector<int> types;
    std::size_t at = 0;
    while (at + 4 <= bytes.size() && bytes[at] == 0x7E) {
        types.push_back(bytes[at + 3]);
        at += 3u + bytes[at + 1];
    }
    if (at != bytes.size())
        return {};
    return types;
}

class ChatteringLine : public FormsTest {};

TEST_F(ChatteringLine, TenThousandConfirmationsOpenEightBoxesAndTheWindowStillWorks) {
    // The window with the application's own message box and the real pause.
    Form1Services chosen;
    chosen.errors = &errors;
    chosen.ports = [] { return QStringList{}; };
    app::ProgramServices real(errors);
    TForm1 form(real.services(std::move(chosen)));
    Form1 = &form;
    TForm2 dialog(&form, &errors);
    Form2 = &dialog;
    PtyPair line(PtyPair::ToolEnd::Released); // written from the line's own thread
    ASSERT_TRUE(line.ok());
    form.COMlist->setEditText(QString::fromStdString(line.path()));
    form.ShowTrafficLog();
    form.Button2Click();
    ASSERT_EQ(serial::SerialPort.closed, 0);
    const app::NestedBoxes& nested = form.messageBoxes();

    // What the main thread sees, for the line's thread.
    std::atomic<int> openNow{0};
    std::atomic<std::uint64_t> heldBackNow{0};
    std::atomic<bool> sentAll{false};
    std::atomic<bool> giveUp{false};
    const auto waitFor = [&](const auto& done) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!done() && !giveUp.load()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return !giveUp.load();
    };
    // The line: one confirmation at a time until eight boxes are open, then
    // the rest in blocks of 200, each once the one before has been taken. (A
    // serial line at 38400 baud brings fewer than 40 bytes per tick; a block
    // of 800 bytes a tick is still twenty times as fast. The port throws
    // away 4096 bytes or more waiting at once, so the line must not get
    // that far ahead of the window.)
    std::thread chatter([&] {
        int sent = 0;
        for (; sent < MaxOpen; ++sent) {
            if (!line.Send(Confirmation(sent)) || !waitFor([&] { return openNow >= sent + 1; }))
                return;
        }
        while (sent < Confirmations) {
            std::vector<std::uint8_t> block;
            for (int i = 0; i < 200 && sent < Confirmations; ++i, ++sent) {
                const std::vector<std::uint8_t> reply = Confirmation(sent);
                block.insert(block.end(), reply.begin(), reply.end());
            }
            const auto counted = static_cast<std::uint64_t>(sent - MaxOpen);
            if (!line.Send(block) || !waitFor([&] { return heldBackNow >= counted; }))
                return;
        }
        sentAll = true;
    });

    std::size_t mostOpen = 0;
    long residentAtEight = -1;
    long residentPeak = -1;
    QStringList logAtEnd;
    bool closing = false;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        openNow = nested.open();
        heldBackNow = nested.heldBack();
        const std::vector<QMessageBox*> open = OpenMessageBoxes();
        mostOpen = std::max(mostOpen, open.size());
        if (nested.open() == MaxOpen) {
            const long resident = ResidentKiB();
            if (residentAtEight < 0)
                residentAtEight = resident;
            residentPeak = std::max(residentPeak, resident);
        }
        if (!closing && ((sentAll && nested.heldBack() == Confirmations - MaxOpen) ||
                         clock.elapsed() > 60000)) {
            closing = true;
            giveUp = true;
            logAtEnd = form.trafficLog()->lines();
        }
        if (closing) {
            // The top box first, as a person closes them.
            if (auto* top = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                top->buttons().front()->click();
            else if (open.empty())
                done = true;
        }
    });
    watch.start();
    EXPECT_TRUE(WaitUntil([&] { return done; }, 90s));
    watch.stop();
    giveUp = true;
    chatter.join();

    ASSERT_TRUE(sentAll.load());
    EXPECT_EQ(mostOpen, static_cast<std::size_t>(MaxOpen));
    EXPECT_EQ(nested.heldBack(), static_cast<std::uint64_t>(Confirmations - MaxOpen));
    EXPECT_EQ(nested.open(), 0);
    EXPECT_TRUE(OpenMessageBoxes().empty());
    // The resident size while eight boxes were open, and its peak while the
    // rest came: a box costs some 130 KiB, so the ten thousand boxes that
    // were asked for would be more than a gigabyte.
    RecordProperty("rss_at_eight_boxes_kib", std::to_string(residentAtEight));
    RecordProperty("rss_peak_kib", std::to_string(residentPeak));
    std::printf("resident memory: %ld KiB with eight boxes open, %ld KiB at most after %d "
                "confirmations\n",
                residentAtEight, residentPeak, Confirmations);
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer holds freed memory back: the figure tells nothing.)
    EXPECT_LT(residentPeak - residentAtEight, 16 * 1024)
        << "grew by " << residentPeak - residentAtEight << " KiB";
#endif
    // The traffic log: the last 10000 lines are the replies and the boxes
    // they asked for, each box counted.
    ASSERT_EQ(logAtEnd.size(), app::TrafficLog::MaxLines);
    int replies = 0;
    int notOpened = 0;
    for (const QString& entry : logAtEnd) {
        replies += entry.contains(QStringLiteral("reply 00 00 00 0"));
        notOpened += entry.contains(QStringLiteral("未打开"));
    }
    EXPECT_EQ(replies, app::TrafficLog::MaxLines / 2);
    EXPECT_EQ(notOpened, app::TrafficLog::MaxLines / 2);
    EXPECT_TRUE(
        logAtEnd.back().contains(QStringLiteral("累计 %1 个未打开").arg(Confirmations - MaxOpen)))
        << logAtEnd.back().toStdString();
    EXPECT_TRUE(logAtEnd.back().contains(QStringLiteral("已有 8 个提示框打开")))
        << logAtEnd.back().toStdString();
    EXPECT_TRUE(logAtEnd.back().contains(QStringLiteral("message \"设置成功\" (")))
        << logAtEnd.back().toStdString();

    // Afterwards the window works: Transmit sends the five frames and the
    // acknowledgements show one box; Set sends its frame and the
    // confirmation shows one box.
    QStringList seen; // "caption: text" of each box, closed at once
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen << box->windowTitle() + QStringLiteral(": ") + box->text();
            box->buttons().front()->click();
        }
    });
    closer.start();
    line.Drain(100ms);
    form.OpenEdit->setText(QStringLiteral("7E 01"));
    form.CloseEdit->setText(QStringLiteral("7E 02"));
    form.VideoEdit->setText(QStringLiteral("7E 03"));
    form.RgbEdit->setText(QStringLiteral("7E 04"));
    form.Button3->click();
    EXPECT_EQ(FrameTypes(line.Drain(200ms)), std::vector<int>({5, 4, 7, 6, 8}));
    ASSERT_TRUE(line.Send(Bytes("00 00 00 05 00 00 00 04 00 00 00 07 00 00 00 06 00 00 00 08")));
    EXPECT_TRUE(WaitUntil([&] { return seen.size() == 1; }, 2s));
    dialog.Button1->click();
    EXPECT_EQ(FrameTypes(line.Drain(200ms)), std::vector<int>({9}));
    ASSERT_TRUE(line.Send(Bytes("00 00 00 09")));
    EXPECT_TRUE(WaitUntil([&] { return seen.size() == 2; }, 2s));
    RunEventsFor(100ms);
    closer.stop();
    EXPECT_EQ(seen, QStringList({QStringLiteral("DOWN LOAD OK!: 下传成功"),
                                 QStringLiteral("关机延时!: 设置成功")}));
    EXPECT_TRUE(errors.messages.empty());
    Form2 = nullptr;
    Form1 = nullptr;
}

} // namespace
} // namespace dalmora::test
