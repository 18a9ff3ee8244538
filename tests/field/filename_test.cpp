// Profiles whose names are no UTF-8, as a Windows share or an old USB stick
// brings them (会议室.ini in GBK beside 报告厅.ini): a drop reaches the very
// file that was dropped, and a name that a file dialog can only show with
// U+FFFD is refused with a message rather than read or written as another
// name.

#include "app/filedialogs.h"
#include "settings/inifile.h"
#include "tests/field/field_forms.h"

#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <filesystem>
#include <set>

namespace dalmora::test {
namespace {

namespace fs = std::filesystem;

const QByteArray MeetingRoomGbk = "\xBB\xE1\xD2\xE9\xCA\xD2.ini"; // 会议室.ini
const QByteArray LectureHallGbk = "\xB1\xA8\xB8\xE6\xCC\xFC.ini"; // 报告厅.ini
const std::string Refusal = "文件名无法识别，请改名后再试";

class GbkNames : public FieldForms {
protected:
    void SetUp() override {
        FieldForms::SetUp();
        ASSERT_TRUE(folder.isValid());
        // The names made as a GBK terminal makes them.
        QProcess shell;
        shell.setWorkingDirectory(folder.path());
        shell.start(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("printf '[Option]\\r\\nOpen=7E 11\\r\\n' > \"$(printf '会议室' "
                            "| iconv -t GBK).ini\" && printf '[Option]\\r\\nOpen=7E 22\\r\\n'"
                            " > \"$(printf '报告厅' | iconv -t GBK).ini\"")});
        ASSERT_TRUE(shell.waitForFinished(10000));
        ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        ASSERT_EQ(names(), (std::set<std::string>{MeetingRoomGbk.toStdString(),
                                                  LectureHallGbk.toStdString()}));
        MakeForms();
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder.path().toStdString()))
            found.insert(entry.path().filename().string());
        return found;
    }
    QByteArray bytePath(const QByteArray& name) const {
        return QFile::encodeName(folder.path()) + '/' + name;
    }
    // The name as Qt's file dialog lists it: undecodable bytes as U+FFFD.
    QString shownPath(const QByteArray& name) const { return QFile::decodeName(bytePath(name)); }

    // A drop of a file from a file manager: its URL carries the bytes.
    void drop(const QByteArray& name) {
        QMimeData mime;
        mime.setUrls({QUrl::fromEncoded("file://" + bytePath(name).toPercentEncoding("/"))});
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form1.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form1.get(), &dropped);
        ASSERT_TRUE(dropped.isAccepted());
    }

    QTemporaryDir folder;
};

TEST_F(GbkNames, ADroppedProfileIsTheFileDroppedAndNoOther) {
    drop(MeetingRoomGbk);
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("7E 11"));
    drop(LectureHallGbk);
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("7E 22"));
    drop(MeetingRoomGbk);
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("7E 11"));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(errors.messages.empty());
    // [COM] names the profile: in the GBK settings file, by its own bytes.
    const QByteArray stored = ReadBytes(config->settingsPath());
    EXPECT_TRUE(stored.contains("PreFile=" + bytePath(MeetingRoomGbk) + "\r\n"))
        << stored.toStdString();
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(GbkNames, ANameTheDialogCannotShowExactlyIsRefusedAndNothingIsReadOrWritten) {
    form1->OpenEdit->setText(QStringLiteral("7E 33"));
    const QString shown = shownPath(MeetingRoomGbk);
    ASSERT_TRUE(shown.contains(QChar::ReplacementCharacter));

    dialogs.openAnswers.push_back(shown);
    form1->Button1->click();
    dialogs.saveAnswers.push_back(shown);
    form1->Button4->click();

    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const ShownBox& box : boxes.shown) {
        EXPECT_EQ(box.text, Refusal);
        EXPECT_EQ(box.caption, ComError);
        EXPECT_EQ(box.detail, shown.toStdString());
    }
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("7E 33")) << "nothing was imported";
    EXPECT_FALSE(QFile::exists(config->settingsPath())) << "nothing was stored";
    EXPECT_EQ(names().size(), 2u) << "no file named with U+FFFD was made";
    EXPECT_EQ(ReadBytes(QFile::decodeName(bytePath(MeetingRoomGbk))), QByteArray())
        << "(the shown name leads to no file)";

    // A Chinese name in UTF-8 is the dialog's own: exported as it is shown.
    dialogs.saveAnswers.push_back(folder.filePath(QStringLiteral("会议室")));
    form1->Button4->click();
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_TRUE(names().count("会议室.ini")) << "UTF-8 name";
}

TEST(FileNameBytes, OnlyATextThatStandsForItsNameExactlyHasBytes) {
    EXPECT_EQ(app::FileNameBytes(QStringLiteral("/tmp/会议室.ini")),
              QByteArray("/tmp/\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4.ini"));
    EXPECT_EQ(app::FileNameBytes(QStringLiteral("/tmp/\U0001F600.ini")),
              QByteArray("/tmp/\xF0\x9F\x98\x80.ini"));
    EXPECT_EQ(app::FileNameBytes(QFile::decodeName("/tmp/\xBB\xE1.ini")), std::nullopt);
    EXPECT_EQ(app::FileNameBytes(QString(QChar(0xDC80))), std::nullopt);
}

} // namespace
} // namespace dalmora::test
