#include "app/unit2.h"

#include "app/accessiblenames.h"
#include "app/design.h"
#include "app/language.h"
#include "protocol/linkage.h"
#include "protocol/receiver.h"
#include "serial/serialport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

using dalmora::app::Guarded;
using dalmora::app::MakeButton;
using dalmora::app::MakeLabel;
using dalmora::app::MakeList;

TForm2* Form2 = nullptr;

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
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setFont(dalmora::app::DesignFont());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, dalmora::app::ButtonFace);
    setPalette(colours);
    setAutoFillBackground(true);
    // The size follows the panel: the client area is exactly Panel1.
    setFixedSize(345, 169);
    move(723, 417);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(0, 0, 345, 169);
    Panel1->setFocusPolicy(Qt::NoFocus);

    const QColor face = dalmora::app::ButtonFace;
    const QStringList yesNo = {QT_TRANSLATE_NOOP("TForm2", "是"),
                               QT_TRANSLATE_NOOP("TForm2", "否")};
    Label7 = MakeLabel(Panel1, "Label7", 17, 29,
                       QCoreApplication::translate("TForm2", "    关机延时      "), face);
    CloseSysDlyTime =
        MakeList(Panel1, "CloseSysDlyTime", {122, 22, 73, 21},
                 {QT_TRANSLATE_NOOP("TForm2", "1分钟"), QT_TRANSLATE_NOOP("TForm2", "2分钟"),
                  QT_TRANSLATE_NOOP("TForm2", "3分钟"), QT_TRANSLATE_NOOP("TForm2", "4分钟"),
                  QT_TRANSLATE_NOOP("TForm2", "5分钟"), QT_TRANSLATE_NOOP("TForm2", "6分钟"),
                  QT_TRANSLATE_NOOP("TForm2", "7分钟"), QT_TRANSLATE_NOOP("TForm2", "8分钟"),
                  QT_TRANSLATE_NOOP("TForm2", "9分钟")},
                 QT_TRANSLATE_NOOP("TForm2", "2 分钟"));
    Button1 = MakeButton(Panel1, "Button1", {232, 24, 75, 25},
                         QCoreApplication::translate("TForm2", "设置"));
    Label8 = MakeLabel(Panel1, "Label8", 13, 72,
                       QCoreApplication::translate("TForm2", "    电动幕联动     "), face);
    OpenSysWithScreen =
        MakeList(Panel1, "OpenSysWithScreen", {122, 68, 73, 21}, yesNo, QStringLiteral("否"));
    Button2 = MakeButton(Panel1, "Button2", {232, 68, 75, 25},
                         QCoreApplication::translate("TForm2", "设置"));
    Label1 = MakeLabel(Panel1, "Label1", 17, 117,
                       QCoreApplication::translate("TForm2", "   投影机联动   "), face);
    OpenSysWithPrj =
        MakeList(Panel1, "OpenSysWithPrj", {121, 114, 73, 21}, yesNo, QStringLiteral("否"));
    Button3 = MakeButton(Panel1, "Button3", {232, 112, 75, 25},
                         QCoreApplication::translate("TForm2", "设置"));
    for (QComboBox* list : {CloseSysDlyTime, OpenSysWithScreen, OpenSysWithPrj})
        dalmora::app::TranslateList(*list, "TForm2");

    // Tab order: the two yes/no lists, the delay list, the three buttons.
    // The first tab stop must also come first in the focus chain, so that it
    // takes the focus when the dialog is first shown.
    QWidget::setTabOrder(OpenSysWithScreen, OpenSysWithPrj);
    QWidget::setTabOrder(OpenSysWithPrj, CloseSysDlyTime);
    QWidget::setTabOrder(CloseSysDlyTime, Button1);
    QWidget::setTabOrder(Button1, Button2);
    QWidget::setTabOrder(Button2, Button3);
}

void TForm2::Wire() {
    connect(Button1, &QPushButton::clicked, this,
            [this] { Guarded(*errors_, [this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { Guarded(*errors_, [this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this,
            [this] { Guarded(*errors_, [this] { Button3Click(); }); });
}

void TForm2::Button1Click() {
    dalmora::SendShutdownDelay(dalmora::SerialPort, dalmora::Receiver,
                               dalmora::app::SourceText(*CloseSysDlyTime).toStdString());
}

void TForm2::Button2Click() {
    dalmora::SendScreenLink(dalmora::SerialPort, dalmora::Receiver,
                            dalmora::app::SourceText(*OpenSysWithScreen).toStdString());
}

void TForm2::Button3Click() {
    dalmora::SendProjectorLink(dalmora::SerialPort, dalmora::Receiver,
                               dalmora::app::SourceText(*OpenSysWithPrj).toStdString());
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
