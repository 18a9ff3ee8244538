// The main window: four code boxes, the port, parity and baud lists and five
// buttons on a painted background, with the 10 ms receive timer. The window
// holds the wiring; the handlers call into the port, protocol and settings
// code.
#pragma once

#include "app/appservices.h"
#include "app/formboxtexts.h"
#include "app/portlist.h"
#include "settings/inifile.h"

#include <QMargins>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace dalmora::protocol {
class Pause;
}

namespace dalmora::app {
class ChartBackground;
class FileDialogs;
class NestedBoxes;
class ReceiveScheduler;
class TrafficLog;
class UnshownLines;
} // namespace dalmora::app

// What the main window needs of the application around it. Every service must
// be given: the program's start builds the real ones (ProgramServices in
// app/startup.h), tests their fakes.
struct Form1Services {
    dalmora::app::MessageBoxes* messages = nullptr;
    dalmora::app::ErrorReporter* errors = nullptr;
    dalmora::app::FileDialogs* dialogs = nullptr;
    dalmora::protocol::Pause* pause = nullptr;
    dalmora::app::PortLister ports; // the system's serial ports
};

class TForm1 : public QWidget {
public:
    explicit TForm1(Form1Services services);
    ~TForm1() override;

    dalmora::app::ChartBackground* Chart1 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* OpenEdit = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* CloseEdit = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* VideoEdit = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* RgbEdit = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ParityCheckList = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* BuadList = nullptr;
    QPushButton* Button5 = nullptr;
    dalmora::app::PortComboBox* COMlist = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button2 = nullptr;
    QTimer* Timer1 = nullptr;

    // Open or close the serial port.
    void Button2Click();
    // Import a code profile.
    void Button1Click();
    // Imports the named code profile as Button1Click imports the chosen one
    // (and as a profile dropped on the window is imported).
    void ImportProfile(const QByteArray& fileName);
    // Sets baud, parity and the four codes from the [Option] section of the file.
    void ReadInfoFromIniFile(const QByteArray& fileName);
    // The same from a file already read.
    void ReadInfoFromIniFile(const dalmora::settings::IniDocument& file);
    // Stores port, baud, parity and the imported profile's path in [COM].
    void SaveInfoToIniFile();
    // Says that a name chosen in a file dialog cannot be used as it is shown.
    void RefuseFileName(const QString& shown);
    // Download the codes.
    void Button3Click();
    // One receive tick.
    void Timer1Timer();
    // Export a code profile.
    void Button4Click();
    // Show the linkage settings dialog.
    void Button5Click();

    dalmora::protocol::BoxTexts& boxes() { return *boxes_; }
    // When Timer1 runs and when it rests.
    const dalmora::app::ReceiveScheduler& scheduler() const { return *scheduler_; }
    // Shows the traffic log, made the first time it is asked for.
    void ShowTrafficLog();
    // The window's message boxes, over each other to a bound.
    const dalmora::app::NestedBoxes& messageBoxes() const { return *nestedBoxes_; }
    // What the window did not show (boxes held back), kept for the log.
    const dalmora::app::UnshownLines& unshownLines() const { return *unshown_; }
    // The person acted on the window or its dialog (clicked a button): boxes
    // held back from a chattering line open again.
    void PersonActed();
    // The traffic log; null until it was first shown.
    dalmora::app::TrafficLog* trafficLog() const { return trafficLog_; }

protected:
    bool event(QEvent* event) override;

private:
    class TickBoxes;
    class TickErrors;

    void BuildDesign();
    void Wire();
    // The device went away while open: release it and tell the user.
    void ReleaseLostPort();
    // Just before a tick opens a modal box: ticks go on under it.
    void KeepTicking();
    // Puts the window, framed by `frame`, at its designed place, or as near
    // to it as keeps the whole frame on the screen's available area.
    void PlaceOnScreen(const QMargins& frame);
    // The traffic log while it records; null otherwise.
    dalmora::app::TrafficLog* Recorder() const;

    dalmora::app::MessageBoxes* messages_;
    dalmora::app::ErrorReporter* errors_;
    dalmora::app::FileDialogs* dialogs_;
    dalmora::protocol::Pause* pause_;
    dalmora::app::PortLister ports_;
    std::unique_ptr<dalmora::app::NestedBoxes> nestedBoxes_; // every box goes through it
    std::unique_ptr<dalmora::app::UnshownLines> unshown_;
    std::unique_ptr<TickBoxes> tickMessages_;
    std::unique_ptr<TickErrors> tickErrors_;
    std::unique_ptr<dalmora::app::FormBoxTexts> boxes_;
    std::unique_ptr<dalmora::app::ReceiveScheduler> scheduler_;
    QByteArray importedProfile_;
    dalmora::app::TrafficLog* trafficLog_ = nullptr; // a window of its own, owned by this one
    // Placed once, when first shown; a window the user moves later stays
    // where it was put.
    bool placed_ = false;
    // The window manager did not say its frame before the window was mapped:
    // placed again once, when the frame shows.
    bool framePending_ = false;
};

// The process-wide main window.
extern TForm1* Form1;
