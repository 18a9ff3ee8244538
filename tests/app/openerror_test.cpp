// The cause line of a failed open in the window's language: every sentence
// the port code can give, in Chinese and in English, and the one a person
// meets in the box and in the traffic log.

#include "app/language.h"
#include "app/openerror.h"
#include "app/trafficlog.h"
#include "serial/portfailure.h"
#include "serial/serialport.h"
#include "tests/support/window_fixture.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::test {
namespace {

using app::Language;

// True when any UTF-16 unit of `text` is U+3000 or above, the range that holds CJK punctuation and
// ideographs; "没有" passes, plain ASCII fails, and so would a Latin sentence ending only in "。"
// (U+3002).
bool HasChinese(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; });
}

// The words of `text` once the parts taken from the port's name (and the
// system's own error text) are taken out: what is left is the sentence.
QString Sentence(QString text, const QStringList& parts) {
    for (const QString& part : parts)
        text.remove(part);
    return text;
}

// One failure to describe: the failure record, the port name it is described for, and the pieces
// that must appear verbatim in the Chinese text and are removed before it is checked for English
// words.
struct OpenCase {
    serial::PortFailure failure;
    std::string path;
    QStringList parts; // taken from the name or the system, kept as they are
};

// Every sentence of DescribeOpenError: local devices, a named group, a busy
// port, gateways.
std::vector<OpenCase> Cases(const std::string& foreignGroupDevice) {
    // One case per kind of PortError with the errno that goes with it; cases with no name pass an
    // empty path and no parts, and the ELOOP ones carry the system's own error text as a part.
    std::vector<OpenCase> cases = {
        {{serial::PortError::NoSuchPort, ENOENT}, "/dev/ttyUSB7", {"/dev/ttyUSB7"}},
        {{serial::PortError::NoName}, "", {}},
        {{serial::PortError::BadName}, "", {}},
        {{serial::PortError::PathNotFolder, ENOTDIR}, "/dev/null/x", {"/dev/null/x"}},
        {{serial::PortError::PermissionDenied, EACCES}, "/dev/ttyS0", {"/dev/ttyS0"}},
        {{serial::PortError::Busy, EBUSY}, "/dev/ttyS9", {"/dev/ttyS9"}},
        {{serial::PortError::NotSerial, ENOTTY}, "/tmp/x", {"/tmp/x"}},
        {{serial::PortError::IsFolder, EISDIR}, "/dev/pts", {"/dev/pts"}},
        {{serial::PortError::NotResponding, EIO}, "/dev/ttyS3", {"/dev/ttyS3"}},
        {{serial::PortError::SettingsRefused, EINVAL}, "/dev/ttyS4", {"/dev/ttyS4"}},
        {{serial::PortError::Other, ELOOP},
         "/dev/loop",
         {"/dev/loop", QString::fromLocal8Bit(std::strerror(ELOOP))}},
        {{serial::PortError::BadGatewayName}, "tcp://", {"tcp://"}},
        {{serial::PortError::HostNotFound},
         "tcp://nowhere.invalid:3001",
         {"tcp://nowhere.invalid:3001", "nowhere.invalid"}},
        {{serial::PortError::LookupTimeout},
         "tcp://nowhere.invalid:3001",
         {"tcp://nowhere.invalid:3001", "nowhere.invalid"}},
        {{serial::PortError::ConnectionRefused, ECONNREFUSED},
         "tcp://127.0.0.1:3001",
         {"tcp://127.0.0.1:3001", "127.0.0.1", "3001"}},
        {{serial::PortError::Unreachable, EHOSTUNREACH},
         "tcp://10.9.9.9:3001",
         {"tcp://10.9.9.9:3001", "10.9.9.9"}},
        {{serial::PortError::ConnectTimeout, ETIMEDOUT},
         "tcp://10.9.9.9:3001",
         {"tcp://10.9.9.9:3001", "10.9.9.9"}},
        {{serial::PortError::GatewaySilent}, "rfc2217://[::1]:3002", {"rfc2217://[::1]:3002"}},
        {{serial::PortError::OptionRefused},
         "rfc2217://[::1]:3002",
         {"rfc2217://[::1]:3002", "tcp://[::1]:3002"}},
        {{serial::PortError::SettingsRefused}, "rfc2217://gw:3002", {"rfc2217://gw:3002"}},
        {{serial::PortError::GatewayClosed, ECONNRESET}, "tcp://gw:3001", {"tcp://gw:3001"}},
        {{serial::PortError::Other, ELOOP},
         "tcp://gw:3001",
         {"tcp://gw:3001", QString::fromLocal8Bit(std::strerror(ELOOP))}},
    };
    // The group case exists only when the caller could make a device owned by the dialout group;
    // its parts are the device path, the command line and the group name.
    if (!foreignGroupDevice.empty())
        cases.push_back(
            {{serial::PortError::PermissionDenied, EACCES},
             foreignGroupDevice,
             {QString::fromStdString(foreignGroupDevice),
              QStringLiteral("sudo usermod -aG dialout $USER"), QStringLiteral("dialout")}});
    return cases;
}

// Runs every case under Chinese and then English, checking the English text exactly and the
// Chinese one for agreement with the command line, for its kept parts and for having no leftover
// English words.
TEST(OpenErrorCause, EverySentenceOfThePortCodeInTheWindowsLanguage) {
    // A device of a group that the user is not in, for the group hint.
    QTemporaryDir dir;
    // A file in a scratch folder stands for a serial device; only its path and group matter.
    std::string foreign = dir.filePath(QStringLiteral("ttyUSB0")).toStdString();
    const group* dialout = ::getgrnam("dialout");
    // creat returns -1 on failure and close(-1) is then nonzero, so any failed step clears the
    // path; being root is needed for chown to give the file to dialout, and uid -1 leaves the
    // owner as it is.
    if (::close(::creat(foreign.c_str(), 0600)) != 0 || ::geteuid() != 0 || dialout == nullptr ||
        ::chown(foreign.c_str(), static_cast<uid_t>(-1), dialout->gr_gid) != 0)
        foreign.clear(); // (as the superuser only)
    const std::vector<OpenCase> cases = Cases(foreign);
    if (!foreign.empty()) {
        // Before any language is installed, the English text for the foreign-group device must
        // already carry the usermod hint.
        ASSERT_NE(serial::DescribeOpenError({serial::PortError::PermissionDenied, EACCES}, foreign)
                      .find("usermod -aG dialout"),
                  std::string::npos);
    }
    // Records in the test report whether the group case ran, since it is skipped silently for an
    // ordinary user.
    RecordProperty("group_hint_checked", foreign.empty() ? "no" : "yes");

    // Each pass installs one language and removes it at the end, so the next pass starts without
    // it.
    for (const Language language : {Language::Chinese, Language::English}) {
        ASSERT_TRUE(app::InstallLanguage(language));
        for (const OpenCase& c : cases) {
            const std::string english = serial::DescribeOpenError(c.failure, c.path);
            SCOPED_TRACE(english);
            const QString shown = app::ShownOpenError(c.failure, c.path);
            // In English the window shows exactly what DescribeOpenError gives; the Chinese checks
            // below are skipped.
            if (language == Language::English) {
                EXPECT_EQ(shown, QString::fromStdString(english));
                continue;
            }
            // Compared as UTF-8 bytes via toStdString against the command line's Chinese, built
            // from the same explanation of the failure.
            EXPECT_TRUE(HasChinese(shown)) << shown.toStdString();
            // The command line's Chinese is the window's, word for word.
            EXPECT_EQ(shown.toStdString(),
                      serial::ChineseOpenError(serial::ExplainOpenError(c.failure, c.path)));
            for (const QString& part : c.parts)
                EXPECT_TRUE(shown.contains(part)) << part.toStdString();
            // No English word of the sentence is left (names of protocols
            // and the command to type stay as they are written).
            const QString words =
                Sentence(shown, c.parts + QStringList{"RFC 2217", "COM-PORT-OPTION",
                                                      "sudo usermod -aG dialout $USER", "tcp://",
                                                      "ttyUSB0", "rfc2217://", "IPv6"});
            // Two or more ASCII letters in a row count as an English word: "No" fails, while a
            // lone letter or digits pass.
            EXPECT_FALSE(words.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}"))))
                << shown.toStdString();
        }
        app::RemoveLanguage();
    }
    // No failure, no cause: as in English.
    EXPECT_EQ(serial::DescribeOpenError({}, "/dev/ttyS0"), "");
    // An empty failure gives an empty cause in both the command-line and the window text.
    EXPECT_TRUE(app::ShownOpenError({}, "/dev/ttyS0").isEmpty());
}

// What a gateway said when it closed the connection, and the address of a
// host name with several that failed last, are parts of the sentence: they
// stay as they are, the rest is in the window's language.
TEST(OpenErrorCause, AGatewaysWordsAndTheLastAddressTriedStayInTheChineseSentence) {
    struct Case {
        serial::PortFailure failure;
        std::string path;
        std::string english;
        QStringList parts;
    };
    // A GatewayClosed failure whose `words` carry what the gateway said; that quote must stay in
    // English inside the Chinese text.
    const auto closedSaying = [] {
        serial::PortFailure f{serial::PortError::GatewayClosed, ECONNRESET};
        f.words = "Device open failure: Value or file not found";
        return f;
    };
    // Builds a connect failure on one address of a host name with several: `tried` and `addresses`
    // are the counts the sentence cites, e.g. 1 of 3 tried in time, with ::1 the last.
    const auto lastOf = [](serial::PortError kind, int error, const char* address,
                           std::size_t tried, std::size_t addresses) {
        serial::PortFailure f{kind, error};
        f.address = address;
        f.tried = tried;
        f.addresses = addresses;
        return f;
    };
    const Case cases[] = {
        {closedSaying(),
         "tcp://gw:3001",
         "The gateway at tcp://gw:3001 closed the connection during the open; it said: \"Device "
         "open failure: Value or file not found\".",
         {"tcp://gw:3001", "Device open failure: Value or file not found"}},
        {lastOf(serial::PortError::ConnectionRefused, ECONNREFUSED, "127.0.0.2", 2, 2),
         "tcp://late.test:3001",
         "The connection to tcp://late.test:3001 was refused: nothing listens on port 3001 of "
         "late.test (127.0.0.2, the last of the 2 addresses of late.test).",
         {"tcp://late.test:3001", "3001", "late.test", "127.0.0.2", "2"}},
        {lastOf(serial::PortError::ConnectTimeout, ETIMEDOUT, "::1", 1, 3),
         "tcp://late.test:3001",
         "The connection to tcp://late.test:3001 timed out: no answer from late.test within 2 s "
         "(::1, the last of 1 of the 3 addresses of late.test tried in time).",
         {"tcp://late.test:3001", "late.test", "::1", "1", "3", "2"}},
    };
    // Only Chinese is checked against parts and leftover letters; English is checked afterwards
    // against the exact sentences.
    ASSERT_TRUE(app::InstallLanguage(Language::Chinese));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(serial::DescribeOpenError(c.failure, c.path), c.english);
        const QString shown = app::ShownOpenError(c.failure, c.path);
        EXPECT_TRUE(HasChinese(shown)) << shown.toStdString();
        EXPECT_EQ(shown.toStdString(),
                  serial::ChineseOpenError(serial::ExplainOpenError(c.failure, c.path)));
        for (const QString& part : c.parts)
            EXPECT_TRUE(shown.contains(part)) << part.toStdString();
        EXPECT_FALSE(
            Sentence(shown, c.parts).contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}"))))
            << shown.toStdString();
    }
    // The Chinese language is removed before English is installed, so only one is installed at a
    // time.
    app::RemoveLanguage();
    ASSERT_TRUE(app::InstallLanguage(Language::English));
    for (const Case& c : cases)
        EXPECT_EQ(app::ShownOpenError(c.failure, c.path), QString::fromStdString(c.english));
    app::RemoveLanguage();
}

// Uses FormsTest as it is; the test makes the forms itself after installing each language.
class OpenErrorWindow : public FormsTest {};

TEST_F(OpenErrorWindow, TheBoxAndTheLogGiveTheCauseInTheWindowsLanguage) {
    const QString missing = QStringLiteral("/dev/ttyNoSuchPort9");
    struct Expected {
        Language language;
        QString cause;
        QString logged;
    };
    const Expected cases[] = {
        {Language::Chinese, QStringLiteral("没有这个设备：") + missing + QStringLiteral("。"),
         QStringLiteral("串口打开失败：没有这个设备：") + missing + QStringLiteral("。")},
        {Language::English, QStringLiteral("No such device: ") + missing + QStringLiteral("."),
         QStringLiteral("Port could not be opened: No such device: ") + missing +
             QStringLiteral(".")},
    };
    // Each pass makes fresh forms after installing the language and destroys them before removing
    // it.
    for (const Expected& e : cases) {
        ASSERT_TRUE(app::InstallLanguage(e.language));
        MakeForms();
        form1->ShowTrafficLog();
        // Cleared so that the single box checked below is the one from this failed open.
        boxes.shown.clear();
        form1->COMlist->setEditText(missing);
        form1->Button2->click();
        ASSERT_EQ(boxes.shown.size(), 1u);
        // The box's title is the same Chinese text in both languages; only its detail follows the
        // language.
        EXPECT_EQ(boxes.shown[0].text, "串口打开错误");
        EXPECT_EQ(QString::fromStdString(boxes.shown[0].detail), e.cause);
        const QStringList lines = form1->trafficLog()->lines();
        ASSERT_FALSE(lines.isEmpty());
        // Only the end of the last log line is compared, so whatever precedes the message on that
        // line is not checked.
        EXPECT_TRUE(lines.back().endsWith(e.logged)) << lines.back().toStdString();
        form1->trafficLog()->close();
        // The window is destroyed while its language is still installed, before RemoveLanguage.
        form1.reset();
        app::RemoveLanguage();
    }
}

} // namespace
} // namespace dalmora::test
