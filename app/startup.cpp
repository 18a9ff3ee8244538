/*
 * Sets the application's style and icon, and runs the main window. ProgramServices owns the real
 * message boxes, pause and file dialogs, and fills in every service the caller left empty.
 * RunMainWindow builds both windows from those services, makes the dialogs children of the main
 * window and runs the event loop inside Guarded.
 */
#include "app/startup.h"

#include "app/design.h"
#include "app/unit2.h"

#include <QApplication>
#include <QStyleFactory>

#include <memory>

namespace dalmora::app {

void PrepareApplication(QApplication& application) {
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    application.setWindowIcon(ApplicationIcon());
}

ProgramServices::ProgramServices(ErrorReporter& errors) : errors_(errors) {}

Form1Services ProgramServices::services(Form1Services chosen) {
    if (chosen.messages == nullptr)
        chosen.messages = &messages_;
    if (chosen.errors == nullptr)
        chosen.errors = &errors_;
    if (chosen.dialogs == nullptr)
        chosen.dialogs = &dialogs_;
    if (chosen.pause == nullptr)
        chosen.pause = &pause_;
    if (!chosen.ports)
        chosen.ports = SystemPortNames;
    return chosen;
}

void RunMainWindow(ErrorReporter& errors, Form1Services chosen) {
    ProgramServices real(errors);
    Form1Services services = real.services(std::move(chosen));
    // Taken before services is moved into the window, so Form2 reports to the same error reporter
    // as the main window.
    ErrorReporter* const handlerErrors = services.errors;
    std::unique_ptr<TForm1> main;
    Guarded(errors, [&] {
        main = std::make_unique<TForm1>(std::move(services));
        real.adopt(*main);
        Form1 = main.get();
        Form2 = new TForm2(main.get(), handlerErrors); // destroyed with Form1
        Form1->show();
        QApplication::exec();
    });
}

} // namespace dalmora::app
