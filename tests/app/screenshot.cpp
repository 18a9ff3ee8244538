// Takes a picture of the main window as the program shows it, for the
// documentation:
//   dalmora-screenshot OUTPUT.png [--linkage | --traffic DEVICE | --malformed]
//                     [--lang en|zh]
// With --linkage, of the linkage settings dialog instead. With --malformed,
// of the main window with the video code typed wrong (for the mark in light
// and dark desktop themes: QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark). With --traffic, of
// the main window and the traffic log beside it after a download to DEVICE
// (the port of dalmora-sim), with one code box then typed wrong: tinted, its
// tooltip shown. In Chinese unless --lang says otherwise.
//
// It runs with a settings folder of its own holding an example code set, so
// the user's settings are neither read nor written. Under a display server
// (e.g. xvfb-run) it photographs the screen where the window stands; on the
// offscreen platform it renders the window itself.

#include "app/commandline.h"
#include "app/design.h"
#include "app/language.h"
#include "app/startup.h"
#include "app/trafficlog.h"
#include "app/unit1.h"
#include "app/unit2.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The picture of `window` as the screen shows it at `place`; the window
// rendered by itself where the screen cannot be read.
QPixmap Photograph(QWidget& window, const QRect& place) {
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    QPixmap picture;
    if (QScreen* screen = window.screen(); screen != nullptr && !offscreen)
        picture = screen->grabWindow(0, place.x(), place.y(), place.width(), place.height());
    return picture.isNull() ? window.grab() : picture;
}

// `picture` in at most 256 colours, for a small file: the colours that cover
// most pixels, each other pixel drawn in the nearest of them (the windows
// have few colours beyond the edges of their letters).
QImage FewColours(const QPixmap& picture) {
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++pixels[image.pixel(x, y)];
    std::vector<std::pair<int, QRgb>> byUse;
    for (auto it = pixels.cbegin(); it != pixels.cend(); ++it)
        byUse.emplace_back(it.value(), it.key());
    std::sort(byUse.begin(), byUse.end(), std::greater<>());
    QList<QRgb> palette;
    for (std::size_t i = 0; i < byUse.size() && i < 256; ++i)
        palette << byUse[i].second;
    return image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
}

// The boxes of the download: none on the screen, so that the picture shows
// the windows alone (the traffic log still notes each).
class NoBoxes final : public dalmora::app::MessageBoxes {
public:
    using dalmora::app::MessageBoxes::show;
    void showWithDetail(const std::string&, const std::string&, const std::string&) override {}
};

} // namespace

int main(int argc, char* argv[]) {
    bool linkage = false;
    bool malformed = false;
    QByteArray trafficPort; // the device of --traffic
    bool wrong = argc < 2;
    for (int i = 2; i < argc && !wrong; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--linkage")
            linkage = true;
        else if (argument == "--malformed")
            malformed = true;
        else if (argument == "--traffic" && i + 1 < argc && *argv[i + 1] != '\0')
            trafficPort = argv[++i];
        else if (argument == "--lang" && i + 1 < argc && dalmora::app::LanguageNamed(argv[i + 1]))
            ++i;
        else
            wrong = true;
    }
    if (int(linkage) + int(!trafficPort.isEmpty()) + int(malformed) > 1)
        wrong = true;
    if (wrong) {
        std::fprintf(stderr, "usage: dalmora-screenshot OUTPUT.png [--linkage | --traffic DEVICE | "
                             "--malformed] [--lang en|zh]\n");
        return 2;
    }
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    {
        QFile file(settings.filePath(QStringLiteral("Dalmora.ini")));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // [Option] with an example code set; the parity digit 1 shows as its text.
        file.write("[COM]\r\nCOM=" + (trafficPort.isEmpty() ? QByteArray("ttyUSB0") : trafficPort) +
                   "\r\n[Option]\r\nOpen=7E 01 FF 10\r\nClose=7E 01 FF 11\r\n"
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
    NoBoxes noBoxes;
    Form1Services services;
    services.ports = [] { return QStringList{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")}; };
    if (!trafficPort.isEmpty())
        services.messages = &noBoxes;
    TForm1 form(real.services(std::move(services)));
    real.adopt(form);
    Form1 = &form;
    Form2 = new TForm2(&form);
    form.show();
    QWidget& shown = linkage ? static_cast<QWidget&>(*Form2) : form;
    if (linkage)
        Form2->show();
    const auto save = [&](const QImage& picture) {
        status = picture.save(output, "PNG", 0) ? 0 : 1; // 0: the smallest file
        std::printf("%s: %dx%d from the %s platform\n", qPrintable(output), picture.width(),
                    picture.height(), qPrintable(QGuiApplication::platformName()));
        QApplication::quit();
    };
    if (malformed)
        form.VideoEdit->setText(QStringLiteral("7E 02 A0 0G"));
    if (trafficPort.isEmpty()) {
        QTimer::singleShot(
            700, [&] { save(Photograph(shown, QRect(shown.pos(), shown.size())).toImage()); });
    } else {
        // The log beside the main window, the port opened and the codes sent
        // as a user does; then the video code typed wrong, its tooltip shown,
        // and both windows (and the tooltip) on one picture.
        form.ShowTrafficLog();
        dalmora::app::TrafficLog& log = *form.trafficLog();
        QTimer::singleShot(500, [&] {
            // As high as the main window, wide enough for the longest line.
            log.resize(720, form.height());
            const QRect main = form.frameGeometry();
            log.move(main.right() + 1 + 12, main.top());
        });
        QTimer::singleShot(900, [&] {
            form.Button2->click();
            form.Button3->click(); // returns after the pauses; the ticks then read the replies
        });
        QTimer::singleShot(2600, [&] {
            form.VideoEdit->setFocus();
            form.VideoEdit->setText(QStringLiteral("7E 02 A0 0G"));
            QToolTip::showText(form.VideoEdit->mapToGlobal(QPoint(24, form.VideoEdit->height())),
                               form.VideoEdit->toolTip(), form.VideoEdit);
        });
        QTimer::singleShot(3600, [&] {
            // Each window where it stands, on a clear ground.
            std::vector<QWidget*> windows{&form, &log};
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->inherits("QTipLabel"))
                    windows.push_back(top);
            QRect all;
            for (QWidget* window : windows)
                all |= window->frameGeometry();
            QPixmap picture(all.size());
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            for (QWidget* window : windows)
                painter.drawPixmap(window->frameGeometry().topLeft() - all.topLeft(),
                                   Photograph(*window, window->frameGeometry()));
            painter.end();
            form.Button2->click(); // the port closed again
            save(FewColours(picture));
        });
    }
    QApplication::exec();
    return status;
}
