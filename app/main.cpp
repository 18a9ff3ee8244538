// The desktop program: answers --help and --version, checks that there is a
// display to show the windows on, then starts the application in the chosen
// language (--lang, else the user's languages, as dalmora-cli reads them) and
// runs it until the main window is closed. It returns 0 after a run, 1 when
// there is no display to run on and 2 for an option that neither it nor Qt
// knows.

#include "app/commandline.h"
#include "app/display.h"
#include "app/language.h"
#include "app/signals.h"
#include "app/startup.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
    if (const auto answered = dalmora::app::AnswerCommandLine(argc, argv, stdout))
        return *answered;
    if (const auto missing = dalmora::app::MissingDisplay()) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 1;
    }
    dalmora::app::ReleasePortOnStopSignals();
    auto guard = std::make_unique<dalmora::app::DisplayConnectionGuard>();
    QApplication application(argc, argv);
    guard.reset();
    // Qt has taken its own options (-platform, -style, ...) out of argv.
    if (const auto refused = dalmora::app::RefuseLeftOver(argc, argv))
        return *refused;
    const dalmora::app::Language language = dalmora::app::ChosenLanguage(argc, argv);
    if (!dalmora::app::InstallLanguage(language))
        std::fputs("dalmora: the English texts could not be loaded; the windows stay Chinese\n",
                   stderr);
    dalmora::app::PrepareApplication(application);
    dalmora::app::QtErrorReporter errors;
    dalmora::app::RunMainWindow(errors);
    return 0;
}
