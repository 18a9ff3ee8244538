// With the traffic log closed, the window's receive tick allocates nothing,
// as the receiver's own tick does not: the log costs nothing until opened.
// The program counts what a tick allocates.

#include "app/trafficlog.h"
#include "tests/support/allocation_count.h"
#include "tests/support/hex.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <sys/ioctl.h>

namespace dalmora::test {
namespace {

// Whether `count` bytes wait to be read on the open port, within a second.
bool Waiting(int count) {
    QElapsedTimer clock;
    clock.start();
    int waiting = 0;
    while (ioctl(serial::SerialPort.handle, FIONREAD, &waiting) == 0 && waiting < count &&
           clock.elapsed() < 1000)
        QThread::usleep(200);
    return waiting >= count;
}

class TrafficAllocTest : public FormsTest {
protected:
    // One tick of the window over two replies that show nothing, with the
    // timer already running (starting it is not the tick's own cost).
    long Tick() {
        EXPECT_TRUE(pty.Send(Bytes("00 00 00 33 00 00 00 33")));
        EXPECT_TRUE(Waiting(8));
        form1->Timer1->start();
        StartCountingAllocations();
        form1->Timer1Timer();
        const long allocations = StopCountingAllocations();
        EXPECT_EQ(serial::SerialPort.rxCount, 8u);
        return allocations;
    }
    LoopPty pty;
};

TEST_F(TrafficAllocTest, TheTickAllocatesNothingWhileTheLogIsClosed) {
    MakeForms();
    form1->COMlist->setEditText(pty.qpath());
    form1->Button2->click();
    ASSERT_EQ(serial::SerialPort.closed, 0);
    Tick(); // the first tick after the open may set up the port's watch

    EXPECT_EQ(Tick(), 0); // never opened
    form1->ShowTrafficLog();
    ASSERT_NE(form1->trafficLog(), nullptr);
    EXPECT_GT(Tick(), 0); // recording: the lines cost
    form1->trafficLog()->close();
    EXPECT_EQ(Tick(), 0); // closed again
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
} // namespace dalmora::test
