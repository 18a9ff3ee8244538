// The services under the handlers: the real message box and error box, the
// error text, the guard around handlers, the display check, the port list's
// order and Qt's file dialogs.

#include "app/display.h"
#include "tests/support/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <map>
#include <stdexcept>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

struct SeenBox {
    QString text;
    QString informative;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    Qt::WindowModality modality = Qt::NonModal;
    int width = 0;
    int captionWidth = 0; // of the title in a 10-point bold title font
    Qt::WindowFlags flags;
};

// Looks at the message box once it is open, then closes it with its button.
void SeeAndCloseNextBox(SeenBox& seen, bool& found) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [&seen, &found, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        found = true;
        seen.text = box->text();
        seen.informative = box->informativeText();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        seen.modality = box->windowModality();
        seen.width = box->frameGeometry().width();
        QFont title = box->font();
        title.setBold(true);
        title.setPointSize(10);
        seen.captionWidth = QFontMetrics(title).horizontalAdvance(box->windowTitle());
        seen.flags = box->windowFlags();
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        box->buttons().front()->click();
        poll->deleteLater();
    });
    poll->start();
}

TEST(MessageBox, ModalOverTheApplicationWithOkAloneAndNoIcon) {
    SeenBox seen;
    bool found = false;
    SeeAndCloseNextBox(seen, found);
    app::QtMessageBoxService service;
    service.showWithDetail("串口打开错误", "com error", "Permission denied for /dev/ttyS0 <x>.");
    ASSERT_TRUE(found);
    EXPECT_EQ(seen.text, QStringLiteral("串口打开错误"));
    EXPECT_EQ(seen.title, QStringLiteral("com error"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QStringList({QStringLiteral("OK")}));
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    // (The path is glued by word joiners, which break no line and show nothing.)
    EXPECT_TRUE(QString(seen.informative)
                    .remove(QChar(0x2060))
                    .contains(QStringLiteral("Permission denied for /dev/ttyS0 &lt;x&gt;.")))
        << seen.informative.toStdString();

    // Without a cause there is no second line.
    seen = {};
    found = false;
    SeeAndCloseNextBox(seen, found);
    service.show("下传成功", "DOWN LOAD OK!");
    ASSERT_TRUE(found);
    EXPECT_EQ(seen.text, QStringLiteral("下传成功"));
    EXPECT_EQ(seen.title, QStringLiteral("DOWN LOAD OK!"));
    EXPECT_TRUE(seen.informative.isEmpty());
}

TEST(ErrorBox, ErrorIconOkAndTheProgramNameAsCaption) {
    SeenBox seen;
    bool found = false;
    SeeAndCloseNextBox(seen, found);
    app::QtErrorReporter reporter;
    reporter.report("Unable to write to Dalmora.ini");
    ASSERT_TRUE(found);
    EXPECT_EQ(seen.text, QStringLiteral("Unable to write to Dalmora.ini."));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.title, QStringLiteral("test_app")); // the program file's name
    EXPECT_EQ(seen.buttons, QStringList({QStringLiteral("OK")}));
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
}

// What a title bar holds beside its caption: a 16-pixel icon, up to three
// buttons of about 20 pixels and some 24 pixels of padding.
constexpr int TitleBarAllowance = 16 + 3 * 20 + 24;

void ExpectRoomForTheCaption(const SeenBox& seen) {
    EXPECT_GE(seen.width, seen.captionWidth + TitleBarAllowance)
        << seen.title.toStdString() << ": caption " << seen.captionWidth << " px";
    EXPECT_TRUE(seen.flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(seen.flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(seen.flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST(MessageBox, EveryCaptionOfTheToolHasRoomInTheTitleBar) {
    struct Message {
        const char* text;
        const char* caption;
        const char* detail;
    };
    const Message messages[] = {
        {"设置成功", "关机延时!", ""},      {"设置成功", "电动幕联动", ""},
        {"设置成功", "投影机联动", ""},     {"下传成功", "DOWN LOAD OK!", ""},
        {"串口未开", "com error", ""},      {"数据有错，检查开代码", "com error", ""},
        {"串口打开错误", "com error", "x"},
    };
    app::QtMessageBoxService service;
    for (const Message& m : messages) {
        SeenBox seen;
        bool found = false;
        SeeAndCloseNextBox(seen, found);
        service.showWithDetail(m.text, m.caption, m.detail);
        ASSERT_TRUE(found) << m.caption;
        ExpectRoomForTheCaption(seen);
    }
    SeenBox seen;
    bool found = false;
    SeeAndCloseNextBox(seen, found);
    app::QtErrorReporter().report("x");
    ASSERT_TRUE(found);
    ExpectRoomForTheCaption(seen);
}

TEST(ErrorBox, FullStopOnlyAfterACharacterThatSortsAfterIt) {
    const std::map<std::string, std::string> cases = {
        {"Unable to write to Dalmora.ini", "Unable to write to Dalmora.ini."},
        {"done.", "done."},
        {"what!", "what!"},  // '!' sorts before '.'
        {"a-", "a-"},        // so does '-'
        {"path/", "path/."}, // '/' sorts after it
        {"0", "0."},
        {"写入失败", "写入失败."}, // any non-ASCII character sorts after it
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(app::ErrorBoxText(message), shown) << message;
}

TEST(Guard, AnErrorEndsTheHandlerAndIsReported) {
    FakeErrors errors;
    int reached = 0;
    EXPECT_FALSE(app::Guarded(errors, [&] {
        ++reached;
        throw std::runtime_error("Unable to write to /x/p.ini");
        ++reached;
    }));
    EXPECT_FALSE(app::Guarded(errors, [] { throw 42; }));
    EXPECT_TRUE(app::Guarded(errors, [&] { ++reached; }));
    EXPECT_EQ(reached, 2);
    EXPECT_EQ(errors.messages, (std::vector<std::string>{"Unable to write to /x/p.ini", ""}));
}

TEST(Display, MissingDisplayIsSaidInOneLine) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> expected;
    };
    const std::string noDisplay = "dalmora: no graphical display available (DISPLAY is not set)";
    const std::string noWayland =
        "dalmora: no graphical display available (WAYLAND_DISPLAY is not set)";
    const Case cases[] = {
        {{}, noDisplay},
        {{{"DISPLAY", ""}}, noDisplay},
        {{{"DISPLAY", ":0"}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "xcb"}}, noDisplay},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, noDisplay},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":1"}}, noWayland},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "w"}}, std::nullopt},
        {{{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":0"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto lookup = [&c](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        const auto found = c.environment.find("QT_QPA_PLATFORM");
        EXPECT_EQ(app::MissingDisplay(lookup), c.expected)
            << (found == c.environment.end() ? "(no platform)" : found->second);
    }
}

// Runs `act` on the dialog once it is open; a dialog that `act` leaves open
// is cancelled a little later, so a failing test cannot hang.
void OnceOpen(const char* name, std::function<void(QFileDialog&)> act) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [name, act, poll] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != QLatin1String(name))
            return;
        poll->deleteLater();
        act(*dialog);
        QTimer::singleShot(1000, dialog, [dialog] {
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                dialog->reject();
            }
        });
    });
    poll->start();
}

// What the user types into the dialog's name box before pressing its button.
void Type(QFileDialog& dialog, const QString& name) {
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
}

TEST(FileDialogs, FiltersFolderAndLastChosenName) {
    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("room.ini"));
    QWidget owner;
    app::QtFileDialogs dialogs(&owner);
    // Nothing is built before a dialog is first needed.
    EXPECT_TRUE(owner.findChildren<QFileDialog*>().isEmpty());

    QStringList filters;
    QString selectedFilter;
    QString directory;
    const QFileDialog* firstShown = nullptr;
    OnceOpen("OpenDialog1", [&](QFileDialog& dialog) {
        firstShown = &dialog;
        filters = dialog.nameFilters();
        selectedFilter = dialog.selectedNameFilter();
        directory = dialog.directory().absolutePath();
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile); // the file need not exist
        Type(dialog, chosen);
        static_cast<QDialog&>(dialog).accept(); // as the dialog's own button does
    });
    EXPECT_EQ(dialogs.chooseProfileToOpen(folder.path()), chosen);
    EXPECT_EQ(owner.findChild<QFileDialog*>(QStringLiteral("OpenDialog1")), firstShown);
    EXPECT_EQ(dialogs.OpenDialog1, firstShown);
    EXPECT_EQ(filters, QStringList({"Text files (*.ini)", "All files (*.*)"}));
    EXPECT_EQ(selectedFilter, QStringLiteral("Text files (*.ini)"));
    EXPECT_EQ(directory, folder.path());

    // Cancelled: nothing; the name chosen last is offered again.
    QStringList offered;
    const QFileDialog* secondShown = nullptr;
    OnceOpen("OpenDialog1", [&](QFileDialog& dialog) {
        secondShown = &dialog;
        offered = dialog.selectedFiles();
        dialog.reject();
    });
    EXPECT_EQ(dialogs.chooseProfileToOpen(folder.path()), std::nullopt);
    EXPECT_EQ(offered, QStringList({chosen}));
    EXPECT_EQ(secondShown, firstShown); // the same dialog, kept for the run
    EXPECT_EQ(owner.findChild<QFileDialog*>(QStringLiteral("SaveDialog1")), nullptr);

    bool confirmsOverwrite = true;
    QString saveFilter;
    QString saveDirectory;
    OnceOpen("SaveDialog1", [&](QFileDialog& dialog) {
        EXPECT_EQ(&dialog, owner.findChild<QFileDialog*>(QStringLiteral("SaveDialog1")));
        saveDirectory = QFileInfo(dialog.directory().absolutePath()).canonicalFilePath();
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        confirmsOverwrite = !dialog.testOption(QFileDialog::DontConfirmOverwrite);
        saveFilter = dialog.selectedNameFilter();
        EXPECT_TRUE(dialog.defaultSuffix().isEmpty());
        Type(dialog, folder.filePath(QStringLiteral("out")));
        static_cast<QDialog&>(dialog).accept(); // as the dialog's own button does
    });
    EXPECT_EQ(dialogs.chooseProfileToSave(), folder.filePath(QStringLiteral("out")));
    EXPECT_FALSE(confirmsOverwrite);
    EXPECT_EQ(saveFilter, QStringLiteral("Text files (*.ini)"));
    // Built after the open dialog was used elsewhere, the save dialog still
    // starts where a dialog built at the tool's start would: the working folder.
    EXPECT_EQ(saveDirectory.toStdString(),
              QFileInfo(QDir::currentPath()).canonicalFilePath().toStdString());
}

} // namespace
} // namespace dalmora::test
