// The receive timer rests while a tick would change nothing, and everything
// seen from outside stays as with a timer that ticks every 10 ms for ever:
// replies are taken by ticks, a partial reply is dropped after 199 empty
// ticks, ticks run under a tick's box, a device that goes away is noticed.

#include "app/receivescheduler.h"
#include "tests/support/hex.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

class IdleTest : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        MakeForms();
        // Counts the ticks; runs after the window's own handler of each one.
        QObject::connect(form1->Timer1, &QTimer::timeout, [this] {
            ++ticks;
            if (onTick)
                onTick();
        });
    }
    void OpenPty() {
        ASSERT_TRUE(pty.ok());
        form1->COMlist->setEditText(QString::fromStdString(pty.path()));
        form1->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0);
    }
    bool Rests() {
        return WaitUntil([&] { return !form1->Timer1->isActive(); }, 500ms);
    }
    int ticks = 0;
    std::function<void()> onTick;
    LoopPty pty;
};

TEST_F(IdleTest, RestsWhileClosedAndWhileOpenAndQuiet) {
    EXPECT_TRUE(form1->Timer1->isActive()); // enabled as the last step of start-up
    ASSERT_TRUE(Rests());
    EXPECT_TRUE(form1->scheduler().resting());
    const int before = ticks;
    RunEventsFor(200ms);
    EXPECT_EQ(ticks, before);

    OpenPty();
    ASSERT_TRUE(Rests());
    const int open = ticks;
    RunEventsFor(200ms);
    EXPECT_EQ(ticks, open);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(IdleTest, AReplyWakesTheTimerAndIsTakenByATick) {
    OpenPty();
    ASSERT_TRUE(Rests());
    const int before = ticks;
    int ticksAtBox = -1;
    boxes.whileOpen = [&](std::size_t) { ticksAtBox = ticks; };
    EXPECT_TRUE(pty.Send(Bytes("00 00 00 0B")));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.shown.empty(); }, 500ms));
    EXPECT_EQ(boxes.shown[0].caption, "投影机联动");
    // The box opened inside a tick (the counter moves after the handler).
    EXPECT_EQ(ticksAtBox, before);
    EXPECT_TRUE(form1->Timer1->isActive()); // counting down after the reply
}

TEST_F(IdleTest, PartialReplyIsDroppedAfter199EmptyTicksThenTheTimerRests) {
    OpenPty();
    ASSERT_TRUE(Rests());
    int consumedAt = -1;
    int droppedAt = -1;
    onTick = [&] {
        if (consumedAt < 0 && protocol::Receiver.rxFramePos == 3)
            consumedAt = ticks;
        else if (consumedAt >= 0 && droppedAt < 0 && protocol::Receiver.rxFramePos == 0)
            droppedAt = ticks;
    };
    EXPECT_TRUE(pty.Send(Bytes("00 00 00")));
    ASSERT_TRUE(WaitUntil([&] { return droppedAt >= 0; }, 8000ms));
    EXPECT_EQ(droppedAt - consumedAt, 199);
    ASSERT_TRUE(Rests());
    EXPECT_EQ(ticks, droppedAt); // no tick after the drop

    // The next four bytes are a reply of their own.
    EXPECT_TRUE(pty.Send(Bytes("00 00 00 0A")));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.shown.empty(); }, 500ms));
    EXPECT_EQ(boxes.shown[0].caption, "电动幕联动");
}

TEST_F(IdleTest, FourthByteWithinTheCountDownCompletesTheReply) {
    OpenPty();
    ASSERT_TRUE(Rests());
    EXPECT_TRUE(pty.Send(Bytes("00 00 00")));
    ASSERT_TRUE(WaitUntil([&] { return protocol::Receiver.rxFramePos == 3; }, 500ms));
    RunEventsFor(1000ms); // about 100 empty ticks
    EXPECT_TRUE(form1->Timer1->isActive());
    EXPECT_TRUE(pty.Send(Bytes("09")));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.shown.empty(); }, 500ms));
    EXPECT_EQ(boxes.shown[0].caption, "关机延时!");
}

TEST_F(IdleTest, TicksUnderATicksBoxWakeAfterTheTimerRestedInsideIt) {
    OpenPty();
    ASSERT_TRUE(Rests());
    bool restedUnderBox = false;
    boxes.whileOpen = [&](std::size_t index) {
        if (index != 0)
            return;
        // The count-down of the first reply runs out while its box is open.
        restedUnderBox = WaitUntil([&] { return !form1->Timer1->isActive(); }, 6000ms);
        EXPECT_TRUE(pty.Send(Bytes("00 00 00 0A")));
        WaitUntil([&] { return boxes.shown.size() >= 2; }, 1000ms);
    };
    EXPECT_TRUE(pty.Send(Bytes("00 00 00 09")));
    ASSERT_TRUE(WaitUntil([&] { return boxes.shown.size() >= 2; }, 9000ms));
    EXPECT_TRUE(restedUnderBox);
    EXPECT_EQ(boxes.shown[1].caption, "电动幕联动");
    EXPECT_EQ(boxes.shown[1].depth, 2);
}

TEST_F(IdleTest, HangUpWakesTheRestingTimer) {
    OpenPty();
    ASSERT_TRUE(Rests());
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return boxes.count("串口未开", "com error") == 1; }, 500ms));
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_EQ(form1->Button2->text(), QStringLiteral("打开串口"));
    ASSERT_TRUE(Rests());
    RunEventsFor(100ms);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(IdleTest, ClosingThePortDuringTheCountDownKeepsCountingThenRests) {
    OpenPty();
    EXPECT_TRUE(pty.Send(Bytes("00 00")));
    ASSERT_TRUE(WaitUntil([&] { return protocol::Receiver.rxFramePos == 2; }, 500ms));
    form1->Button2->click(); // closed
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_TRUE(form1->Timer1->isActive());
    ASSERT_TRUE(WaitUntil([&] { return protocol::Receiver.rxFramePos == 0; }, 8000ms));
    ASSERT_TRUE(Rests());
    EXPECT_EQ(protocol::Receiver.rxIdleTicks, 0u);
}

} // namespace
} // namespace dalmora::test
