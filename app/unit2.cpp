#include "app/unit2.h"

#include "app/accessiblenames.h"
#include "app/design.h"
#include "app/language.h"
#include "app/unit1.h"
#include "protocol/linkage.h"
#include "protocol/receiver.h"
#include "serial/serialport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <iterator>

using dalmora::app::Guarded;
using dalmora::app::MakeButton;
using dalmora::app::MakeLabel;
using dalmora::app::MakeList;

TForm2* Form2 = nullptr;

namespace {

// The design of each linkage setting's row, in the order of LinkageSettings:
// the label (its text keeps the design's blanks), the list and the Set button.
struct RowDesign {
    dalmora::protocol::FrameType type;
    const char* label;
    QPoint labelAt;
    const char* labelText;
    const char* list;
    QRect listAt;
    const char* button;
    QRect buttonAt;
};
constexpr RowDesign RowDesigns[] = {
    {dalmora::protocol::FrameShutdownDelay,
     "Label7",
     {17, 29},
     QT_TRANSLATE_NOOP("TForm2", "    关机延时      "),
     "CloseSysDlyTime",
     {122, 22, 73, 21},
     "Button1",
     {232, 24, 75, 25}},
    {dalmora::protocol::FrameScreenLink,
     "Label8",
     {13, 72},
     QT_TRANSLATE_NOOP("TForm2", "    电动幕联动     "),
     "OpenSysWithScreen",
     {122, 68, 73, 21},
     "Button2",
     {232, 68, 75, 25}},
    {dalmora::protocol::FrameProjectorLink,
     "Label1",
     {17, 117},
     QT_TRANSLATE_NOOP("TForm2", "   投影机联动   "),
     "OpenSysWithPrj",
     {121, 114, 73, 21},
     "Button3",
     {232, 112, 75, 25}},
};
constexpr bool RowsFollowTheLinkageTable() {
    if (std::size(RowDesigns) != dalmora::protocol::LinkageSettings.size())
        return false;
    for (std::size_t i = 0; i < std::size(RowDesigns); ++i)
        if (RowDesigns[i].type != dalmora::protocol::LinkageSettings[i].type)
            return false;
    return true;
}
static_assert(RowsFollowTheLinkageTable(), "every linkage setting has its row, in its order");

// The panel, and with it the dialog, ends this far below the last button.
constexpr int PanelMarginBelow = 32;
constexpr int PanelHeight = std::end(RowDesigns)[-1].buttonAt.bottom() + 1 + PanelMarginBelow;
static_assert(PanelHeight == 169, "the design's height");

QStringList MinuteTexts() {
    return {QT_TRANSLATE_NOOP("TForm2", "1分钟"), QT_TRANSLATE_NOOP("TForm2", "2分钟"),
            QT_TRANSLATE_NOOP("TForm2", "3分钟"), QT_TRANSLATE_NOOP("TForm2", "4分钟"),
            QT_TRANSLATE_NOOP("TForm2", "5分钟"), QT_TRANSLATE_NOOP("TForm2", "6分钟"),
            QT_TRANSLATE_NOOP("TForm2", "7分钟"), QT_TRANSLATE_NOOP("TForm2", "8分钟"),
            QT_TRANSLATE_NOOP("TForm2", "9分钟")};
}

QStringList YesNoTexts() {
    return {QT_TRANSLATE_NOOP("TForm2", "是"), QT_TRANSLATE_NOOP("TForm2", "否")};
}

} // namespace

TForm2::TForm2(QWidget* parent, dalmora::app::ErrorReporter* errors)
    : QDialog(parent), errors_(errors) {
    if (errors_ == nullptr) {
        ownErrors_ = std::make_unique<dalmora::app::QtErrorReporter>();
        errors_ = ownErrors_.get();
    }
    dalmora::app::NameListsByTheirNames();
    BuildDesign();
    dalmora::app::NameControls(*this);
    Wire();
}

TForm2::~TForm2() {
    if (Form2 == this)
        Form2 = nullptr;
}

void TForm2::BuildDesign() {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QCoreApplication::translate("TForm2", "联动设置"));
    // Modal, it offers no minimise or maximise: a minimised modal dialog
    // would leave the main window blocked with nothing to click. Close alone,
    // in the window flags and so in the Motif hints that window managers read.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setFont(dalmora::app::DesignFont());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, dalmora::app::ButtonFace);
    setPalette(colours);
    setAutoFillBackground(true);
    // The size follows the panel: the client area is exactly Panel1.
    setFixedSize(345, PanelHeight);
    move(723, 417);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(0, 0, 345, PanelHeight);
    Panel1->setFocusPolicy(Qt::NoFocus);

    const QColor face = dalmora::app::ButtonFace;
    for (const RowDesign& design : RowDesigns) {
        LinkageRow row{dalmora::protocol::FindLinkage(design.type), nullptr, nullptr, nullptr};
        row.label = MakeLabel(Panel1, design.label, design.labelAt.x(), design.labelAt.y(),
                              QCoreApplication::translate("TForm2", design.labelText), face);
        row.list =
            row.setting->value == dalmora::protocol::LinkageValue::Minutes
                ? MakeList(Panel1, design.list, design.listAt, MinuteTexts(),
                           QT_TRANSLATE_NOOP("TForm2", "2 分钟"))
                : MakeList(Panel1, design.list, design.listAt, YesNoTexts(), QStringLiteral("否"));
        row.button = MakeButton(Panel1, design.button, design.buttonAt,
                                QCoreApplication::translate("TForm2", "设置"));
        dalmora::app::TranslateList(*row.list, "TForm2");
        Rows.push_back(row);
    }
    Label7 = Rows[0].label;
    CloseSysDlyTime = Rows[0].list;
    Button1 = Rows[0].button;
    Label8 = Rows[1].label;
    OpenSysWithScreen = Rows[1].list;
    Button2 = Rows[1].button;
    Label1 = Rows[2].label;
    OpenSysWithPrj = Rows[2].list;
    Button3 = Rows[2].button;

    // Tab order: the yes/no lists, the delay list, the buttons, each in the
    // rows' order. The first tab stop must also come first in the focus
    // chain, so that it takes the focus when the dialog is first shown.
    std::vector<QWidget*> order;
    for (const dalmora::protocol::LinkageValue value :
         {dalmora::protocol::LinkageValue::YesNo, dalmora::protocol::LinkageValue::Minutes})
        for (const LinkageRow& row : Rows)
            if (row.setting->value == value)
                order.push_back(row.list);
    for (const LinkageRow& row : Rows)
        order.push_back(row.button);
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm2::Wire() {
    for (std::size_t i = 0; i < Rows.size(); ++i)
        connect(Rows[i].button, &QPushButton::clicked, this, [this, i] {
            // The person acted: the main window's boxes open again.
            if (Form1 != nullptr)
                Form1->PersonActed();
            Guarded(*errors_, [this, i] { SetButtonClick(i); });
        });
}

void TForm2::Button1Click() {
    SetButtonClick(0);
}

void TForm2::Button2Click() {
    SetButtonClick(1);
}

void TForm2::Button3Click() {
    SetButtonClick(2);
}

void TForm2::SetButtonClick(std::size_t row) {
    const LinkageRow& r = Rows.at(row);
    dalmora::protocol::SendLinkage(dalmora::serial::SerialPort, dalmora::protocol::Receiver,
                                   *r.setting, dalmora::app::SourceText(*r.list).toStdString());
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
