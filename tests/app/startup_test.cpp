// Start-up: what the boxes show after the main window is built from no
// settings file, from [COM] alone and from a whole file (GBK bytes, CRLF
// lines); the port list; an error during start-up; shut-down.

#include "app/startup.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>

namespace dalmora::test {
namespace {

// The texts each box should show, in the order ExpectBoxes reads them; parity is given as its
// shown text, not as the stored digit.
struct Expected {
    const char* port;
    const char* baud;
    const char* parity;
    const char* open;
    const char* close;
    const char* video;
    const char* rgb;
};

// Each box is compared as the UTF-8 text that toStdString gives, so a failure prints the readable
// port, baud and code strings.
void ExpectBoxes(TForm1& form, const Expected& e) {
    EXPECT_EQ(form.COMlist->currentText().toStdString(), e.port);
    EXPECT_EQ(form.BuadList->currentText().toStdString(), e.baud);
    EXPECT_EQ(form.ParityCheckList->currentText().toStdString(), e.parity);
    EXPECT_EQ(form.OpenEdit->text().toStdString(), e.open);
    EXPECT_EQ(form.CloseEdit->text().toStdString(), e.close);
    EXPECT_EQ(form.VideoEdit->text().toStdString(), e.video);
    EXPECT_EQ(form.RgbEdit->text().toStdString(), e.rgb);
}

// GBK bytes of the three parity texts.
const QByteArray OddGbk = QByteArray::fromHex("C6E6D0A3D1E9");  // 奇校验
const QByteArray EvenGbk = QByteArray::fromHex("C5BCD0A3D1E9"); // 偶校验

using StartUpTest = FormsTest;

// With no file, every code box shows "0", the port text is COM1, the baud 9600 and the parity 无校验,
// and no box or error appears.
TEST_F(StartUpTest, WithoutSettingsFileTheDefaultsShowAndNothingIsWritten) {
    MakeForms();
    ExpectBoxes(*form1, {"COM1", "9600", "无校验", "0", "0", "0", "0"});
    EXPECT_FALSE(QFile::exists(config->settingsPath()));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(form1->Button2->text(), QStringLiteral("  打开串口  "));
    // Timer1 is already running when the window is built, before anything is opened.
    EXPECT_TRUE(form1->Timer1->isActive());
}

TEST_F(StartUpTest, PortListHoldsTheSystemsPortsInTextOrderDuplicatesKept) {
    MakeForms();
    QStringList items;
    for (int i = 0; i < form1->COMlist->count(); ++i)
        items << form1->COMlist->itemText(i);
    // The fixture's list comes back sorted as text, so ttyUSB1 precedes ttyUSB10, and the repeated
    // ttyS0 stays twice.
    EXPECT_EQ(items, QStringList({"ttyS0", "ttyS0", "ttyUSB1", "ttyUSB10"}));
    // The stored (default) name is the text although the list lacks it.
    EXPECT_EQ(form1->COMlist->currentText(), QStringLiteral("COM1"));
}

TEST_F(StartUpTest, NoPortsGiveAnEmptyListSilently) {
    // Emptied before MakeForms, so the window is built from a port source that returns nothing.
    ports.clear();
    MakeForms();
    EXPECT_EQ(form1->COMlist->count(), 0);
    // An empty list still leaves the stored name as the box's text.
    EXPECT_EQ(form1->COMlist->currentText(), QStringLiteral("COM1"));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(StartUpTest, ComSectionAloneGivesOnlyThePort) {
    WriteBytes(config->settingsPath(),
               "[COM]\r\nCOM=ttyUSB7\r\nBaudRate=4800\r\nParity=" + EvenGbk + "\r\n");
    MakeForms();
    // BaudRate and Parity under [COM] are not used: 4800 and even parity are dropped, and the
    // defaults 9600 and 无校验 show.
    ExpectBoxes(*form1, {"ttyUSB7", "9600", "无校验", "0", "0", "0", "0"});
}

TEST_F(StartUpTest, WholeFileInGbkWithCrLf) {
    const QByteArray file = "[COM]\r\nCOM=ttyS3\r\nBaudRate=4800\r\nParity=" + OddGbk +
                            "\r\nPreFile=/home/u/room.ini\r\n"
                            "[Option]\r\nOpen=7E 01 02\r\nClose=7e03\r\nVideo=AA  BB\r\n"
                            "Rgb=\r\nBaudRate=19200\r\nParity=" +
                            EvenGbk + "\r\n";
    WriteBytes(config->settingsPath(), file);
    MakeForms();
    // Where [COM] and [Option] both hold BaudRate and Parity, [Option] wins (19200 and 偶校验, not
    // 4800 and 奇校验). Codes keep their case and doubled spaces, an empty Rgb stays empty rather
    // than "0", and PreFile fills no box.
    ExpectBoxes(*form1, {"ttyS3", "19200", "偶校验", "7E 01 02", "7e03", "AA  BB", ""});
    // Start-up reads; it never writes.
    EXPECT_EQ(ReadBytes(config->settingsPath()), file);
}

TEST_F(StartUpTest, ParityDigitOfAProfileLoadsAsItsText) {
    WriteBytes(config->settingsPath(),
               "[Option]\r\nOpen=01\r\nClose=02\r\nVideo=03\r\nRgb=04\r\nBaudRate=115200\r\n"
               "Parity=1\r\n");
    MakeForms();
    // The parity digit 1 shows as 奇校验, as in the example set written by the screenshot tool.
    ExpectBoxes(*form1, {"COM1", "115200", "奇校验", "01", "02", "03", "04"});
}

TEST(StartUp, AnErrorWhileBuildingTheWindowIsReportedAndEndsTheTool) {
    ScopedConfigHome config;
    FakeErrors errors;
    FakeBoxes boxes;
    Form1Services services;
    services.messages = &boxes;
    // Throws while the window is being built, so start-up must catch it, report its text, and show
    // no window.
    services.ports = []() -> QStringList { throw std::runtime_error("port table unreadable"); };
    app::RunMainWindow(errors, std::move(services));
    EXPECT_EQ(errors.messages, std::vector<std::string>{"port table unreadable"});
    // Both globals are left null after the failure, so no later code reaches a half-built form.
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(Form2, nullptr);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
}

TEST(StartUp, RunsUntilTheMainWindowIsClosedThenDestroysBothWindows) {
    ScopedConfigHome config;
    FakeErrors errors;
    FakeBoxes boxes;
    Form1Services services;
    services.messages = &boxes;
    services.ports = [] { return QStringList{}; };
    bool shown = false;
    bool dialogHidden = false;
    // Fires inside the event loop that RunMainWindow runs, after the windows are shown. Closing
    // Form1 ends that loop, and RunMainWindow returns.
    QTimer::singleShot(50, [&] {
        shown = Form1 != nullptr && Form1->isVisible();
        dialogHidden = Form2 != nullptr && !Form2->isVisible();
        if (Form1)
            Form1->close();
    });
    app::RunMainWindow(errors, std::move(services));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(dialogHidden);
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(Form2, nullptr);
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_FALSE(QFile::exists(config.settingsPath())); // nothing saved at the end
}

// Opening the drop-down reads the port source again and sorts the result. An edit text that is not
// among the new items is kept as typed.
TEST_F(StartUpTest, PortListIsReadAgainWhenItDropsDownKeepingItsText) {
    MakeForms();
    form1->show();
    form1->COMlist->setEditText(QStringLiteral("my-port"));
    ports = {QStringLiteral("ttyUSB0"), QStringLiteral("ttyACM0")};
    form1->COMlist->showPopup();
    form1->COMlist->hidePopup();
    QStringList items;
    for (int i = 0; i < form1->COMlist->count(); ++i)
        items << form1->COMlist->itemText(i);
    EXPECT_EQ(items, QStringList({"ttyACM0", "ttyUSB0"}));
    EXPECT_EQ(form1->COMlist->currentText(), QStringLiteral("my-port"));

    // A text that is one of the new items stays that item.
    form1->COMlist->setEditText(QStringLiteral("ttyUSB0"));
    ports = {QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1")};
    form1->COMlist->showPopup();
    form1->COMlist->hidePopup();
    EXPECT_EQ(form1->COMlist->currentText(), QStringLiteral("ttyUSB0"));
    // When the kept text matches a new item, that item is selected: ttyUSB0 sorts first, so it is
    // index 0.
    EXPECT_EQ(form1->COMlist->currentIndex(), 0);
}

} // namespace
} // namespace dalmora::test
