// The desktop program on a real X server (Xvfb), with and without the
// openbox window manager: where the main window stands on screens of
// different sizes.

#include "tests/app/xserver.h"
#include "tests/support/pty_pair.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>

#include <gtest/gtest.h>

namespace dalmora::test {
namespace {

const QString MainTitle = QStringLiteral("中央控制系统");

bool XToolsMissing(bool windowManager) {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xprop"})
        if (!Installed(QString::fromLatin1(tool)))
            return true;
    return windowManager && !Installed(QStringLiteral("openbox"));
}

// Where `window` stands once the window manager has framed it (with
// `windowManager`) and the place has held still for a while.
std::optional<WindowPlace> SettledPlace(const RunningProgram& program, const QString& window,
                                        bool windowManager) {
    std::optional<WindowPlace> place;
    int still = 0;
    for (int i = 0; i < 150 && still < 8; ++i) {
        const auto now = program.place(window);
        const bool same = now && place && now->frame == place->frame &&
                          now->client == place->client &&
                          (!windowManager || now->frame != now->client);
        still = same ? still + 1 : 0;
        place = now;
        QThread::msleep(30);
    }
    return place;
}

struct ScreenCase {
    QSize screen;
    bool windowManager;
    QPoint expected; // where the frame's top-left corner stands; (-1, -1): against the right edge
};

TEST(RealScreen, MainWindowKeepsItsPlaceWhereItFitsElseMovesTheLeastThatShowsItAll) {
    const ScreenCase cases[] = {
        {{1280, 1024}, false, {561, 303}}, {{1024, 768}, false, {424, 303}},
        {{800, 600}, false, {200, 303}},   {{1280, 1024}, true, {561, 303}},
        {{1024, 768}, true, {-1, 303}},    {{800, 600}, true, {-1, 303}},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                         .arg(c.screen.width())
                         .arg(c.screen.height())
                         .arg(c.windowManager ? "openbox" : "no window manager")
                         .toStdString());
        if (XToolsMissing(c.windowManager))
            GTEST_SKIP() << "Xvfb, openbox, xdotool, xwininfo or xprop is not installed";
        XServer server(c.screen, c.windowManager);
        ASSERT_TRUE(server.ok());
        QTemporaryDir settings;
        RunningProgram program(server, settings.path());
        const QString window = program.waitForWindow(MainTitle);
        ASSERT_FALSE(window.isEmpty());
        const std::optional<WindowPlace> place = SettledPlace(program, window, c.windowManager);
        ASSERT_TRUE(place);
        const QRect screen(QPoint(0, 0), c.screen);
        EXPECT_TRUE(screen.contains(place->frame))
            << place->frame.x() << "," << place->frame.y() << " " << place->frame.width() << "x"
            << place->frame.height();
        const QPoint expected(c.expected.x() >= 0 ? c.expected.x()
                                                  : c.screen.width() - place->frame.width(),
                              c.expected.y());
        EXPECT_EQ(place->frame.topLeft(), expected)
            << place->frame.x() << "," << place->frame.y() << " " << place->frame.width() << "x"
            << place->frame.height();
    }
}

// Placed once: a window the user moves right after it shows stays where it
// was put, frame and all, and the program does not put it back.
TEST(RealScreen, MainWindowMovedByTheUserStaysWhereItIsPut) {
    if (XToolsMissing(true))
        GTEST_SKIP() << "Xvfb, openbox, xdotool, xwininfo or xprop is not installed";
    XServer server({1280, 1024}, true);
    ASSERT_TRUE(server.ok());
    QTemporaryDir settings;
    RunningProgram program(server, settings.path());
    const QString window = program.waitForWindow(MainTitle);
    ASSERT_FALSE(window.isEmpty());
    const auto placed = SettledPlace(program, window, true);
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->frame.topLeft(), QPoint(561, 303));

    ASSERT_TRUE(server.run(QStringLiteral("xdotool"),
                           {QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                            QStringLiteral("100"), QStringLiteral("120")}));
    const auto moved = program.place(window);
    ASSERT_TRUE(moved);
    // Where the window manager put it, by the client or by the frame.
    EXPECT_TRUE(moved->client.topLeft() == QPoint(100, 120) ||
                moved->frame.topLeft() == QPoint(100, 120))
        << moved->frame.x() << "," << moved->frame.y();
    for (int i = 0; i < 50; ++i) {
        QThread::msleep(30);
        const auto now = program.place(window);
        ASSERT_TRUE(now);
        ASSERT_EQ(now->frame.topLeft(), moved->frame.topLeft())
            << "after " << (i + 1) * 30 << " ms: " << now->frame.x() << "," << now->frame.y()
            << ", moved to " << moved->frame.x() << "," << moved->frame.y();
    }
}

// The message box of the linkage button with the port closed, "串口未开" under
// the caption "com error", as openbox frames it.
TEST(RealScreen, MessageBoxShowsItsCaptionInFullWithoutMinimiseOrMaximise) {
    if (XToolsMissing(true))
        GTEST_SKIP() << "Xvfb, openbox, xdotool, xwininfo or xprop is not installed";
    XServer server({1280, 1024}, true);
    ASSERT_TRUE(server.ok());
    QTemporaryDir settings;
    RunningProgram program(server, settings.path());
    const QString window = program.waitForWindow(MainTitle);
    ASSERT_FALSE(window.isEmpty());
    // A click on 联动设置 (456, 136, 89 x 25 in the window).
    ASSERT_TRUE(server.run(QStringLiteral("xdotool"),
                           {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                            QStringLiteral("--window"), window, QStringLiteral("500"),
                            QStringLiteral("148"), QStringLiteral("click"), QStringLiteral("1")}));
    const QString box = program.waitForWindow(QStringLiteral("com error"));
    ASSERT_FALSE(box.isEmpty());
    std::optional<WindowPlace> place;
    for (int i = 0; i < 100 && !(place && place->frame != place->client); ++i) {
        place = program.place(box);
        QThread::msleep(30);
    }
    ASSERT_TRUE(place);
    // The caption in a 10-point bold title font, beside a 16-pixel icon, up
    // to three buttons of about 20 pixels and some 24 pixels of padding.
    QFont title = QApplication::font();
    title.setBold(true);
    title.setPointSize(10);
    const int caption = QFontMetrics(title).horizontalAdvance(QStringLiteral("com error"));
    EXPECT_GE(place->frame.width(), caption + 16 + 3 * 20 + 24) << "caption " << caption;

    const auto actions =
        server.run(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), box, QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    ASSERT_TRUE(actions);
    EXPECT_FALSE(actions->contains(QStringLiteral("MAXIMIZE"))) << actions->toStdString();
    // The decorations asked of the window manager: no minimise (0x20) and no
    // maximise (0x40) button.
    const auto hints = server.run(QStringLiteral("xprop"),
                                  {QStringLiteral("-id"), box, QStringLiteral("_MOTIF_WM_HINTS")});
    ASSERT_TRUE(hints);
    const QStringList fields = hints->section('=', 1).split(',');
    ASSERT_GE(fields.size(), 3) << hints->toStdString();
    const uint decorations = fields[2].trimmed().toUInt(nullptr, 16);
    EXPECT_EQ(decorations & 0x60u, 0u) << hints->toStdString();
}

// The linkage dialog is modal: minimised, it would leave the main window
// blocked with nothing to click. Its frame asks for neither minimise nor
// maximise, in the Motif hints that window managers read.
TEST(RealScreen, TheModalLinkageDialogAsksForNoMinimiseOrMaximise) {
    if (XToolsMissing(true))
        GTEST_SKIP() << "Xvfb, openbox, xdotool, xwininfo or xprop is not installed";
    XServer server({1280, 1024}, true);
    ASSERT_TRUE(server.ok());
    PtyPair line;
    ASSERT_TRUE(line.ok());
    QTemporaryDir settings;
    {
        QFile ini(settings.filePath(QStringLiteral("Dalmora.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[COM]\r\nCOM=" + QByteArray::fromStdString(line.path()) + "\r\n");
    }
    RunningProgram program(server, settings.path());
    const QString window = program.waitForWindow(MainTitle);
    ASSERT_FALSE(window.isEmpty());
    const auto click = [&](int x, int y) {
        return server
            .run(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                  window, QString::number(x), QString::number(y), QStringLiteral("click"),
                  QStringLiteral("1")})
            .has_value();
    };
    ASSERT_TRUE(click(73, 212));  // 打开串口
    ASSERT_TRUE(click(500, 148)); // 联动设置
    const QString dialog = program.waitForWindow(QStringLiteral("联动设置"));
    ASSERT_FALSE(dialog.isEmpty()) << "the port did not open, or the dialog did not show";
    const auto hints = server.run(QStringLiteral("xprop"), {QStringLiteral("-id"), dialog,
                                                            QStringLiteral("_MOTIF_WM_HINTS")});
    ASSERT_TRUE(hints);
    const QStringList fields = hints->section('=', 1).split(',');
    ASSERT_GE(fields.size(), 3) << hints->toStdString();
    // Functions: no minimise (0x08) or maximise (0x10); decorations: no
    // minimise (0x20) or maximise (0x40) button.
    const uint functions = fields[1].trimmed().toUInt(nullptr, 16);
    const uint decorations = fields[2].trimmed().toUInt(nullptr, 16);
    EXPECT_EQ(functions & 0x18u, 0u) << hints->toStdString();
    EXPECT_EQ(decorations & 0x60u, 0u) << hints->toStdString();
    const auto actions =
        server.run(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), dialog, QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    ASSERT_TRUE(actions);
    EXPECT_FALSE(actions->contains(QStringLiteral("MAXIMIZE"))) << actions->toStdString();
}

struct DialogCase {
    bool windowManager;
    const char* how;
    QStringList keys; // xdotool arguments after the name is typed
};

// 导入, a name typed so that the file-name completion drops down, the dialog
// closed; then a click on 传送 must reach it: with the port closed it says
// "串口未开" in a box captioned "com error".
TEST(RealScreen, AfterTheFileDialogClosesTheNextClickReachesItsTarget) {
    // The program runs in Chinese, and so does Qt's dialog: its title is
    // what Qt's Chinese translation has for "Open".
    QTranslator qtChinese;
    ASSERT_TRUE(qtChinese.load(QStringLiteral("qtbase_zh_CN"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        << "Qt's Chinese translation (qt6-translations-l10n) is not installed";
    const QString openTitle = qtChinese.translate("QFileDialog", "Open");
    ASSERT_FALSE(openTitle.isEmpty());
    ASSERT_NE(openTitle, QStringLiteral("Open"));
    const DialogCase cases[] = {
        {false, "Enter", {QStringLiteral("key"), QStringLiteral("Return")}},
        {true, "Enter", {QStringLiteral("key"), QStringLiteral("Return")}},
        // The first Escape closes the completion list, the second the dialog.
        {false, "Escape", {"key", "--delay", "200", "Escape", "Escape"}},
        {true, "Escape", {"key", "--delay", "200", "Escape", "Escape"}},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.windowManager ? " under openbox" : " alone"));
        if (XToolsMissing(c.windowManager))
            GTEST_SKIP() << "Xvfb, openbox, xdotool, xwininfo or xprop is not installed";
        XServer server({1280, 1024}, c.windowManager);
        ASSERT_TRUE(server.ok());
        QTemporaryDir settings;
        QTemporaryDir work;
        for (const char* name : {"room1.ini", "room2.ini"}) {
            QFile file(work.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[Option]\r\nOpen=01\r\n");
        }
        RunningProgram program(server, settings.path(), work.path());
        const QString window = program.waitForWindow(MainTitle);
        ASSERT_FALSE(window.isEmpty());
        const auto click = [&](int x, int y) {
            return server
                .run(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                      QStringLiteral("--window"), window, QString::number(x), QString::number(y),
                      QStringLiteral("click"), QStringLiteral("1")})
                .has_value();
        };
        ASSERT_TRUE(click(373, 204)); // 导入
        const QString dialog = program.waitForWindow(openTitle);
        ASSERT_FALSE(dialog.isEmpty());
        const QStringList before = program.visibleWindows();
        ASSERT_TRUE(server.run(QStringLiteral("xdotool"),
                               {QStringLiteral("type"), QStringLiteral("--delay"),
                                QStringLiteral("40"), QStringLiteral("roo")}));
        // The completion list drops down after the typing: waited for, up to
        // 3 s. A slow (sanitized) build may take the keys before the dialog's
        // box has the focus, and then no list drops down; what follows must
        // hold either way.
        program.waitForNewWindow(before, 3000);
        ASSERT_TRUE(server.run(QStringLiteral("xdotool"), c.keys));
        for (int i = 0; i < 100 && program.showing(openTitle); ++i)
            QThread::msleep(30);
        ASSERT_FALSE(program.showing(openTitle));
        ASSERT_TRUE(click(500, 204)); // 传送
        EXPECT_FALSE(program.waitForWindow(QStringLiteral("com error"), 3000).isEmpty())
            << "the click on 传送 was swallowed";
    }
}

} // namespace
} // namespace dalmora::test
