// The code boxes say at once whether their text is a valid code: the rows of
// the code-text table (tests/protocol/codetext_test.cpp) as the user sees them
// in the tint and the tooltip of each box.

#include "app/codemarks.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>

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
        // Typed in, as a person does: from then on a box is marked by its
        // text alone, the design's default "0" included.
        for (QLineEdit* box : codeBoxes) {
            box->clear();
            QTest::keyClicks(box, QStringLiteral("00"));
        }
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
    ASSERT_EQ(serial::SerialPort.closed, 0);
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

// WCAG 2's contrast ratio, worked out here from the colours a person sees.
double Contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// How much redder than green and blue a colour is.
int Redness(const QColor& c) {
    return c.red() - std::max(c.green(), c.blue());
}

// A dark desktop theme as Qt's GTK theme gives it for Adwaita:dark: near-white
// text on dark boxes.
QPalette DarkPalette() {
    QPalette dark(QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xF1, 0xEF, 0xEF));
    dark.setColor(QPalette::Base, QColor(0x2D, 0x2D, 0x2D));
    dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Text, QColor(0xF1, 0xEF, 0xEF));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xF1, 0xEF, 0xEF));
    return dark;
}

// The mark is read in light and dark themes alike: the code's text against
// the tint has a contrast of at least 4.5:1, and the tint is plainly red
// beside the neutral box of a valid code.
TEST(CodeMarksContrast, TheMarkedCodeStaysReadableInLightAndDarkPalettes) {
    const QPalette before = QApplication::palette();
    struct Theme {
        const char* name;
        QPalette palette;
    };
    for (const Theme& theme : {Theme{"light", before}, Theme{"dark", DarkPalette()}}) {
        SCOPED_TRACE(theme.name);
        QApplication::setPalette(theme.palette);
        QWidget window;
        auto* box = new QLineEdit(&window);
        app::CodeMarks marks({box}, &window);
        box->setText(QStringLiteral("7E 01"));
        const QColor validBase = box->palette().color(QPalette::Base);
        const QColor validText = box->palette().color(QPalette::Text);
        EXPECT_GE(Contrast(validText, validBase), 4.5);
        EXPECT_LT(std::abs(Redness(validBase)), 16);

        box->setText(QStringLiteral("7E 0G"));
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor base = box->palette().color(group, QPalette::Base);
            const QColor text = box->palette().color(group, QPalette::Text);
            const double ratio = Contrast(text, base);
            RecordProperty(std::string(theme.name) + "_contrast", std::to_string(ratio));
            EXPECT_GE(ratio, 4.5) << text.name().toStdString() << " on "
                                  << base.name().toStdString();
            EXPECT_GE(Redness(base), 40) << base.name().toStdString();
        }
        // The box the theme draws the same way.
        const QColor shown = box->grab().toImage().pixelColor(box->width() - 8, box->height() / 2);
        EXPECT_GE(Redness(shown), 40) << shown.name().toStdString();

        box->setText(QStringLiteral("7E 01"));
        EXPECT_EQ(box->palette().color(QPalette::Base), validBase);
        EXPECT_EQ(box->palette().color(QPalette::Text), validText);
    }
    QApplication::setPalette(before);
}

} // namespace
} // namespace dalmora::test
