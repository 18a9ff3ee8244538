#include "app/unit1.h"

#include "app/accessiblenames.h"
#include "app/chartbackground.h"
#include "app/codemarks.h"
#include "app/design.h"
#include "app/filedialogs.h"
#include "app/frameextents.h"
#include "app/language.h"
#include "app/modallogkey.h"
#include "app/nestedboxes.h"
#include "app/openerror.h"
#include "app/portlist.h"
#include "app/profiledrop.h"
#include "app/receivescheduler.h"
#include "app/trafficlog.h"
#include "app/unit2.h"
#include "app/unshownlines.h"
#include "protocol/download.h"
#include "protocol/receiver.h"
#include "serial/serialport.h"
#include "settings/codeset.h"
#include "settings/inifile.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

using dalmora::app::ChartBackground;
using dalmora::app::DesignList;
using dalmora::app::Guarded;
using dalmora::app::MakeButton;
using dalmora::app::MakeEdit;
using dalmora::app::MakeLabel;
using dalmora::app::MakeList;
using dalmora::protocol::Box;

TForm1* Form1 = nullptr;

namespace {

// The open/close button's captions after a click.
QString OpenPortCaption() {
    return QCoreApplication::translate("TForm1", "打开串口");
}
QString ClosePortCaption() {
    return QCoreApplication::translate("TForm1", "关闭串口");
}
constexpr const char* PortOpenErrorText = "串口打开错误";

constexpr int TickInterval = 10; // milliseconds
const QPoint DesignedPosition{561, 303};

} // namespace

// The message box of a tick: the timer is started again just before the box
// opens, so that ticks go on inside the box's modal loop (a periodic timer is
// not delivered again while its own handler waits in a modal loop).
class TForm1::TickBoxes final : public dalmora::app::MessageBoxes {
public:
    explicit TickBoxes(TForm1& form) : form_(form) {}
    void showWithDetail(const std::string& text, const std::string& caption,
                        const std::string& detail) override {
        dalmora::app::NestedBoxes& boxes = *form_.nestedBoxes_;
        dalmora::app::TrafficLog* log = form_.Recorder();
        if (!boxes.opensBox()) {
            // As many boxes as allowed are open, or boxes are held back until
            // the person acts: counted and kept, no box; the tick goes on
            // with its bytes.
            boxes.showWithDetail(text, caption, detail);
            form_.unshown_->heldBack(text, caption, boxes.open(), boxes.heldBack());
            if (log)
                log->messageHeldBack(text, caption, boxes.open(), boxes.heldBack());
            return;
        }
        form_.KeepTicking();
        if (log)
            log->messageShown(text, caption);
        boxes.showWithDetail(text, caption, detail);
        // The last of the boxes is closed and the line kept confirming: one
        // box says so, while the port is still open to be closed.
        if (boxes.reportDue() && dalmora::serial::SerialPort.closed == 0) {
            form_.KeepTicking();
            boxes.showReport();
        }
    }
    bool opensBox() const override { return form_.nestedBoxes_->opensBox(); }

private:
    TForm1& form_;
};

// The same for the error box of a tick.
class TForm1::TickErrors final : public dalmora::app::ErrorReporter {
public:
    explicit TickErrors(TForm1& form) : form_(form) {}
    void report(const std::string& message) override {
        form_.KeepTicking();
        form_.errors_->report(message);
    }

private:
    TForm1& form_;
};

TForm1::TForm1(Form1Services services)
    : messages_(services.messages), errors_(services.errors), dialogs_(services.dialogs),
      pause_(services.pause), ports_(std::move(services.ports)) {
    if (messages_ == nullptr || errors_ == nullptr || dialogs_ == nullptr || pause_ == nullptr ||
        !ports_)
        throw std::invalid_argument("the main window needs every one of its services");
    nestedBoxes_ = std::make_unique<dalmora::app::NestedBoxes>(*messages_);
    messages_ = nestedBoxes_.get();
    unshown_ = std::make_unique<dalmora::app::UnshownLines>();

    dalmora::app::NameListsByTheirNames();
    // 1. The window and its components, from the design.
    BuildDesign();
    dalmora::app::NameControls(*this);
    boxes_ = std::make_unique<dalmora::app::FormBoxTexts>(
        *COMlist, *BuadList, *ParityCheckList, *OpenEdit, *CloseEdit, *VideoEdit, *RgbEdit);
    tickMessages_ = std::make_unique<TickBoxes>(*this);
    tickErrors_ = std::make_unique<TickErrors>(*this);
    Wire();

    // 2. Port, parity and baud of [COM].
    // Dalmora.ini read once for the whole start-up.
    const dalmora::settings::IniDocument settingsFile =
        dalmora::settings::IniDocument::Load(dalmora::settings::SettingsFileName);
    const dalmora::settings::ComSettings com = dalmora::settings::ReadComSection(settingsFile);
    // 3. The system's serial ports, in text order.
    COMlist->refill();
    // 4. The stored texts, whether or not the lists hold them.
    boxes_->setText(Box::Port, com.port);
    boxes_->setText(Box::Parity, com.parity);
    boxes_->setText(Box::Baud, com.baud);
    // 5. The code set of [Option]; it replaces parity and baud again.
    ReadInfoFromIniFile(settingsFile);
    // 6. The receive timer, last.
    Timer1->start();
}

TForm1::~TForm1() {
    // The traffic log reads the kept lines until it is gone: it goes before
    // this window's members do, not with the window's children after them.
    delete trafficLog_;
    trafficLog_ = nullptr;
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildDesign() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QCoreApplication::translate("TForm1", "中央控制系统"));
    setWindowIcon(dalmora::app::ApplicationIcon());
    setFont(dalmora::app::DesignFont());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, dalmora::app::MoneyGreen);
    setPalette(colours);
    setAutoFillBackground(true);
    // Client size limits: outer 600..808 x 234..284 less the frame.
    setMinimumSize(592, 200);
    setMaximumSize(800, 250);
    resize(ChartBackground::DesignWidth, ChartBackground::DesignHeight);
    move(DesignedPosition);

    Chart1 = new ChartBackground(this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->move(0, 0);

    const QColor white = Qt::white;
    Label4 = MakeLabel(Chart1, "Label4", 40, 36,
                       QCoreApplication::translate("TForm1", "    开    "), white);
    OpenEdit = MakeEdit(Chart1, "OpenEdit", {96, 32, 473, 21}, QStringLiteral("OpenEdit"));
    Label3 = MakeLabel(Chart1, "Label3", 40, 60,
                       QCoreApplication::translate("TForm1", "    关    "), white);
    CloseEdit = MakeEdit(Chart1, "CloseEdit", {96, 56, 473, 21}, QStringLiteral("CloseEdit"));
    Label6 = MakeLabel(Chart1, "Label6", 40, 84, QCoreApplication::translate("TForm1", "  视频  "),
                       white);
    VideoEdit = MakeEdit(Chart1, "VideoEdit", {96, 80, 473, 21}, QStringLiteral("VideoEdit"));
    Label5 = MakeLabel(Chart1, "Label5", 40, 107, QCoreApplication::translate("TForm1", "  电脑  "),
                       white);
    RgbEdit = MakeEdit(Chart1, "RgbEdit", {96, 104, 473, 21}, QStringLiteral("asdasd"));
    for (QLabel* centred : {Label4, Label3, Label6, Label5})
        centred->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1 = MakeLabel(Chart1, "Label1", 40, 140,
                       QCoreApplication::translate("TForm1", "   校验位    "), white);
    ParityCheckList =
        MakeList(Chart1, "ParityCheckList", {112, 137, 97, 21},
                 {QT_TRANSLATE_NOOP("TForm1", "奇校验"), QT_TRANSLATE_NOOP("TForm1", "偶校验"),
                  QT_TRANSLATE_NOOP("TForm1", "无校验")},
                 QStringLiteral("ParityCheckList"));
    dalmora::app::TranslateList(*ParityCheckList, "TForm1");
    Label2 = MakeLabel(Chart1, "Label2", 240, 139,
                       QCoreApplication::translate("TForm1", "   波特率    "), white);
    BuadList = MakeList(Chart1, "BuadList", {320, 137, 97, 21},
                        {QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"),
                         QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("76800"),
                         QStringLiteral("115200")},
                        QStringLiteral("BuadList"));
    Button5 = MakeButton(Chart1, "Button5", {456, 136, 89, 25},
                         QCoreApplication::translate("TForm1", "联动设置"));
    COMlist = new dalmora::app::PortComboBox(ports_, Chart1);
    DesignList(COMlist, "COMlist", {36, 171, 73, 21}, {}, QStringLiteral("COMlist"));
    Button4 = MakeButton(Chart1, "Button4", {208, 192, 89, 25},
                         QCoreApplication::translate("TForm1", "导出"));
    Button1 = MakeButton(Chart1, "Button1", {336, 192, 75, 25},
                         QCoreApplication::translate("TForm1", "导入"));
    Button3 = MakeButton(Chart1, "Button3", {456, 192, 89, 25},
                         QCoreApplication::translate("TForm1", "传送"));
    Button2 = MakeButton(Chart1, "Button2", {37, 200, 73, 25},
                         QCoreApplication::translate("TForm1", "  打开串口  "));

    const QWidget* tabOrder[] = {OpenEdit, RgbEdit, VideoEdit, CloseEdit, COMlist,         BuadList,
                                 Button1,  Button2, Button3,   Button4,   ParityCheckList, Button5};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(const_cast<QWidget*>(tabOrder[i - 1]), const_cast<QWidget*>(tabOrder[i]));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(TickInterval);
    Timer1->setTimerType(Qt::PreciseTimer);
    scheduler_ = std::make_unique<dalmora::app::ReceiveScheduler>(
        *Timer1, dalmora::serial::SerialPort, dalmora::protocol::Receiver);
}

// Every event that the window handles, each under the report of unhandled
// errors.
void TForm1::Wire() {
    // The code boxes checked as they are typed, and marked once a download
    // was tried (first: before Transmit's own handler shows its box).
    new dalmora::app::CodeMarks({OpenEdit, CloseEdit, VideoEdit, RgbEdit}, this, Button3);
    // A click on a button is the person acting on the window: boxes held
    // back from a chattering line open again from then on.
    const auto onClick = [this](QPushButton* button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            PersonActed();
            Guarded(*errors_, [this, handler] { (this->*handler)(); });
        });
    };
    onClick(Button1, &TForm1::Button1Click);
    onClick(Button2, &TForm1::Button2Click);
    onClick(Button3, &TForm1::Button3Click);
    onClick(Button4, &TForm1::Button4Click);
    onClick(Button5, &TForm1::Button5Click);
    connect(Timer1, &QTimer::timeout, this,
            [this] { Guarded(*tickErrors_, [this] { Timer1Timer(); }); });
    // The window's tools: profiles dropped on the window, and the traffic
    // log (Ctrl+L and the context menu).
    new dalmora::app::ProfileDrop(*this,
                                  {OpenEdit, CloseEdit, VideoEdit, RgbEdit, COMlist->lineEdit(),
                                   BuadList->lineEdit(), ParityCheckList->lineEdit()},
                                  [this](const QByteArray& fileName) {
                                      Guarded(*errors_, [&] { ImportProfile(fileName); });
                                  });
    dalmora::app::AddTrafficLogAction(*this, *Chart1,
                                      [this] { Guarded(*errors_, [this] { ShowTrafficLog(); }); });
    // The same key in a message box or the linkage dialog, which block the
    // window's own shortcut.
    new dalmora::app::ModalLogKey([this] { Guarded(*errors_, [this] { ShowTrafficLog(); }); },
                                  this);
}

void TForm1::Button2Click() {
    using dalmora::serial::SerialPort;
    scheduler_->forgetPort();
    {
        // Opening a gateway's port may take a moment (serial/netconnect.h bounds
        // it): the busy cursor meanwhile.
        const bool opening = SerialPort.closed == 1;
        if (opening)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        dalmora::serial::TogglePort(SerialPort, COMlist->currentText().toStdString());
        if (opening)
            QGuiApplication::restoreOverrideCursor();
    }
    scheduler_->settle();
    // What the open found about the lock files, said once on standard error
    // (and in the traffic log while it records).
    static std::set<std::string> told;
    for (const dalmora::serial::PortLockNote& note : SerialPort.lockNotes)
        if (told.insert(note.english).second)
            std::fprintf(stderr, "dalmora: %s\n", note.english.c_str());
    if (SerialPort.status != dalmora::serial::PortOk) {
        messages_->showWithDetail(
            PortOpenErrorText, dalmora::protocol::ComErrorCaption,
            dalmora::app::ShownOpenError(SerialPort.lastError, SerialPort.lastPath).toStdString());
        Button2->setText(OpenPortCaption());
    } else if (SerialPort.closed == 1) {
        Button2->setText(OpenPortCaption());
    } else {
        Button2->setText(ClosePortCaption());
    }
}

void TForm1::Button1Click() {
    const std::optional<QString> chosen = dialogs_->chooseProfileToOpen(QDir::currentPath());
    if (!chosen)
        return;
    const std::optional<QByteArray> name = dalmora::app::FileNameBytes(*chosen);
    if (!name) {
        RefuseFileName(*chosen);
        return;
    }
    ImportProfile(*name);
}

void TForm1::ImportProfile(const QByteArray& fileName) {
    importedProfile_ = fileName;
    ReadInfoFromIniFile(fileName);
    SaveInfoToIniFile();
}

void TForm1::ReadInfoFromIniFile(const QByteArray& fileName) {
    ReadInfoFromIniFile(dalmora::settings::IniDocument::Load(fileName.toStdString()));
}

void TForm1::ReadInfoFromIniFile(const dalmora::settings::IniDocument& file) {
    dalmora::app::ShowCodeSet(*boxes_, dalmora::settings::LoadCodeSet(file));
}

void TForm1::SaveInfoToIniFile() {
    dalmora::settings::StorePortChoice(dalmora::app::PortChoiceOf(*boxes_),
                                       importedProfile_.toStdString(),
                                       dalmora::settings::SettingsFileName);
}

void TForm1::RefuseFileName(const QString& shown) {
    messages_->showWithDetail(
        QCoreApplication::translate("TForm1", "文件名无法识别，请改名后再试").toStdString(),
        dalmora::protocol::ComErrorCaption, shown.toStdString());
}

void TForm1::Button3Click() {
    dalmora::app::SettingsCodeSetStore store(dalmora::settings::SettingsFileName);
    dalmora::app::CodeCauseBoxes messages(*messages_, *boxes_);
    dalmora::protocol::RunDownload(dalmora::serial::SerialPort, dalmora::protocol::Receiver,
                                   *boxes_, messages, *pause_, store);
}

void TForm1::Timer1Timer() {
    dalmora::protocol::ReceiveTick(dalmora::protocol::Receiver, dalmora::serial::SerialPort,
                                   *tickMessages_, Recorder());
    if (dalmora::serial::SerialPort.closed == 0 && dalmora::serial::SerialPort.lost)
        ReleaseLostPort();
    scheduler_->settle();
}

void TForm1::ReleaseLostPort() {
    if (dalmora::app::TrafficLog* log = Recorder())
        log->portLost(dalmora::serial::SerialPort.lastPath);
    scheduler_->forgetPort();
    dalmora::serial::TogglePort(dalmora::serial::SerialPort, {});
    Button2->setText(OpenPortCaption());
    // Always shown, however many boxes are open: the bound is for
    // confirmations.
    if (dalmora::app::TrafficLog* log = Recorder())
        log->messageShown(dalmora::protocol::PortNotOpenText, dalmora::protocol::ComErrorCaption);
    KeepTicking();
    nestedBoxes_->showAlways(dalmora::protocol::PortNotOpenText,
                             dalmora::protocol::ComErrorCaption);
}

bool TForm1::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
        // Before the window is mapped: placed with the frame the window
        // manager will give it, so that it is put once and never moves.
        if (!placed_ && !isMaximized() && !isFullScreen()) {
            placed_ = true;
            const std::optional<QMargins> frame = dalmora::app::AnnouncedFrame(*this);
            framePending_ = !frame;
            PlaceOnScreen(frame.value_or(dalmora::app::KnownFrame(*this)));
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (framePending_ && isVisible()) {
            const QMargins frame = dalmora::app::KnownFrame(*this);
            if (!frame.isNull()) {
                framePending_ = false;
                if (!isMaximized() && !isFullScreen())
                    PlaceOnScreen(frame);
            }
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TForm1::PlaceOnScreen(const QMargins& frame) {
    const QScreen* screen = QGuiApplication::screenAt(DesignedPosition);
    if (screen == nullptr)
        screen = this->screen();
    if (screen == nullptr)
        return;
    const QSize framed = size().grownBy(frame);
    const QPoint target =
        dalmora::app::FitInside(QRect(DesignedPosition, framed), screen->availableGeometry());
    // The client's place: the window manager keeps it and frames it around.
    setGeometry(QRect(target + QPoint(frame.left(), frame.top()), size()));
}

void TForm1::ShowTrafficLog() {
    if (trafficLog_ == nullptr)
        trafficLog_ =
            new dalmora::app::TrafficLog(dalmora::serial::SerialPort, this, unshown_.get());
    trafficLog_->open();
}

dalmora::app::TrafficLog* TForm1::Recorder() const {
    return trafficLog_ != nullptr ? trafficLog_->recorder() : nullptr;
}

void TForm1::PersonActed() {
    nestedBoxes_->personActed();
}

void TForm1::KeepTicking() {
    scheduler_->keepTicking();
}

void TForm1::Button4Click() {
    const std::optional<QString> chosen = dialogs_->chooseProfileToSave();
    if (!chosen)
        return;
    const std::optional<QByteArray> name = dalmora::app::FileNameBytes(*chosen);
    if (!name) {
        RefuseFileName(*chosen);
        return;
    }
    QByteArray target = *name;
    // A name the user already gave the extension keeps it once.
    if (!target.toLower().endsWith(".ini"))
        target += ".ini";
    dalmora::settings::ExportCodeSet(dalmora::app::CodeSetOf(*boxes_), target.toStdString());
}

void TForm1::Button5Click() {
    if (dalmora::serial::SerialPort.closed == 1) {
        messages_->show(dalmora::protocol::PortNotOpenText, dalmora::protocol::ComErrorCaption);
        return;
    }
    if (Form2 != nullptr)
        Form2->exec();
}
