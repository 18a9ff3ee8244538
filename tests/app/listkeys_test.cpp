// The keyboard in the editable lists of both windows, entered as a person
// enters them: by Tab (which selects the whole text), by a click and Ctrl+A,
// or by a double-click on the text. Enter and the keypad's Enter must leave
// the text and the current item alone, typed text must never be completed
// into an item, and what Transmit and the Set buttons send afterwards must be
// what the boxes showed before.

#include "tests/support/hex.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

enum class Entry { Tab, CtrlA, DoubleClick };

const char* Name(Entry entry) {
    switch (entry) {
    case Entry::Tab:
        return "Tab";
    case Entry::CtrlA:
        return "click, Ctrl+A";
    case Entry::DoubleClick:
        return "double-click";
    }
    return "?";
}

bool Inside(const QWidget* widget, const QWidget* box) {
    for (; widget != nullptr; widget = widget->parentWidget())
        if (widget == box)
            return true;
    return false;
}

// Puts the keyboard focus into `list` the way `entry` says, with the text
// selected as that way selects it. False when the focus never arrived.
bool EnterList(QWidget& window, QComboBox& list, Entry entry) {
    window.activateWindow();
    if (!WaitUntil([&] { return window.isActiveWindow(); }))
        return false;
    QLineEdit* line = list.lineEdit();
    switch (entry) {
    case Entry::Tab:
        // From wherever the focus is (the list itself included), Tab on
        // until it lands in the list.
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (Inside(QApplication::focusWidget(), &list))
                break;
        }
        break;
    case Entry::CtrlA:
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(4, line->height() / 2));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        break;
    case Entry::DoubleClick: {
        // On the last word of the text, as a person aims at the value.
        const int end = line->fontMetrics().horizontalAdvance(line->text());
        QTest::mouseDClick(line, Qt::LeftButton, {}, QPoint(end, line->height() / 2));
        break;
    }
    }
    return Inside(QApplication::focusWidget(), &list) && line->hasSelectedText();
}

void PressEnters() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
}

struct ListState {
    QString text;
    int index;
};

ListState StateOf(const QComboBox& list) {
    return {list.currentText(), list.currentIndex()};
}

class ListKeysTest : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        MakeForms();
        ASSERT_TRUE(pty.ok());
        for (QLineEdit* edit :
             {form1->OpenEdit, form1->CloseEdit, form1->VideoEdit, form1->RgbEdit})
            edit->setText(QStringLiteral("01"));
        form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form1.get()));
    }
    // Enter and keypad Enter in each of `lists`, entered each way, each time
    // from the text the list had at the start; each list must keep its text
    // and its current item.
    void EnterEachWay(QWidget& window, const std::vector<QComboBox*>& lists) {
        for (QComboBox* list : lists) {
            const QString designed = list->currentText();
            for (const Entry entry : {Entry::Tab, Entry::CtrlA, Entry::DoubleClick}) {
                SCOPED_TRACE(list->objectName().toStdString() + " entered by " + Name(entry));
                list->setEditText(designed);
                const QString shown = list->currentText();
                ASSERT_TRUE(EnterList(window, *list, entry))
                    << "focus in "
                    << (QApplication::focusWidget()
                            ? QApplication::focusWidget()->objectName().toStdString()
                            : "nothing")
                    << ", selected '" << list->lineEdit()->selectedText().toStdString() << "'";
                const ListState before = StateOf(*list);
                EXPECT_EQ(before.text, shown);
                PressEnters();
                const ListState after = StateOf(*list);
                EXPECT_EQ(after.text, before.text);
                EXPECT_EQ(after.index, before.index);
                // And still once the focus has left the box.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                EXPECT_EQ(list->currentText(), shown);
            }
        }
    }
    LoopPty pty;
};

TEST_F(ListKeysTest, EnterInTheMainWindowsListsChangesNothingThatTransmitSends) {
    form1->COMlist->setEditText(QString::fromStdString(pty.path()));
    form1->ParityCheckList->setEditText(QStringLiteral("偶校验"));
    form1->BuadList->setEditText(QStringLiteral("38400"));
    EnterEachWay(*form1, {form1->COMlist, form1->ParityCheckList, form1->BuadList});

    // The port box still names the pseudo-terminal, so it opens ...
    form1->Button2->click();
    ASSERT_EQ(serial::SerialPort.closed, 0) << form1->COMlist->currentText().toStdString();
    // ... and Transmit sends even parity and 38400 baud and stores them.
    form1->Button3->click();
    const std::vector<std::uint8_t> sent = pty.Receive(26);
    EXPECT_EQ(Hex(sent), "7E 02 00 05 01 7E 02 00 04 01 7E 02 00 07 01 7E 02 00 06 01 "
                         "7E 03 00 08 01 03");
    const QByteArray stored = ReadBytes(config->settingsPath());
    EXPECT_TRUE(stored.contains("BaudRate=38400")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("Parity=" + QByteArray::fromHex("C5BCD0A3D1E9"))); // 偶校验 in GBK
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ListKeysTest, EnterInTheLinkageDialogsListsChangesNothingThatSetSends) {
    form1->COMlist->setEditText(QString::fromStdString(pty.path()));
    form1->Button2->click();
    ASSERT_EQ(serial::SerialPort.closed, 0);
    std::vector<std::uint8_t> sent;
    QTimer::singleShot(0, [&] {
        EnterEachWay(*Form2,
                     {Form2->OpenSysWithScreen, Form2->OpenSysWithPrj, Form2->CloseSysDlyTime});
        EXPECT_TRUE(Form2->isVisible()) << "Enter closed the dialog";
        Form2->Button1->click();
        Form2->Button2->click();
        Form2->Button3->click();
        sent = pty.Receive(15);
        Form2->close();
    });
    form1->Button5->click();
    // "2 分钟", "否", "否": delay 2, screen off, projector off.
    EXPECT_EQ(Hex(sent), "7E 02 00 09 02 7E 02 00 0A 00 7E 02 00 0B 00");
}

struct Typed {
    const char* list;
    const char* keys;     // typed over the selected text
    const char* expected; // the text afterwards, Enter pressed and the box left
};

TEST_F(ListKeysTest, TypedTextIsNeverCompletedIntoAnItem) {
    const Typed cases[] = {
        {"BuadList", "3", "3"},          // not 38400
        {"BuadList", "1152", "1152"},    // not 115200
        {"COMlist", "ttys0", "ttys0"},   // not the item ttyS0 of another case
        {"COMlist", "ttyUSB", "ttyUSB"}, // not ttyUSB1
    };
    for (const Typed& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " typed " + c.keys);
        auto* list = form1->findChild<QComboBox*>(QString::fromLatin1(c.list));
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(EnterList(*form1, *list, Entry::Tab));
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.keys));
        EXPECT_EQ(list->currentText(), QString::fromLatin1(c.expected));
        PressEnters();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(list->currentText(), QString::fromLatin1(c.expected));
    }
}

} // namespace
} // namespace dalmora::test
