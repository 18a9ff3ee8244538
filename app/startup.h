// Start-up and shut-down of the tool, after the application object exists.
#pragma once

#include "app/appservices.h"
#include "app/filedialogs.h"
#include "app/unit1.h"
#include "protocol/download.h"

class QApplication;

namespace dalmora::app {

// The look that the designed pixel layout was made for, and the icon.
void PrepareApplication(QApplication& application);

// The real services of the main window, built by the program's start and
// kept for the run: the application's message boxes, the 250 ms pause of the
// download, the system's serial ports and Qt's file dialogs. The error box is
// the one given.
class ProgramServices {
public:
    explicit ProgramServices(ErrorReporter& errors);
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;

    // Every service of the main window: `chosen`'s where it names one, the
    // real one otherwise.
    Form1Services services(Form1Services chosen = {});
    // The file dialogs become the main window's children.
    void adopt(TForm1& form) { dialogs_.setOwner(&form); }

private:
    ErrorReporter& errors_;
    QtMessageBoxService messages_;
    protocol::ClockPause pause_;
    QtFileDialogs dialogs_;
};

// Creates the main window Form1 and the hidden linkage dialog Form2, shows
// the main window and runs the message loop until the main window is closed;
// then destroys both. An error that escapes the creation of the windows ends
// the tool at once: it is shown in the error box and no window is shown.
// `chosen` names services to use instead of the real ones.
void RunMainWindow(ErrorReporter& errors, Form1Services chosen = {});

} // namespace dalmora::app
