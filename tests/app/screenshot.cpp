// Takes a picture of the main window as the program shows it, for the
// documentation: dalmora-screenshot OUTPUT.png [--linkage] [--lang en|zh]
// (with --linkage, of the linkage settings dialog instead; in Chinese unless
// --lang says otherwise)
//
// It runs with a settings folder of its own holding an example code set, so
// the user's settings are neither read nor written. Under a display server
// (e.g. xvfb-run) it photographs the screen where the window stands; on the
// offscreen platform it renders the window itself.

#include "app/commandline.h"
#include "app/design.h"
#include "app/language.h"
#include "app/startup.h"
#include "app/unit1.h"
#include "app/unit2.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <string_view>

int main(int argc, char* argv[]) {
    bool linkage = false;
    bool wrong = argc < 2;
    for (int i = 2; i < argc && !wrong; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--linkage")
            linkage = true;
        else if (argument == "--lang" && i + 1 < argc && dalmora::app::LanguageNamed(argv[i + 1]))
            ++i;
        else
            wrong = true;
    }
    if (wrong) {
        std::fprintf(stderr, "usage: dalmora-screenshot OUTPUT.png [--linkage] [--lang en|zh]\n");
        return 2;
    }
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    {
        QFile file(settings.filePath(QStringLiteral("Dalmora.ini")));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // [Option] with an example code set; the parity digit 1 shows as its text.
        file.write("[COM]\r\nCOM=ttyUSB0\r\n[Option]\r\nOpen=7E 01 FF 10\r\nClose=7E 01 FF 11\r\n"
                   "Video=7E 02 A0 01\r\nRgb=7E 02 A0 02\r\nBaudRate=9600\r\nParity=1\r\n");
    }

    QApplication application(argc, argv);
    dalmora::app::InstallLanguage(
        dalmora::app::LanguageOption(argc, argv).value_or(dalmora::app::Language::Chinese));
    dalmora::app::PrepareApplication(application);
    const QString output = QString::fromLocal8Bit(argv[1]);
    int status = 1;

    dalmora::app::QtErrorReporter errors;
    dalmora::app::ProgramServices real(errors);
    Form1Services services;
    services.ports = [] { return QStringList{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")}; };
    TForm1 form(real.services(std::move(services)));
    real.adopt(form);
    Form1 = &form;
    Form2 = new TForm2(&form);
    form.show();
    QWidget& shown = linkage ? static_cast<QWidget&>(*Form2) : form;
    if (linkage)
        Form2->show();
    QTimer::singleShot(700, [&] {
        QPixmap picture;
        const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
        if (QScreen* screen = shown.screen(); screen != nullptr && !offscreen)
            picture = screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height());
        if (picture.isNull())
            picture = shown.grab();
        status = picture.save(output, "PNG") ? 0 : 1;
        std::printf("%s: %dx%d from the %s platform\n", qPrintable(output), picture.width(),
                    picture.height(), qPrintable(QGuiApplication::platformName()));
        QApplication::quit();
    });
    QApplication::exec();
    return status;
}
