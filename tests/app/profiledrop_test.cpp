// A code profile dropped on the main window is imported as the import button
// imports it; anything but one file is refused before the drop, with the
// cursor showing it.

#include "app/profiledrop.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

namespace dalmora::test {
namespace {

// What a drag of `mime` over `target` comes to. Qt hands the moves and the
// drop only to a widget that accepted the drag's enter; a refused drag is
// dropped all the same here, to show that it imports nothing even then.
struct DragResult {
    bool enterAccepted = false;
    bool moveAccepted = false;
    bool dropAccepted = false;
};

DragResult Drag(QWidget* target, const QMimeData& mime) {
    const QPoint at(20, 20);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    DragResult result;
    QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(target, &enter);
    result.enterAccepted = enter.isAccepted();
    if (result.enterAccepted) {
        QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        move.setAccepted(false);
        QCoreApplication::sendEvent(target, &move);
        result.moveAccepted = move.isAccepted();
    }
    QDropEvent drop(QPointF(at), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QCoreApplication::sendEvent(target, &drop);
    result.dropAccepted = drop.isAccepted();
    return result;
}

// The drag as the filter sees it on its own, without Qt's drag bookkeeping:
// a refused enter, move or drop is ignored even when it came in accepted.
DragResult Filtered(QWidget* target, const QMimeData& mime) {
    auto* drop =
        target->findChild<QObject*>(QStringLiteral("ProfileDrop"), Qt::FindDirectChildrenOnly);
    EXPECT_NE(drop, nullptr);
    DragResult result;
    if (drop == nullptr)
        return result;
    const QPoint at(20, 20);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QDropEvent dropped(QPointF(at), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    bool* results[] = {&result.enterAccepted, &result.moveAccepted, &result.dropAccepted};
    QDropEvent* events[] = {&enter, &move, &dropped};
    for (int i = 0; i < 3; ++i) {
        events[i]->setAccepted(true);
        EXPECT_TRUE(drop->eventFilter(target, events[i]));
        *results[i] = events[i]->isAccepted();
    }
    return result;
}

QMimeData* Files(const QStringList& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    return mime;
}

class ProfileDropTest : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        profile = folder.filePath(QStringLiteral("room12.ini"));
        WriteBytes(profile, "[Option]\r\nOpen=7E 11\r\nClose=7E 12\r\nVideo=7E 13\r\n"
                            "Rgb=7E 14\r\nBaudRate=9600\r\nParity=\xC5\xBC\xD0\xA3\xD1\xE9\r\n");
        other = folder.filePath(QStringLiteral("other.ini"));
        WriteBytes(other, "[Option]\r\nOpen=01\r\n");
        MakeForms();
    }
    QStringList Boxes() const {
        return {form1->OpenEdit->text(),        form1->CloseEdit->text(),
                form1->VideoEdit->text(),       form1->RgbEdit->text(),
                form1->BuadList->currentText(), form1->ParityCheckList->currentText(),
                form1->COMlist->currentText()};
    }
    QByteArray Stored() const {
        return QFile::exists(config->settingsPath()) ? ReadBytes(config->settingsPath())
                                                     : QByteArray("(none)");
    }
    QTemporaryDir folder;
    QString profile;
    QString other;
};

TEST_F(ProfileDropTest, OneFileDroppedIsImportedAsTheImportButtonImportsIt) {
    // The import button with the file chosen in its dialog.
    dialogs.openAnswers.push_back(profile);
    form1->Button1->click();
    const QStringList byButton = Boxes();
    const QByteArray storedByButton = Stored();
    ASSERT_EQ(byButton[0], QStringLiteral("7E 11"));
    ASSERT_EQ(byButton[5], QStringLiteral("偶校验"));
    ASSERT_TRUE(storedByButton.contains(profile.toUtf8())) << storedByButton.toStdString();

    // The same window state and settings file again, from scratch, by a drop.
    form1.reset();
    ResetPortAndReceiver();
    QFile::remove(config->settingsPath());
    MakeForms();
    ASSERT_NE(Boxes(), byButton);
    std::unique_ptr<QMimeData> mime(Files({profile}));
    const DragResult result = Drag(form1.get(), *mime);
    EXPECT_TRUE(result.enterAccepted);
    EXPECT_TRUE(result.moveAccepted);
    EXPECT_TRUE(result.dropAccepted);
    EXPECT_EQ(Boxes(), byButton);
    EXPECT_EQ(Stored(), storedByButton);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(dialogs.openFolders.size(), 1u); // the drop asks nothing
}

TEST_F(ProfileDropTest, AFileDroppedOnACodeBoxIsAProfileTooButTextStaysTheBoxs) {
    std::unique_ptr<QMimeData> file(Files({profile}));
    EXPECT_TRUE(Drag(form1->RgbEdit, *file).dropAccepted);
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("7E 11"));
    EXPECT_EQ(form1->RgbEdit->text(), QStringLiteral("7E 14"));
    std::unique_ptr<QMimeData> second(Files({other}));
    EXPECT_TRUE(Drag(form1->BuadList->lineEdit(), *second).dropAccepted);
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("01"));

    // Plain text is the box's own business: the window imports nothing.
    const QByteArray stored = Stored();
    QMimeData text;
    text.setText(QStringLiteral("7E 99"));
    Drag(form1->RgbEdit, text);
    EXPECT_TRUE(form1->RgbEdit->text().contains(QStringLiteral("7E 99")));
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("01"));
    EXPECT_EQ(Stored(), stored);
}

TEST_F(ProfileDropTest, AnythingButOneFileIsRefusedBeforeTheDrop) {
    const QString missing = folder.filePath(QStringLiteral("gone.ini"));
    QMimeData text;
    text.setText(profile);
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/room12.ini"))});
    QMimeData nothing;
    std::unique_ptr<QMimeData> two(Files({profile, other}));
    std::unique_ptr<QMimeData> dir(Files({folder.path()}));
    std::unique_ptr<QMimeData> gone(Files({missing}));
    const struct {
        const char* what;
        const QMimeData* mime;
    } refused[] = {
        {"two files", two.get()}, {"a folder", dir.get()}, {"a file that is not there", gone.get()},
        {"text", &text},          {"a web address", &web}, {"nothing", &nothing},
    };
    const QStringList before = Boxes();
    const QByteArray stored = Stored();
    for (const auto& r : refused) {
        EXPECT_FALSE(Drag(form1.get(), *r.mime).enterAccepted) << r.what;
        const DragResult filtered = Filtered(form1.get(), *r.mime);
        EXPECT_FALSE(filtered.enterAccepted) << r.what;
        EXPECT_FALSE(filtered.moveAccepted) << r.what;
        EXPECT_FALSE(filtered.dropAccepted) << r.what;
        EXPECT_EQ(Boxes(), before) << r.what;
        EXPECT_EQ(Stored(), stored) << r.what;
    }
    // Several files or a folder on a code box: refused there too.
    for (const QMimeData* mime : {two.get(), dir.get()}) {
        EXPECT_FALSE(Drag(form1->OpenEdit, *mime).enterAccepted);
    }
    EXPECT_EQ(Boxes(), before);
    EXPECT_TRUE(form1->acceptDrops());
}

} // namespace
} // namespace dalmora::test
