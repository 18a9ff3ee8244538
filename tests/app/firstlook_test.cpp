// What a newcomer meets: the first start's code boxes wait to be typed in
// instead of showing four errors; the cause line under a code that cannot be
// sent speaks the window's language; a long port path in a box is broken at
// blanks only.

#include "app/appservices.h"
#include "app/codemarks.h"
#include "app/language.h"
#include "tests/support/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

class FirstLook : public FormsTest {
protected:
    static bool Tinted(const QLineEdit& box) {
        return box.palette().color(QPalette::Base) == app::MalformedCodeTint;
    }
    std::vector<QLineEdit*> CodeBoxes() const {
        return {form1->OpenEdit, form1->CloseEdit, form1->VideoEdit, form1->RgbEdit};
    }
};

TEST_F(FirstLook, TheFirstStartWaitsForCodesAndMarksThemOnceTypedOrTried) {
    MakeForms(); // no settings file: the design's defaults
    for (QLineEdit* box : CodeBoxes()) {
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_EQ(box->text(), QStringLiteral("0"));
        EXPECT_FALSE(Tinted(*box));
        EXPECT_EQ(box->toolTip(), app::CodeHint());
        EXPECT_EQ(box->accessibleDescription(), app::CodeHint());
    }
    // Typed in: a lone digit is marked as it is typed, and only that box.
    form1->show();
    QTest::mouseClick(form1->OpenEdit, Qt::LeftButton);
    QTest::keyClick(form1->OpenEdit, Qt::Key_End);
    QTest::keyClick(form1->OpenEdit, Qt::Key_Backspace);
    EXPECT_FALSE(Tinted(*form1->OpenEdit)); // empty: a code of no bytes
    QTest::keyClicks(form1->OpenEdit, QStringLiteral("7"));
    ASSERT_EQ(form1->OpenEdit->text(), QStringLiteral("7"));
    EXPECT_TRUE(Tinted(*form1->OpenEdit));
    EXPECT_NE(form1->OpenEdit->toolTip(), app::CodeHint());
    for (QLineEdit* box : {form1->CloseEdit, form1->VideoEdit, form1->RgbEdit})
        EXPECT_FALSE(Tinted(*box)) << box->objectName().toStdString();
    // A download tried: every box that cannot be sent is marked.
    LoopPty pty;
    form1->COMlist->setEditText(pty.qpath());
    form1->Button2->click();
    ASSERT_EQ(serial::SerialPort.closed, 0);
    form1->Button3->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "数据有错，检查开代码");
    for (QLineEdit* box : CodeBoxes())
        EXPECT_TRUE(Tinted(*box)) << box->objectName().toStdString();
}

struct CauseCase {
    app::Language language;
    const char* cause;
};

TEST_F(FirstLook, TheCauseOfACodeTooLongSpeaksTheWindowsLanguage) {
    const CauseCase cases[] = {
        {app::Language::Chinese, "255 个字节：一个代码最多 254 个字节"},
        {app::Language::English, "255 bytes: a code holds at most 254"},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.cause);
        ASSERT_TRUE(app::InstallLanguage(c.language));
        boxes.shown.clear();
        MakeForms();
        LoopPty pty;
        form1->COMlist->setEditText(pty.qpath());
        form1->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0);
        form1->RgbEdit->setText(QStringLiteral("7E ").repeated(255));
        for (QLineEdit* box : {form1->OpenEdit, form1->CloseEdit, form1->VideoEdit})
            box->setText(QStringLiteral("01"));
        form1->Button3->click();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "数据有错，检查电脑代码");
        EXPECT_EQ(boxes.shown[0].detail, c.cause);
        form1->Button2->click();
        form1.reset();
    }
    app::RemoveLanguage();
}

// The lines of the box's second line as laid out at its label's width.
QStringList LaidOutLines(const QLabel& label) {
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    document.setHtml(label.text());
    document.setTextWidth(label.contentsRect().width());
    document.size(); // lays it out
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << block.text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
        }
    }
    return lines;
}

TEST(BoxLines, ALongPortPathIsBrokenAtBlanksOnly) {
    const QString path =
        QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.4.1:1.0-port0-NOSUCH9");
    const std::string detail =
        (QStringLiteral("没有这个设备：") + path +
         QStringLiteral("。 请检查 USB 转串口线是否插好，或在端口框中输入另一个端口的名字， "
                        "例如 /dev/ttyUSB0 或 /dev/ttyS0"))
            .toStdString();
    QStringList lines;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            lines = LaidOutLines(*label);
        box->buttons().front()->click();
    });
    look.start();
    app::QtMessageBoxService boxes;
    boxes.showWithDetail("串口打开错误", "com error", detail);
    look.stop();
    ASSERT_GE(lines.size(), 2) << lines.join(u'|').toStdString();
    // Every line starts and ends at a blank or an end of the text, and the
    // path stands whole on one line.
    const QString whole = QString::fromStdString(detail);
    int at = 0;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        at = static_cast<int>(whole.indexOf(trimmed, at));
        ASSERT_GE(at, 0) << trimmed.toStdString();
        EXPECT_TRUE(at == 0 || whole[at - 1] == u' ') << lines.join(u'|').toStdString();
        const int after = at + static_cast<int>(trimmed.size());
        EXPECT_TRUE(after == whole.size() || whole[after] == u' ')
            << lines.join(u'|').toStdString();
        at = after;
    }
    EXPECT_EQ(lines.filter(path).size(), 1) << lines.join(u'|').toStdString();
}

} // namespace
} // namespace dalmora::test
