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

void RunMainWindow(ErrorReporter& errors, Form1Services services) {
    if (services.errors == nullptr)
        services.errors = &errors;
    ErrorReporter* const handlerErrors = services.errors;
    std::unique_ptr<TForm1> main;
    Guarded(errors, [&] {
        main = std::make_unique<TForm1>(std::move(services));
        Form1 = main.get();
        Form2 = new TForm2(main.get(), handlerErrors); // destroyed with Form1
        Form1->show();
        QApplication::exec();
    });
}

} // namespace dalmora::app
