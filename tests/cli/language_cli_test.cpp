// The command line in the user's language: --lang, else the first English or
// Chinese entry of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, else Chinese. Only
// the texts for people change; the JSON and the exit codes do not.
#include "tests/cli/cli_fixture.h"
#include "tools/cli/language.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <iconv.h>
#include <locale.h>
#include <string_view>

namespace dalmora::test {
namespace {

// The JSON as the tool printed it, every "ms" (a time, different on each
// run) set to 0; everything else byte for byte.
QString WithoutTimes(const QString& out) {
    const std::function<QJsonValue(const QJsonValue&)> clear = [&](const QJsonValue& value) {
        if (value.isArray()) {
            QJsonArray array;
            for (const QJsonValue& item : value.toArray())
                array.append(clear(item));
            return QJsonValue(array);
        }
        if (!value.isObject())
            return value;
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = it.key() == QLatin1String("ms") ? QJsonValue(0) : clear(it.value());
        return QJsonValue(object);
    };
    const QJsonDocument document = QJsonDocument::fromJson(out.toUtf8());
    EXPECT_TRUE(document.isObject()) << out;
    return QString::fromUtf8(
        QJsonDocument(clear(document.object()).toObject()).toJson(QJsonDocument::Compact));
}

// A run of three or more words of English (letters only, one blank apart):
// a sentence that was left untranslated.
const QRegularExpression EnglishRun(QStringLiteral("[A-Za-z]{2,}(?: [A-Za-z]{2,}){2,}"));
// Chinese characters and full-width forms.
const QRegularExpression Cjk(QStringLiteral("[\\x{3000}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));

// `text` without the words that stay as they are in either language: the
// arguments of the command line and the command lines a text shows.
QString WithoutArguments(QString text, const QStringList& args) {
    for (const QString& arg : args)
        if (arg.size() > 1)
            text.remove(arg);
    static const QRegularExpression commandLine(QStringLiteral("dalmora-cli [^（）\\n]*"));
    return text.remove(commandLine);
}

// `text` without the stored values that English shows as a file holds them
// with their meaning beside them ("无校验   (None)", "1分钟 (1 min)"): a
// stored value without its English stays, and fails the test.
QString WithoutDesignValues(QString text, const QStringList& args) {
    for (const cli::MessageText& value : cli::EnglishValues())
        text.remove(QRegularExpression(
            QRegularExpression::escape(QString::fromUtf8(value.chinese)) + QStringLiteral(" +\\(") +
            QRegularExpression::escape(QString::fromUtf8(value.english)) + QStringLiteral("\\)")));
    return WithoutArguments(text, args);
}

class CliLanguage : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        WriteBytes(root() + QStringLiteral("/room.ini"), OptionSection(CodeSet{}));
        WriteBytes(root() + QStringLiteral("/linked.ini"), OptionSection(CodeSet{}) + RoomLinkage);
        CodeSet bad;
        bad.video = "7E ZZ";
        WriteBytes(root() + QStringLiteral("/bad.ini"), OptionSection(bad));
        // A misspelt linkage key, a key no tool reads and four codes left at 0.
        WriteBytes(root() + QStringLiteral("/odd.ini"),
                   "[Option]\r\nVolume=3\r\nParity=7\r\n[Linkage]\r\nShutdwnDelay=5\r\n");
        WriteBytes(root() + QStringLiteral("/badlink.ini"),
                   OptionSection(CodeSet{}) + LinkageSection("12", "on", "off"));
    }
};

// The same commands in English and in Chinese: the same exit code and the
// same JSON; for people, the headline in the language asked for, and every
// other line too: no English sentence in Chinese, no Chinese in English
// but the design's values.
TEST_F(CliLanguage, OnlyTheTextsForPeopleChangeWithTheLanguage) {
    SimProcess sim({});
    const QString port = QString::fromStdString(sim.devicePath());
    ASSERT_FALSE(port.isEmpty()) << sim.errorOutput();
    SimProcess silent({"--silent"});
    const QString quiet = QString::fromStdString(silent.devicePath());
    ASSERT_FALSE(quiet.isEmpty()) << silent.errorOutput();
    SimProcess noScreen({"--no-answer", "screen"});
    const QString deaf = QString::fromStdString(noScreen.devicePath());
    ASSERT_FALSE(deaf.isEmpty()) << noScreen.errorOutput();
    const QString fast = QStringLiteral("0.3");
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
        const char* chinese; // the headline in each language, on standard
        const char* english; // output (success) or standard error
    };
    const Case cases[] = {
        {"download",
         {"download", "--profile", "room.ini", "--port", port},
         0,
         "下传成功",
         "Download successful"},
        {"set", {"set", "delay", "5", "--port", port}, 0, "设置成功", "Setting accepted"},
        {"apply",
         {"apply", "--profile", "room.ini", "--port", port, "--retries", "1"},
         0,
         "download: 下传成功",
         "download: Download successful"},
        {"apply with linkage",
         {"apply", "--profile", "linked.ini", "--port", port},
         0,
         "delay 5分钟: 设置成功",
         "delay 5 min: Setting accepted"},
        {"apply's settings in words",
         {"apply", "--profile", "linked.ini", "--port", port},
         0,
         "projector 否: 设置成功",
         "projector No: Setting accepted"},
        {"a setting of apply unconfirmed",
         {"apply", "--profile", "linked.ini", "--port", deaf, "--timeout", fast},
         5,
         "第 3 步（共 4 步），screen 是：",
         "step 3 of 4, screen Yes: "},
        {"profile show's values",
         {"profile", "show", "linked.ini"},
         0,
         "  ShutdownDelay=5分钟\n",
         "  ShutdownDelay=5分钟   (5 min)\n"},
        {"profile show's parity",
         {"profile", "show", "room.ini"},
         0,
         "  Parity=无校验\n",
         "  Parity=无校验   (None)\n"},
        {"malformed code",
         {"download", "--profile", "bad.ini", "--port", port},
         3,
         "数据有错，检查视频代码",
         "Invalid data: check the Video code"},
        {"check",
         {"check", "--type", "video", "7E ZZ"},
         3,
         "数据有错，检查视频代码",
         "Invalid data: check the Video code"},
        {"check ok", {"check", "7E 01"}, 0, "整帧：7E 03 00 05 7E 01", "frame: 7E 03 00 05 7E 01"},
        {"port error",
         {"set", "screen", "on", "--port", root() + QStringLiteral("/no-such-port")},
         4,
         "串口打开错误",
         "The serial port could not be opened"},
        {"no acknowledgement",
         {"download", "--profile", "room.ini", "--port", quiet, "--timeout", fast},
         5,
         "内没有收到开代码（类型 5）的确认",
         "no acknowledgement of the Open code (type 5)"},
        {"a step of apply",
         {"apply", "--profile", "linked.ini", "--port", quiet, "--timeout", fast},
         5,
         "第 1 步（共 4 步）",
         "step 1 of 4"},
        {"bad linkage value",
         {"apply", "--profile", "badlink.ini", "--port", port},
         3,
         "不是关机延时",
         "is not a shutdown delay"},
        {"dry run",
         {"apply", "--dry-run", "--profile", "linked.ini", "--port", port},
         0,
         "试运行：没有打开串口。",
         "Dry run: the port was not opened."},
        {"state", {"state"}, 0, "没有应用记录", "no apply recorded"},
        {"profile init", {"profile", "init", "new.ini", "--force"}, 0, "已写入", "wrote"},
        {"profile show", {"profile", "show", "room.ini"}, 0, "[Option]", "[Option]"},
        {"profile show odd",
         {"profile", "show", "odd.ini"},
         3,
         "不是联动设置",
         "is no linkage setting"},
        {"profile set refused",
         {"profile", "set", "room.ini", "Parity", "7"},
         3,
         "不在校验方式列表中",
         "is none of the parity list"},
        {"missing profile",
         {"download", "--profile", "nothing.ini", "--port", port},
         1,
         "无法读取配置文件",
         "cannot read the profile"},
        {"unknown key",
         {"profile", "set", "room.ini", "Volume", "3"},
         2,
         "不是配置文件的键",
         "no key of a profile"},
        {"usage",
         {"set", "delay", "12", "--port", port},
         2,
         "不是 1 到 9 的分钟数",
         "not a number of minutes"},
        {"unknown option", {"check", "--bogus", "7E"}, 2, "未知的选项", "Unknown option"},
        {"negative number", {"set", "delay", "-3"}, 2, "不能用负数", "no negative numbers"},
        {"no port", {"download"}, 2, "需要串口", "needs the port"},
        {"profile set's value",
         {"profile", "set", "linked.ini", "ScreenLink", "是"},
         0,
         "中 ScreenLink=是",
         "ScreenLink=是 (Yes) in [Linkage]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each run starts without an apply record, as the other did.
        QDir(stateDir()).removeRecursively();
        const Result zh = cli(QStringList{QStringLiteral("--lang"), QStringLiteral("zh")} + c.args +
                              QStringList{QStringLiteral("--json")});
        QDir(stateDir()).removeRecursively();
        const Result en =
            cli(c.args + QStringList{QStringLiteral("--lang=en"), QStringLiteral("--json")});
        EXPECT_EQ(zh.exitCode, c.exitCode) << zh.err;
        EXPECT_EQ(en.exitCode, c.exitCode) << en.err;
        EXPECT_EQ(WithoutTimes(en.out), WithoutTimes(zh.out));

        for (const bool english : {false, true}) {
            const QString lang = english ? QStringLiteral("en") : QStringLiteral("zh");
            QDir(stateDir()).removeRecursively();
            const Result r = cli(QStringList{QStringLiteral("--lang"), lang} + c.args);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            const QString people = c.exitCode == 0 ? r.out : r.err;
            const QString wanted = QString::fromUtf8(english ? c.english : c.chinese);
            EXPECT_TRUE(people.contains(wanted)) << lang << ": " << people;
            if (english && std::string_view(c.english) != c.chinese)
                EXPECT_FALSE(people.contains(QString::fromUtf8(c.chinese))) << people;
            const QStringList args = c.args + QStringList{root()};
            for (const QString& line : (r.out + r.err).split(u'\n', Qt::SkipEmptyParts)) {
                if (english)
                    EXPECT_FALSE(WithoutDesignValues(line, args).contains(Cjk)) << line;
                else
                    EXPECT_FALSE(WithoutArguments(line, args).contains(EnglishRun)) << line;
            }
        }
    }
}

// Without --lang the user's languages decide, in the order the C library
// reads them; --lang wins over them.
TEST_F(CliLanguage, TheUsersLanguagesDecideWithoutLang) {
    struct Case {
        QMap<QString, QString> env;
        QStringList lang;
        bool english;
    };
    const Case cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, {}, true},
        {{{"LANG", "zh_CN.UTF-8"}}, {}, false},
        {{{"LANG", "C.UTF-8"}}, {}, false},
        {{{"LANG", "de_DE.UTF-8"}}, {}, false},
        {{{"LANGUAGE", "de:en_GB:zh_CN"}, {"LANG", "zh_CN.UTF-8"}}, {}, true},
        {{{"LANGUAGE", "zh_TW:en"}, {"LANG", "en_US.UTF-8"}}, {}, false},
        {{{"LANGUAGE", ""}, {"LC_ALL", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, {}, true},
        {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {}, false},
        {{{"LC_ALL", "C"}, {"LC_MESSAGES", "en_US.UTF-8"}}, {}, true},
        {{{"LANG", "en_US.UTF-8"}}, {"--lang", "zh"}, false},
        {{{"LANG", "zh_CN.UTF-8"}}, {"--lang=en"}, true},
    };
    for (const Case& c : cases) {
        env_ = c.env;
        // Only the case's own languages (the suite's LANGUAGE out of it).
        if (!env_.contains(QStringLiteral("LANGUAGE")))
            env_.insert(QStringLiteral("LANGUAGE"), QString());
        SCOPED_TRACE((QStringList(c.env.keys()) + c.env.values() + c.lang).join(u' '));
        const Result r = cli(c.lang + QStringList{QStringLiteral("check"), QStringLiteral("ZZ")});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(r.err.contains(c.english ? QStringLiteral("Invalid data: check the Open code")
                                             : QStringLiteral("数据有错，检查开代码")))
            << r.err;
    }
}

// The words of `help` that start with "--": the options it names.
QSet<QString> OptionsNamed(const QString& help) {
    QSet<QString> names;
    static const QRegularExpression option(QStringLiteral("--[a-z][a-z-]*"));
    for (auto it = option.globalMatch(help); it.hasNext();)
        names.insert(it.next().captured());
    return names;
}

// The commands whose usage lines the section `heading` of `help` holds: the
// first word of each line indented by two blanks exactly.
QSet<QString> CommandsListed(const QString& help, const QString& heading) {
    QSet<QString> names;
    const qsizetype start = help.indexOf(u'\n' + heading + u'\n');
    if (start < 0)
        return names;
    const qsizetype end = help.indexOf(QStringLiteral("\n\n"), start + 1);
    static const QRegularExpression usage(QStringLiteral("^  ([a-z]+)"),
                                          QRegularExpression::MultilineOption);
    for (auto it = usage.globalMatch(help.mid(start, end - start)); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

// --help in either language: the same options and the same commands (a
// command or option left out of one fails); the Chinese has no English
// sentence, Qt's own lines included. A --lang that is neither is refused.
TEST_F(CliLanguage, HelpFollowsTheLanguageAndAnUnknownLanguageIsAUsageError) {
    const Result zh =
        cli({QStringLiteral("--help"), QStringLiteral("--lang"), QStringLiteral("zh")});
    const Result en =
        cli({QStringLiteral("--help"), QStringLiteral("--lang"), QStringLiteral("en")});
    EXPECT_EQ(zh.exitCode, 0);
    EXPECT_EQ(en.exitCode, 0);
    EXPECT_TRUE(zh.out.contains(QStringLiteral("打印 \"下传成功\"。"))) << zh.out;
    EXPECT_TRUE(en.out.contains(QStringLiteral("Prints \"Download successful\"."))) << en.out;
    EXPECT_TRUE(en.out.contains(QStringLiteral("--lang <en|zh>"))) << en.out;
    EXPECT_TRUE(zh.out.contains(QStringLiteral("--lang <en|zh>"))) << zh.out;

    EXPECT_EQ(OptionsNamed(zh.out), OptionsNamed(en.out));
    EXPECT_GE(OptionsNamed(en.out).size(), 14);
    const QSet<QString> commands = CommandsListed(en.out, QStringLiteral("Commands:"));
    EXPECT_EQ(commands,
              (QSet<QString>{"ports", "check", "download", "set", "apply", "state", "profile"}));
    EXPECT_EQ(CommandsListed(zh.out, QStringLiteral("命令：")), commands);
    // Each command has its line of options in both.
    EXPECT_EQ(
        CommandsListed(zh.out, QStringLiteral("各命令的选项（--json 和 --quiet 每个命令都有）：")),
        commands);
    // A command's synopsis ("  profile set FILE KEY VALUE") is what is typed.
    static const QRegularExpression synopsis(QStringLiteral("^  ([a-z]+)(?: \\S+)*"));
    for (QString line : zh.out.split(u'\n')) {
        const QRegularExpressionMatch typed = synopsis.match(line);
        if (typed.hasMatch() && commands.contains(typed.captured(1)))
            line.remove(0, typed.capturedLength());
        EXPECT_FALSE(WithoutArguments(line, {}).contains(EnglishRun)) << line;
    }
    EXPECT_TRUE(en.out.contains(QStringLiteral("Displays version information."))) << en.out;
    EXPECT_FALSE(zh.out.contains(QStringLiteral("Displays"))) << zh.out;

    for (const char* value : {"de", "", "EN"}) {
        SCOPED_TRACE(value);
        const Result r = cli({QStringLiteral("--lang"), QString::fromUtf8(value),
                              QStringLiteral("ports"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("--lang takes en or zh"))) << r.err;
        EXPECT_EQ(r.json()[QStringLiteral("error")].toString(), QStringLiteral("usage"));
    }
}

// Whether the C library has the locale `name` (made by localedef).
bool LocaleInstalled(const char* name) {
    const locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return false;
    freelocale(locale);
    return true;
}

// UTF-8 bytes in the character set `charset`, through the C library.
QByteArray Converted(const QByteArray& utf8, const char* charset) {
    const iconv_t cd = iconv_open(charset, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    QByteArray in = utf8;
    QByteArray out(in.size() * 4 + 16, '\0');
    char* src = in.data();
    std::size_t srcLeft = static_cast<std::size_t>(in.size());
    char* dst = out.data();
    std::size_t dstLeft = static_cast<std::size_t>(out.size());
    EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<std::size_t>(-1));
    iconv_close(cd);
    out.truncate(out.size() - static_cast<qsizetype>(dstLeft));
    return out;
}

// A terminal whose locale is GB18030 is written to in GB18030: the texts for
// people, on either stream, are the Chinese of a UTF-8 terminal in its
// bytes; the JSON stays UTF-8, byte for byte the same.
TEST_F(CliLanguage, ATerminalInGb18030GetsItsOwnBytesAndJsonStaysUtf8) {
    if (!LocaleInstalled("zh_CN.GB18030"))
        GTEST_SKIP() << "the locale zh_CN.GB18030 is not installed "
                        "(scripts/install-deps.sh --for test makes it)";
    const auto run = [&](const QString& lang, const QStringList& args) {
        env_ = {{QStringLiteral("LANG"), lang}, {QStringLiteral("LANGUAGE"), QString()}};
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process, args);
        EXPECT_TRUE(process.waitForFinished(15000));
        return std::pair(process.readAllStandardOutput(), process.readAllStandardError());
    };
    struct Case {
        QStringList args;
        bool onError; // the text for people is on standard error
    };
    const Case cases[] = {
        {{"check", "7E 0G"}, true},
        {{"check", "7E 01"}, false},
        {{"--help"}, false},
        {{"profile", "show", "room.ini"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        // Chinese either way: C.UTF-8 is no English locale.
        const auto utf8 = run(QStringLiteral("C.UTF-8"), c.args);
        const auto gb = run(QStringLiteral("zh_CN.GB18030"), c.args);
        const QByteArray& said = c.onError ? utf8.second : utf8.first;
        const QByteArray& saidGb = c.onError ? gb.second : gb.first;
        ASSERT_TRUE(QString::fromUtf8(said).contains(Cjk)) << said.toStdString();
        EXPECT_EQ(saidGb, Converted(said, "GB18030"));
        EXPECT_NE(saidGb, said);
        const auto json = run(QStringLiteral("zh_CN.GB18030"), c.args + QStringList{"--json"});
        const auto jsonUtf8 = run(QStringLiteral("C.UTF-8"), c.args + QStringList{"--json"});
        if (c.args.front() != QLatin1String("--help")) {
            EXPECT_EQ(json.first, jsonUtf8.first);
        }
    }
}

// The stored values' English is the window's English: each item of the
// window's lists in the tool's table with the same words.
TEST(CliLanguageTexts, TheStoredValuesEnglishIsTheWindowsLists) {
    QFile file(QStringLiteral(DALMORA_SOURCE_DIR "/app/translations/dalmora_en.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString ts = QString::fromUtf8(file.readAll());
    QMap<QString, QString> window;
    for (const char* context : {"TForm1", "TForm2"}) {
        const qsizetype start =
            ts.indexOf(QStringLiteral("<name>%1</name>").arg(QString::fromLatin1(context)));
        ASSERT_GE(start, 0);
        const QString part = ts.mid(start, ts.indexOf(QStringLiteral("</context>"), start) - start);
        static const QRegularExpression entry(
            QStringLiteral("<source>([^<]*)</source>\\s*<translation>([^<]*)</translation>"));
        for (auto it = entry.globalMatch(part); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            window.insert(match.captured(1), match.captured(2));
        }
    }
    // Every item of the parity, delay and yes/no lists, and the delay box's
    // first text.
    const QStringList items = {"奇校验", "偶校验", "无校验", "是",    "否",
                               "1分钟",  "2分钟",  "3分钟",  "4分钟", "5分钟",
                               "6分钟",  "7分钟",  "8分钟",  "9分钟", "2 分钟"};
    QMap<QString, QString> tool;
    for (const cli::MessageText& value : cli::EnglishValues())
        tool.insert(QString::fromUtf8(value.chinese), QString::fromUtf8(value.english));
    QStringList sorted = items;
    sorted.sort();
    EXPECT_EQ(tool.keys(), sorted);
    for (const QString& item : items) {
        SCOPED_TRACE(item.toStdString());
        ASSERT_TRUE(window.contains(item));
        EXPECT_EQ(tool.value(item), window.value(item));
    }
}

// The headlines' English is the window's English: every message of the
// window's translation file, in the tool's table with the same English.
TEST(CliLanguageTexts, TheEnglishHeadlinesAreTheWindowsEnglish) {
    QFile file(QStringLiteral(DALMORA_SOURCE_DIR "/app/translations/dalmora_en.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString ts = QString::fromUtf8(file.readAll());
    const qsizetype start = ts.indexOf(QStringLiteral("<name>Messages</name>"));
    ASSERT_GE(start, 0);
    const QString messages = ts.mid(start, ts.indexOf(QStringLiteral("</context>"), start) - start);
    static const QRegularExpression entry(
        QStringLiteral("<source>([^<]*)</source>\\s*<translation>([^<]*)</translation>"));
    QMap<QString, QString> window;
    for (auto it = entry.globalMatch(messages); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        window.insert(match.captured(1), match.captured(2));
    }
    ASSERT_GE(window.size(), 8);
    QMap<QString, QString> tool;
    for (const cli::MessageText& text : cli::EnglishMessages())
        tool.insert(QString::fromUtf8(text.chinese), QString::fromUtf8(text.english));
    EXPECT_EQ(tool, window);
}

} // namespace
} // namespace dalmora::test
