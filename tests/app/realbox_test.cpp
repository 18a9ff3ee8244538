// Ticks under real message boxes: while the first confirmation's box is open
// the receiver goes on reading, and the second confirmation's box opens over
// it.

#include "app/startup.h"
#include "tests/support/hex.h"
#include "tests/support/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace dalmora::test {
namespace {

class RealBoxesTest : public FormsTest {};

TEST_F(RealBoxesTest, SecondConfirmationOpensOverTheFirstWhileItIsOpen) {
    // The window with the application's own message box.
    Form1Services services;
    services.errors = &errors;
    services.ports = [] { return QStringList{}; };
    app::ProgramServices real(errors);
    TForm1 form(real.services(std::move(services)));
    LoopPty pty;
    ASSERT_TRUE(pty.ok());
    form.COMlist->setEditText(QString::fromStdString(pty.path()));
    form.Button2Click();
    ASSERT_EQ(serial::SerialPort.closed, 0);

    QStringList titles; // of the open boxes, once two are open, top one last
    bool sentSecond = false;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const std::vector<QMessageBox*> open = OpenMessageBoxes();
        if (clock.elapsed() > 2500) { // the second box never came: close up
            for (QMessageBox* box : open)
                box->buttons().front()->click();
            done = true;
        } else if (open.size() == 1 && !sentSecond) {
            sentSecond = true;
            EXPECT_TRUE(pty.Send(Bytes("00 00 00 0B")));
        } else if (open.size() == 2 && titles.isEmpty()) {
            auto* top = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            for (QMessageBox* box : open)
                if (box != top)
                    titles << box->windowTitle();
            if (top)
                titles << top->windowTitle();
            if (top)
                top->buttons().front()->click();
        } else if (open.size() == 1 && !titles.isEmpty()) {
            open.front()->buttons().front()->click();
            done = true;
        }
    });
    watch.start();
    EXPECT_TRUE(pty.Send(Bytes("00 00 00 09")));
    EXPECT_TRUE(WaitUntil([&] { return done; }, std::chrono::milliseconds(3000)));
    watch.stop();
    EXPECT_EQ(titles, QStringList({QStringLiteral("关机延时!"), QStringLiteral("投影机联动")}));
    EXPECT_TRUE(OpenMessageBoxes().empty());
    EXPECT_TRUE(errors.messages.empty());
}

} // namespace
} // namespace dalmora::test
