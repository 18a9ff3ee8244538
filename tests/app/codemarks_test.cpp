// The code boxes say at once whether their text is a valid code: the rows of
// the code-text table (tests/protocol/codetext_test.cpp) as the user sees them
// in the tint and the tooltip of each box.

#include "app/codemarks.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace dalmora::test {
namespace {

QString Items(int n) {
    QString text;
    for (int i = 0; i < n; ++i)
        text += QStringLiteral("A5 ");
    return text;
}

QString BytesTip(int n) {
    QStringList bytes;
    for (int i = 0; i < n; ++i)
        bytes << QStringLiteral("A5");
    return QStringLiteral("%1 个字节：").arg(n) + bytes.join(u' ');
}

struct MarkCase {
    QString text;
    bool marked;
    QString tip;
};

const QString LoneDigit = QStringLiteral("以单独的一位数字结尾");
const QString Empty = QStringLiteral("空代码：0 个字节");

QString Bad(int position, const QString& character) {
    return QStringLiteral("第 %1 个字符“%2”不是十六进制数字或空格").arg(position).arg(character);
}
QString BadByte(int position, const char* hex) {
    return QStringLiteral("第 %1 个字符（字节 0x%2）不是十六进制数字或空格")
        .arg(position)
        .arg(QLatin1String(hex));
}
QString TooLong(int count) {
    return QStringLiteral("%1 个字节：一个代码最多 254 个字节").arg(count);
}

// The rows of CheckCodeText's table. A box holds text, not bytes: the rows
// whose bytes are no UTF-8 reach the box as the replacement character.
const MarkCase Cases[] = {
    {QStringLiteral("7E 01"), false, QStringLiteral("2 个字节：7E 01")},
    {QString(), false, Empty},
    {QStringLiteral("   "), false, Empty},
    {QStringLiteral("1 2"), true, LoneDigit},
    {QStringLiteral("0"), true, LoneDigit},
    {QStringLiteral("123"), true, LoneDigit},
    {QStringLiteral("0x12"), true, Bad(2, QStringLiteral("x"))},
    {QStringLiteral("12,34"), true, Bad(3, QStringLiteral(","))},
    {QStringLiteral("1G"), true, Bad(2, QStringLiteral("G"))},
    {QStringLiteral("G"), true, Bad(1, QStringLiteral("G"))},
    {QStringLiteral("  7E 0g"), true, Bad(7, QStringLiteral("g"))},
    {QStringLiteral("12\t34"), true, BadByte(3, "09")},
    {QString::fromUtf8("1\0", 2), true, BadByte(2, "00")},
    {QStringLiteral("1\x7F"), true, BadByte(2, "7F")},
    {QStringLiteral("12\u300034"), true, Bad(3, QStringLiteral("\u3000"))}, // full-width space
    {QStringLiteral("12 开"), true, Bad(4, QStringLiteral("开"))},
    {QStringLiteral("１２"), true, Bad(1, QStringLiteral("１"))},
    {QString::fromUtf8("12 \xE5\xBC"), true, Bad(4, QStringLiteral("\uFFFD"))},
    {QString::fromUtf8("\xFF"), true, Bad(1, QStringLiteral("\uFFFD"))},
    {Items(300) + u'1', true, LoneDigit},
    {Items(254), false, BytesTip(254)},
    {Items(255), true, TooLong(255)},
    {QString(2000, u'F'), true, TooLong(1000)},
    // Beyond the table: lower case is shown as the bytes it stands for.
    {QStringLiteral("7e 3 "), false, QStringLiteral("2 个字节：7E 03")},
};

class CodeMarksTest : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        MakeForms();
        codeBoxes = {form1->OpenEdit, form1->CloseEdit, form1->VideoEdit, form1->RgbEdit};
        for (QLineEdit* box : codeBoxes)
            box->setText(QStringLiteral("00"));
        plain = form1->OpenEdit->palette().color(QPalette::Base);
    }
    static bool Tinted(const QLineEdit& box) {
        return box.palette().color(QPalette::Base) == app::MalformedCodeTint;
    }
    std::vector<QLineEdit*> codeBoxes;
    QColor plain;
};

TEST_F(CodeMarksTest, EveryRowOfTheCodeTextTableInTheTintAndTheTooltipOfEveryBox) {
    ASSERT_NE(plain, app::MalformedCodeTint);
    for (QLineEdit* box : codeBoxes) {
        for (const MarkCase& c : Cases) {
            box->setText(c.text);
            EXPECT_EQ(Tinted(*box), c.marked)
                << box->objectName().toStdString() << " '" << c.text.left(40).toStdString() << "'";
            EXPECT_EQ(box->toolTip(), c.tip)
                << box->objectName().toStdString() << " '" << c.text.left(40).toStdString() << "'";
            if (!c.marked) {
                // Valid looks exactly as before: the inherited palette again.
                EXPECT_EQ(box->palette().color(QPalette::Base), plain);
                EXPECT_FALSE(box->testAttribute(Qt::WA_SetPalette));
            }
        }
        // Each box has its own mark.
        box->setText(QStringLiteral("G"));
        for (QLineEdit* other : codeBoxes)
            EXPECT_EQ(Tinted(*other), other == box) << other->objectName().toStdString();
        box->setText(QStringLiteral("00"));
    }
}

TEST_F(CodeMarksTest, MarksFollowTheTypingAndNothingIsStoredOrSent) {
    QLineEdit* box = form1->OpenEdit;
    const bool stored = QFile::exists(config->settingsPath());
    const QByteArray before = stored ? ReadBytes(config->settingsPath()) : QByteArray();
    box->clear();
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("7E 0"));
    EXPECT_TRUE(Tinted(*box));
    EXPECT_EQ(box->toolTip(), LoneDigit);
    QTest::keyClicks(box, QStringLiteral("1"));
    EXPECT_FALSE(Tinted(*box));
    EXPECT_EQ(box->toolTip(), QStringLiteral("2 个字节：7E 01"));
    QTest::keyClicks(box, QStringLiteral("x"));
    EXPECT_TRUE(Tinted(*box));
    EXPECT_EQ(box->toolTip(), Bad(6, QStringLiteral("x")));
    // Typing stores nothing.
    ASSERT_EQ(QFile::exists(config->settingsPath()), stored);
    if (stored) {
        EXPECT_EQ(ReadBytes(config->settingsPath()), before);
    }

    // The download still reads the boxes only when it runs, and still shows
    // its own box for a malformed code; nothing goes on the wire.
    LoopPty pty;
    form1->COMlist->setEditText(pty.qpath());
    form1->Button2->click();
    ASSERT_EQ(SerialPort.closed, 0);
    form1->Button3->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "数据有错，检查开代码");
    EXPECT_TRUE(pty.Drain().empty());
    EXPECT_TRUE(Tinted(*box));
}

TEST_F(CodeMarksTest, AStoredMalformedCodeIsMarkedFromTheStart) {
    form1.reset();
    WriteBytes(config->settingsPath(), "[Option]\r\nOpen=7E 01\r\nClose=7E 0\r\n");
    MakeForms();
    EXPECT_FALSE(Tinted(*form1->OpenEdit));
    EXPECT_TRUE(Tinted(*form1->CloseEdit));
    EXPECT_EQ(form1->CloseEdit->toolTip(), LoneDigit);
}

} // namespace
} // namespace dalmora::test
