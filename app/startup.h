// Start-up and shut-down of the tool, after the application object exists.
#pragma once

#include "app/unit1.h"

class QApplication;

namespace dalmora::app {

// The look that the designed pixel layout was made for, and the icon.
void PrepareApplication(QApplication& application);

// Creates the main window Form1 and the hidden linkage dialog Form2, shows
// the main window and runs the message loop until the main window is closed;
// then destroys both. An error that escapes the creation of the windows ends
// the tool at once: it is shown in the error box and no window is shown.
void RunMainWindow(ErrorReporter& errors, Form1Services services = {});

} // namespace dalmora::app
