// The pictures of the windows on a real X server (Xvfb) at 100 % and at
// 200 %, the scale set as a user sets it: QT_SCALE_FACTOR=2, or a font DPI of
// 192. At 200 % the picture has twice the pixels each way and shows the same
// design: the same colours at the same design places.

#include "tests/app/xserver.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace dalmora::test {
namespace {

// A picture of a window taken by the screenshot tool on `server`, with the
// environment's `scale` ("" for none); a null image, and the tool's words in
// `failure`, when it failed.
QImage Picture(const XServer& server, const QString& file, const QString& scale,
               const QStringList& options, QString& failure) {
    QProcessEnvironment environment = server.environment();
    if (!scale.isEmpty())
        environment.insert(scale.section(u'=', 0, 0), scale.section(u'=', 1));
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(QStringLiteral(DALMORA_SCREENSHOT_PATH), QStringList{file} + options);
    if (!tool.waitForFinished(15000)) {
        tool.kill();
        tool.waitForFinished(2000);
        failure = QStringLiteral("the screenshot tool did not end within 15 s");
        return {};
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        failure = QStringLiteral("the screenshot tool ended with status %1: %2")
                      .arg(tool.exitCode())
                      .arg(QString::fromLocal8Bit(tool.readAllStandardError()));
        return {};
    }
    return QImage(file);
}

bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST(RealScreenHighDensity, TwiceThePixelsForTheSameDesign) {
    if (!Installed(QStringLiteral("Xvfb")))
        GTEST_SKIP() << "Xvfb is not installed";
    XServer server(QSize(2560, 1600), false);
    ASSERT_TRUE(server.ok());
    QTemporaryDir folder;
    for (const QStringList& options : {QStringList{"--lang", "en"}, QStringList{"--lang", "zh"},
                                       QStringList{"--lang", "en", "--linkage"}}) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        QString failure;
        const QImage normal = Picture(server, folder.filePath("1x.png"), {}, options, failure);
        ASSERT_FALSE(normal.isNull()) << failure.toStdString();
        for (const QString& scale :
             {QStringLiteral("QT_SCALE_FACTOR=2"), QStringLiteral("QT_FONT_DPI=192")}) {
            SCOPED_TRACE(scale.toStdString());
            const QImage twice =
                Picture(server, folder.filePath("2x.png"), scale, options, failure);
            ASSERT_FALSE(twice.isNull()) << failure.toStdString();
            ASSERT_EQ(twice.size(), normal.size() * 2);
            // Where the 1x picture is flat (the background, the boxes' and
            // buttons' faces), the 2x picture has the same colour at the same
            // design place; a moved or resized control breaks this along its
            // edges.
            int compared = 0;
            int differing = 0;
            for (int y = 1; y + 1 < normal.height(); ++y) {
                for (int x = 1; x + 1 < normal.width(); ++x) {
                    const QRgb here = normal.pixel(x, y);
                    bool flat = true;
                    for (int dy = -1; dy <= 1 && flat; ++dy)
                        for (int dx = -1; dx <= 1 && flat; ++dx)
                            flat = Near(normal.pixel(x + dx, y + dy), here, 2);
                    if (!flat)
                        continue;
                    ++compared;
                    differing += !Near(twice.pixel(2 * x, 2 * y), here, 3) ||
                                 !Near(twice.pixel(2 * x + 1, 2 * y + 1), here, 3);
                }
            }
            EXPECT_GT(compared, normal.width() * normal.height() / 2);
            EXPECT_LE(differing, compared / 1000) << differing << " of " << compared;
        }
    }
}

} // namespace
} // namespace dalmora::test
