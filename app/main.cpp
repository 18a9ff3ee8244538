// The desktop program: checks that there is a display to show the windows on,
// then starts the application and runs it until the main window is closed.
// It returns 0 in every case.

#include "app/display.h"
#include "app/signals.h"
#include "app/startup.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (const auto missing = dalmora::app::MissingDisplay()) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 0;
    }
    dalmora::app::ReleasePortOnStopSignals();
    QApplication application(argc, argv);
    dalmora::app::PrepareApplication(application);
    dalmora::app::QtErrorReporter errors;
    dalmora::app::RunMainWindow(errors);
    return 0;
}
