// The windows at 200 % (QT_SCALE_FACTOR=2, or a font DPI of 192): the design
// stays in logical pixels, so every control stands where it stands at 100 %;
// the pictures have twice the pixels each way, and the background, its lines
// and the texts are drawn on the device's own pixels rather than blown up
// from a picture at 100 %. No text is clipped in either language.
//
// The program runs its tests at 2x. Started with --dump-layout it prints the
// places of both windows' controls in both languages instead; the tests start
// it so at 1x (and at a font DPI of 192) and compare.

#include "app/language.h"
#include "app/startup.h"
#include "tests/app/textfit.h"
#include "tests/support/test_main.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QWidget>

#include <cstdio>
#include <string_view>

namespace dalmora::test {
namespace {

// Each control of both windows with its place on its parent, one a line.
QString Layout(const TForm1& form1, const TForm2& form2) {
    QStringList lines;
    for (const QWidget* window :
         {static_cast<const QWidget*>(&form1), static_cast<const QWidget*>(&form2)}) {
        const QSize size = window->size();
        lines << QStringLiteral("%1 %2x%3")
                     .arg(window->objectName())
                     .arg(size.width())
                     .arg(size.height());
        for (const QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->objectName().isEmpty() || widget->window() != window)
                continue;
            const QRect place = widget->geometry();
            lines << QStringLiteral("%1/%2 %3,%4 %5x%6")
                         .arg(window->objectName(), widget->objectName())
                         .arg(place.x())
                         .arg(place.y())
                         .arg(place.width())
                         .arg(place.height());
        }
    }
    return lines.join(u'\n');
}

// Builds both windows in each language, as the fixture does.
class Windows : public FormsTest {
public:
    void TestBody() override {}
    using FormsTest::form1;
    using FormsTest::MakeForms;
    using FormsTest::SetUp;
    using FormsTest::TearDown;
};

QString LayoutIn(app::Language language) {
    app::InstallLanguage(language);
    Windows windows;
    windows.SetUp();
    windows.MakeForms();
    const QString layout = Layout(*windows.form1, *Form2);
    windows.TearDown();
    app::RemoveLanguage();
    return layout;
}

QString LayoutInBoth() {
    return QStringLiteral("[zh]\n") + LayoutIn(app::Language::Chinese) +
           QStringLiteral("\n[en]\n") + LayoutIn(app::Language::English);
}

// The layout as this program prints it with `environment` added.
QString LayoutOfAChild(const QStringList& environment) {
    QProcess child;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.remove(QStringLiteral("QT_SCALE_FACTOR"));
    variables.remove(QStringLiteral("QT_FONT_DPI"));
    for (const QString& assignment : environment)
        variables.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    child.setProcessEnvironment(variables);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--dump-layout")});
    if (!child.waitForFinished(20000) || child.exitCode() != 0)
        return QStringLiteral("(no layout: %1)")
            .arg(QString::fromUtf8(child.readAllStandardError()));
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

TEST(HighDensity, TheTestsRunAtTwiceTheDesignsPixels) {
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
}

TEST(HighDensity, EveryControlStandsWhereItStandsAt100Percent) {
    const QString here = LayoutInBoth();
    EXPECT_TRUE(here.contains(QStringLiteral("Form1/Button3 456,192 89x25"))) << here.toStdString();
    EXPECT_TRUE(here.contains(QStringLiteral("Form2 345x169")));
    for (const QStringList& environment : {QStringList{QStringLiteral("QT_SCALE_FACTOR=1")},
                                           QStringList{QStringLiteral("QT_FONT_DPI=192")}}) {
        SCOPED_TRACE(environment.join(u' ').toStdString());
        EXPECT_EQ(LayoutOfAChild(environment), here);
    }
}

// Aligned 2 x 2 blocks of `image` inside `area` (in device pixels) whose four
// pixels are not all alike: none in a picture blown up from half the size.
int MixedBlocks(const QImage& image, const QRect& area) {
    int mixed = 0;
    for (int y = area.top() & ~1; y + 1 <= area.bottom(); y += 2)
        for (int x = area.left() & ~1; x + 1 <= area.right(); x += 2) {
            const QRgb p = image.pixel(x, y);
            mixed += image.pixel(x + 1, y) != p || image.pixel(x, y + 1) != p ||
                     image.pixel(x + 1, y + 1) != p;
        }
    return mixed;
}

class HighDensityTest : public FormsTest {};

TEST_F(HighDensityTest, BackgroundLinesAndTextsAreDrawnOnDevicePixels) {
    for (const app::Language language : {app::Language::Chinese, app::Language::English}) {
        SCOPED_TRACE(language == app::Language::English ? "English" : "Chinese");
        app::InstallLanguage(language);
        MakeForms();
        const QPixmap picture = form1->grab();
        EXPECT_EQ(picture.devicePixelRatio(), 2.0);
        EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(600, 250));
        const QImage image = picture.toImage();
        ASSERT_EQ(image.size(), QSize(1200, 500));
        EXPECT_EQ(Form2->grab().toImage().size(), QSize(690, 338));

        // The one-pixel lines of the design are two device pixels wide, whole.
        const QRgb shadow = qRgb(160, 160, 160);
        const QRgb white = qRgb(255, 255, 255);
        const QRgb black = qRgb(0, 0, 0);
        for (const int y : {0, 1})
            EXPECT_EQ(image.pixel(600, y), shadow) << y;
        for (const int x : {0, 1})
            EXPECT_EQ(image.pixel(x, 200), shadow) << x;
        for (const int y : {498, 499})
            EXPECT_EQ(image.pixel(600, y), white) << y;
        for (const int x : {1198, 1199})
            EXPECT_EQ(image.pixel(x, 200), white) << x;
        // The outline: design column 18 is device columns 36 and 37.
        EXPECT_NE(image.pixel(35, 250), black);
        EXPECT_EQ(image.pixel(36, 250), black);
        EXPECT_EQ(image.pixel(37, 250), black);
        EXPECT_NE(image.pixel(38, 250), black);
        EXPECT_EQ(image.pixel(600, 20), black);
        EXPECT_EQ(image.pixel(600, 21), black);
        EXPECT_NE(image.pixel(600, 22), black);

        // The gradient, between the outline and the first label, and a label's
        // text: each changes within aligned pairs of device pixels.
        EXPECT_GT(MixedBlocks(image, QRect(40, 24, 30, 40)), 0);
        EXPECT_GT(MixedBlocks(image, QRect(900, 430, 200, 40)), 0);
        const QRect label = form1->Label1->geometry();
        EXPECT_GT(MixedBlocks(image, QRect(label.topLeft() * 2, label.size() * 2)), 10);

        // The icon at the window's 2x sizes: pictures of their own.
        const QPixmap icon = form1->windowIcon().pixmap(QSize(32, 32), 2.0);
        EXPECT_EQ(icon.size(), QSize(64, 64));
        EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(32, 32));

        for (QWidget* window : {static_cast<QWidget*>(form1.get()), static_cast<QWidget*>(Form2)})
            for (const TextRoom& text : TextRooms(*window))
                EXPECT_LE(text.need, text.room) << text;
        form1.reset();
        app::RemoveLanguage();
    }
}

} // namespace
} // namespace dalmora::test

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--dump-layout") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        dalmora::app::PrepareApplication(application);
        std::printf("%s\n", qPrintable(dalmora::test::LayoutInBoth()));
        return 0;
    }
    qputenv("QT_SCALE_FACTOR", "2");
    return dalmora::test::RunWindowTests(argc, argv);
}
