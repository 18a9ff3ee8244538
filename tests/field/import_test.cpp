// Profiles that are no profiles: each import returns within a second with the
// defaults (as for a file that cannot be read) or with what it can read of
// the file, and the tool goes on.

#include "settings/inifile.h"
#include "tests/field/field_forms.h"

#include <QDir>
#include <QElapsedTimer>

#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;

struct Shown {
    QString open, close, video, rgb, baud, parity;
};

const Shown Defaults{"0", "0", "0", "0", "9600", QStringLiteral("无校验")};

struct ImportCase {
    const char* what;
    // Makes the file in `folder` and gives its path.
    std::function<QString(const QString& folder)> make;
    Shown expected;
};

void PrintTo(const ImportCase& c, std::ostream* os) {
    *os << c.what;
}

// Joins `folder` and `name` with a single '/', writes the bytes there and returns that path, so
// each case's `make` can return its result straight away.
QString Make(const QString& folder, const char* name, const QByteArray& bytes) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    WriteBytes(path, bytes);
    return path;
}

// The fixed seed 99 gives the same bytes on every run. A draw divisible by 4 makes a NUL, so about
// a quarter of the bytes are NUL. Otherwise a second draw supplies the low byte.
QByteArray Binary(std::size_t count) {
    std::mt19937 random(99);
    QByteArray bytes(static_cast<qsizetype>(count), '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random() % 4 == 0 ? 0 : random() & 0xFF);
    return bytes;
}

const ImportCase Cases[] = {
    {"a sparse 50 MB file",
     [](const QString& folder) {
         const QString path = Make(folder, "big.ini", "[Option]\r\nOpen=7E 01\r\n");
         // Extending the file with truncate leaves it sparse. Its first bytes still hold Open=7E
         // 01, yet the case expects Defaults, so a file this large is not read at all.
         EXPECT_EQ(::truncate(path.toLocal8Bit().constData(), 50l * 1024 * 1024), 0);
         return path;
     },
     Defaults},
    {"binary bytes with NULs around a readable section",
     [](const QString& folder) {
         // The explicit length 37 keeps the NUL inside the Rgb value; a plain C string would end
         // there. The expected Rgb text keeps that NUL through fromUtf8 with length 6.
         return Make(folder, "binary.ini",
                     Binary(4096) +
                         QByteArray("\r\n[Option]\r\nClose=02 03\r\nRgb=7E\0 05\r\n", 37) +
                         Binary(60000));
     },
     {"0", "02 03", "0", QString::fromUtf8("7E\0 05", 6), "9600", QStringLiteral("无校验")}},
    {"invalid GBK",
     [](const QString& folder) {
         // Each invalid byte is expected to show as U+FFFD. The space 0x20 between the first two
         // survives, and the valid Close line is still read.
         return Make(folder, "gbk.ini",
                     "[Option]\r\nOpen=\x81\x20\xFF\r\nClose=7E 02\r\nParity=\xFE\r\n"
                     "BaudRate=\xA1\r\n");
     },
     {QStringLiteral("\uFFFD \uFFFD"), "7E 02", "0", "0", QStringLiteral("\uFFFD"),
      QStringLiteral("\uFFFD")}},
    {"a FIFO that nobody writes",
     [](const QString& folder) {
         const QString path = folder + QStringLiteral("/fifo.ini");
         // With no writer on the FIFO, a blocking open for reading would wait forever, so this
         // case checks that the one-second limit holds.
         EXPECT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
         return path;
     },
     Defaults},
    {"/dev/zero", [](const QString&) { return QStringLiteral("/dev/zero"); }, Defaults},
    {"a folder",
     [](const QString& folder) {
         const QString path = folder + QStringLiteral("/folder.ini");
         // Making the inner folder gives folder.ini a real, non-empty directory at the profile's
         // path.
         EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/inner")));
         return path;
     },
     Defaults},
    {"a link to itself",
     [](const QString& folder) {
         const QString path = folder + QStringLiteral("/loop.ini");
         // The relative target names the link itself, so any attempt to follow it loops.
         EXPECT_EQ(::symlink("loop.ini", path.toLocal8Bit().constData()), 0);
         return path;
     },
     Defaults},
};

class StrangeImports : public FieldForms, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(StrangeImports, ReturnWithinASecondWithWhatCanBeRead) {
    const ImportCase& c = GetParam();
    MakeForms();
    QTemporaryDir folder;
    // The four edits are set to "before", so expecting "0" proves the import wrote the defaults
    // rather than leaving the old text in place.
    const QString path = c.make(folder.path());
    for (QLineEdit* edit : {form1->OpenEdit, form1->CloseEdit, form1->VideoEdit, form1->RgbEdit})
        edit->setText(QStringLiteral("before"));

    // The import button takes its file name from this queue.
    dialogs.openAnswers.push_back(path);
    QElapsedTimer clock;
    clock.start();
    form1->Button1->click();
    const qint64 took = clock.elapsed();
    // The time goes into the test report as a property, whether or not the limit below holds.
    RecordProperty("import_ms", std::to_string(took));
    EXPECT_LT(took, 1000);

    EXPECT_EQ(form1->OpenEdit->text(), c.expected.open);
    EXPECT_EQ(form1->CloseEdit->text(), c.expected.close);
    EXPECT_EQ(form1->VideoEdit->text(), c.expected.video);
    EXPECT_EQ(form1->RgbEdit->text(), c.expected.rgb);
    EXPECT_EQ(form1->BuadList->currentText(), c.expected.baud);
    EXPECT_EQ(form1->ParityCheckList->currentText(), c.expected.parity);
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_TRUE(boxes.shown.empty());
    // The port choice was stored with the profile's path.
    EXPECT_EQ(settings::IniFile("Dalmora.ini").ReadString("COM", "PreFile", "(none)"),
              path.toStdString());

    // The tool goes on: a good profile imports after it.
    const QString good = Make(folder.path(), "good.ini", "[Option]\r\nOpen=7E 09\r\n");
    // A second, well-formed profile shows the earlier strange one left nothing stuck.
    dialogs.openAnswers.push_back(good);
    form1->Button1->click();
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("7E 09"));
}

INSTANTIATE_TEST_SUITE_P(Field, StrangeImports, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<ImportCase>& info) {
                             // Test names may hold only letters and digits, so every other
                             // character is dropped; for example, "/dev/zero" becomes "devzero".
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace
} // namespace dalmora::test
