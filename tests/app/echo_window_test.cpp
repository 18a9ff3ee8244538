// The windows on a line that returns what is sent: Transmit and the linkage
// dialog's Set buttons show no success, one box says what the line does, and
// the traffic log names the frames that came back. An echoing converter with
// a controller behind it works as a plain line does.
#include "app/trafficlog.h"
#include "protocol/receiver.h"
#include "tests/support/echo_line.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

class EchoWindows : public FormsTest {
protected:
    void OpenOn(const EchoLine& line) {
        MakeForms();
        form1->ShowTrafficLog();
        form1->COMlist->setEditText(QString::fromStdString(line.path()));
        form1->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0);
        // Codes of two and one bytes, and an empty Close code (a four-byte
        // frame, which cannot be told from a reply).
        form1->OpenEdit->setText(QStringLiteral("01 02"));
        form1->CloseEdit->setText(QString());
        form1->VideoEdit->setText(QStringLiteral("0A"));
        form1->RgbEdit->setText(QStringLiteral("0B 0C"));
    }
    // Waits for the boxes, then long enough for any further one to show.
    void WaitForBoxes(std::size_t count) {
        WaitUntil([&] { return boxes.shown.size() >= count; }, 4000ms);
        RunEventsFor(300ms);
    }
    std::vector<std::string> Shown() const {
        std::vector<std::string> shown;
        for (const ShownBox& box : boxes.shown)
            shown.push_back(box.text + " / " + box.caption);
        return shown;
    }
    int LogLinesWith(const QString& words) const {
        int n = 0;
        for (const QString& line : form1->trafficLog()->lines())
            n += line.contains(words);
        return n;
    }
};

const std::string EchoBox = std::string(protocol::LineEchoesText) + " / com error";

TEST_F(EchoWindows, TransmitOnAnEchoingLineShowsOneBoxThatSaysSoAndNoSuccess) {
    const EchoLine line;
    OpenOn(line);
    form1->Button3->click();
    WaitForBoxes(1);
    EXPECT_EQ(Shown(), std::vector<std::string>{EchoBox});
    EXPECT_NE(protocol::Receiver.downloadStep, protocol::DownloadComplete);
    // The traffic log names each frame that came back, then the box.
    EXPECT_EQ(LogLinesWith(QStringLiteral("echo 7E 03 00 05 01 02: the Open code frame came back "
                                          "as it was sent, not a reply")),
              1);
    EXPECT_EQ(LogLinesWith(QStringLiteral("  echo 7E ")), 4); // the frames of five bytes or more
    EXPECT_EQ(LogLinesWith(QString::fromUtf8(protocol::LineEchoesText)), 1);

    // Once more: the next batch has its own box.
    form1->Button3->click();
    WaitForBoxes(2);
    EXPECT_EQ(Shown(), (std::vector<std::string>{EchoBox, EchoBox}));
}

TEST_F(EchoWindows, SetButtonsOnAnEchoingLineShowOneBoxAndNoConfirmation) {
    const EchoLine line;
    OpenOn(line);
    Form2->Button1->click();
    WaitForBoxes(1);
    EXPECT_EQ(Shown(), std::vector<std::string>{EchoBox});
    // Three settings sent together are one batch: one box.
    Form2->Button1->click();
    Form2->Button2->click();
    Form2->Button3->click();
    WaitForBoxes(2);
    EXPECT_EQ(Shown(), (std::vector<std::string>{EchoBox, EchoBox}));
    EXPECT_EQ(LogLinesWith(QStringLiteral("echo 7E 02 00 0A 00: the screen linkage frame")), 1);
}

// An echo spoilt on the way is still no confirmation: its last byte changed
// by noise, or handed on in two pieces 150 ms apart by a gateway.
TEST_F(EchoWindows, SpoiltEchoesOfASettingShowOnlyTheBoxAboutTheLine) {
    {
        const EchoLine line(EchoLine::Behind::Nothing, EchoLine::Fault::LastByteChanged);
        OpenOn(line);
        Form2->Button1->click();
        WaitForBoxes(1);
        EXPECT_EQ(Shown(), std::vector<std::string>{EchoBox});
        EXPECT_EQ(LogLinesWith(QStringLiteral("echo 7E 02 00 09 FD: the shutdown delay frame "
                                              "7E 02 00 09 02 came back with a byte changed")),
                  1);
        form1->Button2->click(); // closed again
    }
    {
        const EchoLine line(EchoLine::Behind::Nothing, EchoLine::Fault::InTwoPieces);
        form1->COMlist->setEditText(QString::fromStdString(line.path()));
        form1->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0);
        Form2->Button2->click();
        WaitForBoxes(2);
        EXPECT_EQ(Shown(), (std::vector<std::string>{EchoBox, EchoBox}));
    }
}

TEST_F(EchoWindows, AnEchoingConverterWithAControllerBehindItWorks) {
    const EchoLine line(EchoLine::Behind::Controller);
    OpenOn(line);
    form1->Button3->click();
    WaitUntil([&] { return !boxes.shown.empty(); }, 4000ms);
    // Beyond the count-down after the last byte: no box about the line.
    RunEventsFor(2500ms);
    EXPECT_EQ(Shown(), std::vector<std::string>{"下传成功 / DOWN LOAD OK!"});

    Form2->Button1->click();
    WaitForBoxes(2);
    Form2->Button3->click();
    WaitForBoxes(3);
    RunEventsFor(2500ms);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"下传成功 / DOWN LOAD OK!", "设置成功 / 关机延时!",
                                                 "设置成功 / 投影机联动"}));
    EXPECT_EQ(LogLinesWith(QStringLiteral("echo 7E 02 00 09 02")), 1);
}

} // namespace
} // namespace dalmora::test
