// The command line in the user's language: --lang, else the first English or
// Chinese entry of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, else Chinese. Only
// the texts for people change; the JSON and the exit codes do not.
#include "tests/cli/cli_fixture.h"
#include "tools/cli/language.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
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

class CliLanguage : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        WriteBytes(root() + QStringLiteral("/room.ini"), OptionSection(CodeSet{}));
        CodeSet bad;
        bad.video = "7E ZZ";
        WriteBytes(root() + QStringLiteral("/bad.ini"), OptionSection(bad));
    }
};

// The same commands in English and in Chinese: the same exit code and the
// same JSON; the headline for people in the language asked for.
TEST_F(CliLanguage, OnlyTheTextsForPeopleChangeWithTheLanguage) {
    SimProcess sim({});
    const QString port = QString::fromStdString(sim.devicePath());
    ASSERT_FALSE(port.isEmpty()) << sim.errorOutput();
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
         {"apply", "--profile", "room.ini", "--port", port},
         0,
         "download: 下传成功",
         "download: Download successful"},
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
        {"port error",
         {"set", "screen", "on", "--port", root() + QStringLiteral("/no-such-port")},
         4,
         "串口打开错误",
         "The serial port could not be opened"},
        {"unknown key",
         {"profile", "set", "room.ini", "Volume", "3"},
         2,
         "no key of a profile",
         "no key of a profile"},
        {"usage",
         {"set", "delay", "12", "--port", port},
         2,
         "not a number of minutes",
         "not a number of minutes"},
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
            const Result r = cli(QStringList{QStringLiteral("--lang"), lang} + c.args);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            const QString people = c.exitCode == 0 ? r.out : r.err;
            const QString wanted = QString::fromUtf8(english ? c.english : c.chinese);
            EXPECT_TRUE(people.contains(wanted)) << lang << ": " << people;
            if (english && std::string_view(c.english) != c.chinese)
                EXPECT_FALSE(people.contains(QString::fromUtf8(c.chinese))) << people;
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
        SCOPED_TRACE((QStringList(c.env.keys()) + c.env.values() + c.lang).join(u' '));
        const Result r = cli(c.lang + QStringList{QStringLiteral("check"), QStringLiteral("ZZ")});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(r.err.contains(c.english ? QStringLiteral("Invalid data: check the Open code")
                                             : QStringLiteral("数据有错，检查开代码")))
            << r.err;
    }
}

// --help follows the language too; a --lang that is neither is refused.
TEST_F(CliLanguage, HelpFollowsTheLanguageAndAnUnknownLanguageIsAUsageError) {
    const Result zh =
        cli({QStringLiteral("--help"), QStringLiteral("--lang"), QStringLiteral("zh")});
    const Result en =
        cli({QStringLiteral("--help"), QStringLiteral("--lang"), QStringLiteral("en")});
    EXPECT_EQ(zh.exitCode, 0);
    EXPECT_EQ(en.exitCode, 0);
    EXPECT_TRUE(zh.out.contains(QStringLiteral("Prints \"下传成功\"."))) << zh.out;
    EXPECT_TRUE(en.out.contains(QStringLiteral("Prints \"Download successful\"."))) << en.out;
    EXPECT_TRUE(en.out.contains(QStringLiteral("--lang <en|zh>"))) << en.out;

    for (const char* value : {"de", "", "EN"}) {
        SCOPED_TRACE(value);
        const Result r = cli({QStringLiteral("--lang"), QString::fromUtf8(value),
                              QStringLiteral("ports"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("--lang takes en or zh"))) << r.err;
        EXPECT_EQ(r.json()[QStringLiteral("error")].toString(), QStringLiteral("usage"));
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
