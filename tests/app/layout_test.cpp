// The two windows as designed: every control's place, size, caption and
// items, the tab order, the window's own properties, and the painted
// background checked at a few pixels.

#include "app/chartbackground.h"
#include "app/design.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace dalmora::test {
namespace {

enum class Kind { Label, Edit, List, Button };

// One row of a window's design table, read by CheckControls. Only the fields that matter for the
// row's kind are compared, so the other fields stay empty or zero.
struct ControlCase {
    const char* name;
    Kind kind;
    QRect place;        // labels: the top-left corner only; they size to their text
    QString caption;    // labels and buttons
    QStringList items;  // lists
    int rightLimit = 0; // labels: the left edge of the control beside them
};

// The item tables below are compared in order against each list's items, so both the order and the
// exact text of every entry count.
const QStringList Parities = {QStringLiteral("奇校验"), QStringLiteral("偶校验"),
                              QStringLiteral("无校验")};
const QStringList Bauds = {QStringLiteral("4800"),  QStringLiteral("9600"),
                           QStringLiteral("19200"), QStringLiteral("38400"),
                           QStringLiteral("57600"), QStringLiteral("76800"),
                           QStringLiteral("115200")};
const QStringList Delays = {
    QStringLiteral("1分钟"), QStringLiteral("2分钟"), QStringLiteral("3分钟"),
    QStringLiteral("4分钟"), QStringLiteral("5分钟"), QStringLiteral("6分钟"),
    QStringLiteral("7分钟"), QStringLiteral("8分钟"), QStringLiteral("9分钟")};
const QStringList YesNo = {QStringLiteral("是"), QStringLiteral("否")};

// Places here are relative to Chart1, the background that the main window's controls sit on, not
// to the window itself.
const std::vector<ControlCase> MainWindowControls = {
    {"Label4", Kind::Label, {40, 36, 0, 0}, QStringLiteral("    开    "), {}, 96},
    {"OpenEdit", Kind::Edit, {96, 32, 473, 21}, {}, {}},
    {"Label3", Kind::Label, {40, 60, 0, 0}, QStringLiteral("    关    "), {}, 96},
    {"CloseEdit", Kind::Edit, {96, 56, 473, 21}, {}, {}},
    {"Label6", Kind::Label, {40, 84, 0, 0}, QStringLiteral("  视频  "), {}, 96},
    {"VideoEdit", Kind::Edit, {96, 80, 473, 21}, {}, {}},
    {"Label5", Kind::Label, {40, 107, 0, 0}, QStringLiteral("  电脑  "), {}, 96},
    {"RgbEdit", Kind::Edit, {96, 104, 473, 21}, {}, {}},
    {"Label1", Kind::Label, {40, 140, 0, 0}, QStringLiteral("   校验位    "), {}, 112},
    {"ParityCheckList", Kind::List, {112, 137, 97, 21}, {}, Parities},
    {"Label2", Kind::Label, {240, 139, 0, 0}, QStringLiteral("   波特率    "), {}, 320},
    {"BuadList", Kind::List, {320, 137, 97, 21}, {}, Bauds},
    {"Button5", Kind::Button, {456, 136, 89, 25}, QStringLiteral("联动设置"), {}},
    {"COMlist", Kind::List, {36, 171, 73, 21}, {}, {}},
    {"Button4", Kind::Button, {208, 192, 89, 25}, QStringLiteral("导出"), {}},
    {"Button1", Kind::Button, {336, 192, 75, 25}, QStringLiteral("导入"), {}},
    {"Button3", Kind::Button, {456, 192, 89, 25}, QStringLiteral("传送"), {}},
    {"Button2", Kind::Button, {37, 200, 73, 25}, QStringLiteral("  打开串口  "), {}},
};

// Places here are relative to Panel1, the panel that covers the whole dialog.
const std::vector<ControlCase> LinkageDialogControls = {
    {"Label7", Kind::Label, {17, 29, 0, 0}, QStringLiteral("    关机延时      "), {}, 122},
    {"CloseSysDlyTime", Kind::List, {122, 22, 73, 21}, {}, Delays},
    {"Button1", Kind::Button, {232, 24, 75, 25}, QStringLiteral("设置"), {}},
    {"Label8", Kind::Label, {13, 72, 0, 0}, QStringLiteral("    电动幕联动     "), {}, 122},
    {"OpenSysWithScreen", Kind::List, {122, 68, 73, 21}, {}, YesNo},
    {"Button2", Kind::Button, {232, 68, 75, 25}, QStringLiteral("设置"), {}},
    {"Label1", Kind::Label, {17, 117, 0, 0}, QStringLiteral("   投影机联动   "), {}, 121},
    {"OpenSysWithPrj", Kind::List, {121, 114, 73, 21}, {}, YesNo},
    {"Button3", Kind::Button, {232, 112, 75, 25}, QStringLiteral("设置"), {}},
};

// Collects the texts by index, so two lists with the same items in a different order compare as
// unequal.
QStringList Items(const QComboBox& list) {
    QStringList items;
    for (int i = 0; i < list.count(); ++i)
        items << list.itemText(i);
    return items;
}

// Checks each control of the table on `parent` (the background or the panel).
void CheckControls(const QWidget& parent, const std::vector<ControlCase>& table,
                   const QColor& labelBox) {
    for (const ControlCase& c : table) {
        // Adds the control's name to every failure raised below, so a failure points to the table
        // row that caused it.
        SCOPED_TRACE(c.name);
        QWidget* widget =
            parent.findChild<QWidget*>(QString::fromLatin1(c.name), Qt::FindDirectChildrenOnly);
        // A fatal assertion in this void helper returns from CheckControls, so the rows after a
        // missing control are not checked.
        ASSERT_NE(widget, nullptr);
        // isVisibleTo only checks the hidden flags up to the window, so this passes before the
        // window has ever been shown.
        EXPECT_TRUE(widget->isVisibleTo(parent.window()));
        EXPECT_TRUE(widget->isEnabled());
        // The metrics come from the widget's own font, so the fit checks below follow any font the
        // control has inherited.
        const QFontMetrics metrics(widget->font());
        switch (c.kind) {
        case Kind::Label: {
            auto* label = qobject_cast<QLabel*>(widget);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), c.caption);
            EXPECT_EQ(label->pos(), c.place.topLeft());
            EXPECT_EQ(label->size(), label->sizeHint()); // sized to its text
            EXPECT_GE(label->width(), metrics.horizontalAdvance(c.caption));
            EXPECT_GE(label->height(), metrics.height());
            // geometry().right() is x + width - 1. For Label4 at x 40 with a limit of 96, the
            // label may be at most 57 px wide.
            EXPECT_LE(label->geometry().right(), c.rightLimit) << "runs into its control";
            EXPECT_TRUE(label->autoFillBackground());
            EXPECT_EQ(label->palette().color(QPalette::Window), labelBox);
            EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
            break;
        }
        case Kind::Edit:
            ASSERT_NE(qobject_cast<QLineEdit*>(widget), nullptr);
            EXPECT_EQ(widget->geometry(), c.place);
            break;
        case Kind::List: {
            auto* list = qobject_cast<QComboBox*>(widget);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->geometry(), c.place);
            EXPECT_TRUE(list->isEditable());
            EXPECT_EQ(list->insertPolicy(), QComboBox::NoInsert);
            EXPECT_EQ(list->maxVisibleItems(), 8);
            // An empty items field in the table leaves that list's items unchecked.
            if (!c.items.isEmpty()) {
                EXPECT_EQ(Items(*list), c.items);
            }
            // For a 21 px high list, the font height may be at most 17 px.
            EXPECT_LE(metrics.height(), c.place.height() - 4) << "text does not fit";
            break;
        }
        case Kind::Button: {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->geometry(), c.place);
            EXPECT_EQ(button->text(), c.caption);
            EXPECT_FALSE(button->autoDefault());
            EXPECT_FALSE(button->isDefault());
            // The caption fits inside the button's frame and padding.
            EXPECT_LE(metrics.horizontalAdvance(c.caption), c.place.width() - 12);
            // For a 25 px high button, the line height may be at most 19 px.
            EXPECT_LE(metrics.height(), c.place.height() - 6);
            break;
        }
        }
    }
}

// The widgets that take the focus one after another when Tab is pressed,
// starting from the focus the window gets when it first becomes active.
std::vector<QString> TabWalk(QWidget& window, int steps) {
    // If the window never becomes active, the walk returns an empty vector, and any comparison
    // with a non-empty expected order fails.
    std::vector<QString> visited;
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return visited;
    for (int i = 0; i < steps; ++i) {
        // With an editable list, the focus can land on the list's inner line edit, which has no
        // name from the table. The loop below climbs to the list so that the recorded name matches
        // the table.
        QWidget* focus = QApplication::focusWidget();
        // An editable list keeps the focus on itself or on its edit line.
        while (focus != nullptr && focus->parentWidget() != nullptr &&
               qobject_cast<QComboBox*>(focus->parentWidget()) != nullptr)
            focus = focus->parentWidget();
        visited.push_back(focus ? focus->objectName() : QStringLiteral("<none>"));
        // Tab goes to the widget that really holds the focus, not to the list recorded above, so
        // that the key event follows the normal focus chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return visited;
}

using LayoutTest = FormsTest;

// MakeForms comes from the fixture and builds both windows; every test calls it first, and the
// checks below read form1 and Form2 only after it.
TEST_F(LayoutTest, MainWindowControlsStandAtTheirDesignedPlaces) {
    MakeForms();
    EXPECT_EQ(form1->Chart1->objectName(), QStringLiteral("Chart1"));
    // White is the colour expected behind every label on the main window.
    CheckControls(*form1->Chart1, MainWindowControls, Qt::white);
    // The background itself: at the top-left corner, fixed at 600 x 250.
    EXPECT_EQ(form1->Chart1->geometry(), QRect(0, 0, 600, 250));
    EXPECT_EQ(form1->Chart1->minimumSize(), QSize(600, 250));
    EXPECT_EQ(form1->Chart1->maximumSize(), QSize(600, 250));
    EXPECT_EQ(form1->Chart1->focusPolicy(), Qt::NoFocus);
    // The timer's interval is expected to be 10 ms, and the timer must already be running once the
    // forms are built.
    EXPECT_EQ(form1->Timer1->interval(), 10);
    EXPECT_TRUE(form1->Timer1->isActive());
}

TEST_F(LayoutTest, MainWindowProperties) {
    MakeForms();
    EXPECT_EQ(form1->windowTitle(), QStringLiteral("中央控制系统"));
    EXPECT_EQ(form1->size(), QSize(600, 250));
    EXPECT_EQ(form1->pos(), QPoint(561, 303));
    EXPECT_EQ(form1->minimumSize(), QSize(592, 200));
    EXPECT_EQ(form1->maximumSize(), QSize(800, 250));
    EXPECT_EQ(form1->palette().color(QPalette::Window), QColor(192, 220, 192));
    // The application's title is never set for the windows to carry.
    EXPECT_TRUE(QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName());

    const QFont font = form1->font();
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_EQ(font.families(), QStringList({QStringLiteral("MS Sans Serif"),
                                            QStringLiteral("WenQuanYi Micro Hei")}));
    // Checks that the font, through its fallback family, can draw a CJK glyph that appears in the
    // captions.
    EXPECT_TRUE(QFontMetrics(font).inFont(QChar(u'传')));
    // The button must carry the window's font unchanged, with no font of its own.
    EXPECT_EQ(form1->Button3->font(), font);

    const QList<QSize> sizes = form1->windowIcon().availableSizes();
    // The window icon must provide every listed size, and each size must yield a non-null pixmap.
    for (const int edge : {16, 32, 48, 64, 72}) {
        EXPECT_TRUE(sizes.contains(QSize(edge, edge))) << edge;
        EXPECT_FALSE(form1->windowIcon().pixmap(edge, edge).isNull()) << edge;
    }
}

TEST_F(LayoutTest, LinkageDialogControlsAndProperties) {
    MakeForms();
    ASSERT_NE(Form2, nullptr);
    EXPECT_EQ(Form2->windowTitle(), QStringLiteral("联动设置"));
    EXPECT_EQ(Form2->pos(), QPoint(723, 417));
    EXPECT_EQ(Form2->size(), QSize(345, 169));
    EXPECT_EQ(Form2->minimumSize(), QSize(345, 169));
    EXPECT_EQ(Form2->maximumSize(), QSize(345, 169));
    // The dialog is built hidden. Only Button5 or the tests below show it.
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->palette().color(QPalette::Window), QColor(240, 240, 240));
    ASSERT_NE(Form2->Panel1, nullptr);
    EXPECT_EQ(Form2->Panel1->objectName(), QStringLiteral("Panel1"));
    EXPECT_EQ(Form2->Panel1->geometry(), QRect(0, 0, 345, 169));
    EXPECT_EQ(Form2->Panel1->frameShadow(), QFrame::Raised);
    EXPECT_EQ(Form2->Panel1->lineWidth(), 1);
    // The dialog's labels are expected to sit on boxes of the same grey as the dialog, rather than
    // on white boxes.
    CheckControls(*Form2->Panel1, LinkageDialogControls, QColor(240, 240, 240));
    EXPECT_EQ(Form2->CloseSysDlyTime->currentText(), QStringLiteral("2 分钟"));
    EXPECT_EQ(Form2->OpenSysWithScreen->currentText(), QStringLiteral("否"));
    EXPECT_EQ(Form2->OpenSysWithPrj->currentText(), QStringLiteral("否"));
}

TEST_F(LayoutTest, TabOrderOfTheMainWindow) {
    MakeForms();
    const std::vector<QString> expected = {
        "OpenEdit", "RgbEdit", "VideoEdit", "CloseEdit",       "COMlist", "BuadList", "Button1",
        "Button2",  "Button3", "Button4",   "ParityCheckList", "Button5", "OpenEdit"};
    EXPECT_EQ(TabWalk(*form1, static_cast<int>(expected.size())), expected);
}

TEST_F(LayoutTest, TabOrderOfTheLinkageDialog) {
    MakeForms();
    const std::vector<QString> expected = {"OpenSysWithScreen", "OpenSysWithPrj", "CloseSysDlyTime",
                                           "Button1",           "Button2",        "Button3",
                                           "OpenSysWithScreen"};
    // Here too, the last step repeats the first to check that the order wraps. TabWalk leaves the
    // dialog shown, so the test hides it afterwards.
    EXPECT_EQ(TabWalk(*Form2, static_cast<int>(expected.size())), expected);
    Form2->hide();
}

TEST_F(LayoutTest, EnterAndEscapeTriggerNothing) {
    MakeForms();
    Form2->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
    // Escape is sent both to the list and to the dialog itself, so the test covers the key being
    // consumed by the list as well as reaching the dialog.
    QTest::keyClick(Form2->OpenSysWithScreen, Qt::Key_Escape);
    QTest::keyClick(Form2, Qt::Key_Escape);
    EXPECT_TRUE(Form2->isVisible()) << "Escape closed the linkage dialog";
    Form2->hide();

    form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form1.get()));
    // Each of these widgets receives Return, Enter and Escape while it holds the focus. Both
    // buttons have autoDefault turned off, so none of these keys should press them.
    for (QWidget* target : std::initializer_list<QWidget*>{form1->OpenEdit, form1->COMlist,
                                                           form1->Button5, form1->Button2}) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        QTest::keyClick(target, Qt::Key_Escape);
    }
    EXPECT_TRUE(boxes.shown.empty()); // Button5 would have said the port is not open
    // An unchanged caption on Button2 shows that the port-opening button was never triggered.
    EXPECT_EQ(form1->Button2->text(), QStringLiteral("  打开串口  "));
    EXPECT_EQ(serial::SerialPort.closed, 1);
    EXPECT_TRUE(form1->isVisible());
}

// Compares only the red, green and blue channels, each within the tolerance; alpha is ignored.
bool Near(QRgb pixel, const QColor& colour, int tolerance) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

TEST_F(LayoutTest, BackgroundGradientEdgeAndOutline) {
    MakeForms();
    // grab renders the window at its current 600 x 250 size without showing it on screen.
    const QImage image = form1->grab().toImage();
    ASSERT_EQ(image.size(), QSize(600, 250));
    const auto at = [&](int x, int y) { return image.pixel(x, y); };

    // The gradient: bright blue at the top-left, white at the bottom-right,
    // half-way between them in the middle.
    EXPECT_TRUE(Near(at(3, 3), QColor(0, 128, 255), 10)) << std::hex << at(3, 3);
    EXPECT_TRUE(Near(at(596, 246), Qt::white, 8)) << std::hex << at(596, 246);
    // The midpoint between (0, 128, 255) and white is (127.5, 191.5, 255), so (128, 191, 255) with
    // a tolerance of 6 accepts a pixel near the centre.
    EXPECT_TRUE(Near(at(300, 129), QColor(128, 191, 255), 6)) << std::hex << at(300, 129);
    // Red rises from 0 at the left toward 255 at the right, so a pixel further right must have
    // more red.
    EXPECT_GT(qRed(at(300, 5)), qRed(at(100, 5))); // whiter to the right

    // The sunken edge: shadow at the top and left, light at the bottom and right.
    EXPECT_EQ(at(0, 100), qRgb(160, 160, 160));
    EXPECT_EQ(at(300, 0), qRgb(160, 160, 160));
    EXPECT_EQ(at(599, 100), qRgb(255, 255, 255));
    EXPECT_EQ(at(300, 249), qRgb(255, 255, 255));

    // The outline: 18 px (3 %) in from left and right, 10 px (4 %) from top and bottom.
    EXPECT_EQ(app::ChartBackground::Outline({600, 250}), QRect(QPoint(18, 10), QPoint(581, 239)));
    for (const QPoint p : {QPoint(18, 10), QPoint(581, 10), QPoint(18, 239), QPoint(581, 239),
                           QPoint(300, 10), QPoint(300, 239), QPoint(18, 125), QPoint(581, 90)})
        EXPECT_EQ(at(p.x(), p.y()), qRgb(0, 0, 0)) << p.x() << "," << p.y();
    // These points lie just outside or just inside the outline, so together they require a line
    // exactly 1 px thick.
    for (const QPoint p : {QPoint(17, 10), QPoint(18, 9), QPoint(19, 11), QPoint(582, 239),
                           QPoint(581, 240), QPoint(300, 11)})
        EXPECT_NE(at(p.x(), p.y()), qRgb(0, 0, 0)) << p.x() << "," << p.y();

    // Labels on white boxes.
    const QPoint label = form1->Label1->geometry().center();
    // The label fills its own background with white, so a pixel one step inside its left edge, at
    // mid-height, shows the box rather than the gradient.
    EXPECT_EQ(at(form1->Label1->x() + 1, label.y()), qRgb(255, 255, 255));
}

TEST_F(LayoutTest, WidenedWindowShowsItsOwnColourBesideTheBackground) {
    MakeForms();
    // Both sizes are clamped to the window's limits: 900 x 300 becomes the 800 x 250 maximum, and
    // 500 x 150 becomes the 592 x 200 minimum.
    form1->resize(900, 300); // beyond the limits
    EXPECT_EQ(form1->size(), QSize(800, 250));
    form1->resize(500, 150);
    EXPECT_EQ(form1->size(), QSize(592, 200));
    form1->resize(800, 250);
    const QImage image = form1->grab().toImage();
    // Chart1's fixed minimum and maximum keep it at 600 x 250. The pixels at x 605 and x 700
    // therefore fall beside it and show the window's own colour.
    EXPECT_EQ(form1->Chart1->size(), QSize(600, 250));
    EXPECT_EQ(image.pixel(700, 100), QColor(192, 220, 192).rgb());
    EXPECT_EQ(image.pixel(605, 5), QColor(192, 220, 192).rgb());
}

} // namespace
} // namespace dalmora::test
