// What a screen reader finds in the windows, through Qt's accessibility
// interface: every control of the main window, the linkage dialog and the
// traffic log has a name in the window's language, no two boxes that take
// text share one, and a code box's description says what it holds or why it
// is no code.

#include "app/codemarks.h"
#include "app/language.h"
#include "app/trafficlog.h"
#include "tests/support/window_fixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <map>
#include <set>

namespace dalmora::test {
namespace {

using app::Language;

struct Node {
    QString path; // roles from the window down, for the failure output
    QAccessible::Role role;
    QString name;
    QString description;
    QObject* object;
    bool insideList; // the line of an editable list
};

// The visible nodes under `node`, as a screen reader walks them.
void Walk(QAccessibleInterface* node, const QString& path, bool insideList,
          std::vector<Node>& out) {
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (child == nullptr || child->state().invisible)
            continue;
        const QString here = path + QStringLiteral("/") +
                             (child->object() ? child->object()->objectName() : QString()) +
                             QStringLiteral("(%1)").arg(child->role());
        out.push_back({here, child->role(), child->text(QAccessible::Name),
                       child->text(QAccessible::Description), child->object(), insideList});
        Walk(child, here, child->role() == QAccessible::ComboBox, out);
    }
}

std::vector<Node> Controls(QWidget& window) {
    std::vector<Node> nodes;
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(&window);
    EXPECT_NE(top, nullptr);
    if (top != nullptr)
        Walk(top, window.objectName(), false, nodes);
    return nodes;
}

// Every node has a name, and the boxes that take text (a list counted once,
// with its line) have names of their own.
void ExpectNamed(QWidget& window) {
    SCOPED_TRACE(window.objectName().toStdString());
    const std::vector<Node> nodes = Controls(window);
    EXPECT_GE(nodes.size(), 4u);
    std::map<QString, QString> boxes; // name -> path
    for (const Node& node : nodes) {
        EXPECT_FALSE(node.name.trimmed().isEmpty()) << node.path.toStdString();
        const bool box = node.role == QAccessible::ComboBox ||
                         (node.role == QAccessible::EditableText && !node.insideList);
        if (!box)
            continue;
        const auto [at, fresh] = boxes.emplace(node.name, node.path);
        EXPECT_TRUE(fresh) << node.path.toStdString() << " is named \"" << node.name.toStdString()
                           << "\" as " << at->second.toStdString();
    }
}

QString NameOf(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(QAccessible::Name) : QString();
}

struct Named {
    const char* window; // "Form1", "Form2", "TrafficLog"
    const char* control;
    const char* chinese;
    const char* english;
};

const Named Names[] = {
    {"Form1", "OpenEdit", "开代码", "Open code"},
    {"Form1", "CloseEdit", "关代码", "Close code"},
    {"Form1", "VideoEdit", "视频代码", "Video code"},
    {"Form1", "RgbEdit", "电脑代码", "Computer code"},
    {"Form1", "ParityCheckList", "校验位", "Parity"},
    {"Form1", "BuadList", "波特率", "Baud rate"},
    {"Form1", "COMlist", "串口", "Serial port"},
    {"Form1", "Button3", "传送", "Transmit"},
    {"Form2", "CloseSysDlyTime", "关机延时", "Shutdown delay"},
    {"Form2", "OpenSysWithScreen", "电动幕联动", "Screen linkage"},
    {"Form2", "OpenSysWithPrj", "投影机联动", "Projector linkage"},
    {"Form2", "Button1", "设置关机延时", "Set shutdown delay"},
    {"Form2", "Button2", "设置电动幕联动", "Set screen linkage"},
    {"Form2", "Button3", "设置投影机联动", "Set projector linkage"},
    {"TrafficLog", "TrafficView", "通信记录内容", "Traffic lines"},
};

class AccessibleTest : public FormsTest {};

TEST_F(AccessibleTest, EveryControlHasANameInTheWindowsLanguage) {
    for (const Language language : {Language::Chinese, Language::English}) {
        const bool english = language == Language::English;
        SCOPED_TRACE(english ? "English" : "Chinese");
        ASSERT_TRUE(app::InstallLanguage(language));
        MakeForms();
        // What a screen reader finds is what is shown.
        form1->show();
        Form2->show();
        form1->ShowTrafficLog();
        app::TrafficLog* log = form1->trafficLog();
        ASSERT_NE(log, nullptr);
        ExpectNamed(*form1);
        ExpectNamed(*Form2);
        ExpectNamed(*log);

        const std::map<std::string, QWidget*> windows = {
            {"Form1", form1.get()}, {"Form2", Form2}, {"TrafficLog", log}};
        for (const Named& n : Names) {
            SCOPED_TRACE(n.control);
            auto* widget = windows.at(n.window)->findChild<QWidget*>(QLatin1String(n.control));
            ASSERT_NE(widget, nullptr);
            const QString expected = QString::fromUtf8(english ? n.english : n.chinese);
            EXPECT_EQ(NameOf(widget).trimmed(), expected);
            // An editable list is spoken through its line, which has the focus.
            if (auto* list = qobject_cast<QComboBox*>(widget)) {
                EXPECT_EQ(NameOf(list->lineEdit()), expected);
                // The text is the list's value.
                QAccessibleInterface* node = QAccessible::queryAccessibleInterface(list);
                EXPECT_EQ(node->text(QAccessible::Value), list->currentText());
                EXPECT_EQ(node->role(), QAccessible::ComboBox);
                EXPECT_TRUE(node->state().editable);
            }
        }
        // The labels stand for their boxes.
        EXPECT_EQ(form1->Label4->buddy(), form1->OpenEdit);
        EXPECT_EQ(form1->Label5->buddy(), form1->RgbEdit);
        EXPECT_EQ(Form2->Label7->buddy(), Form2->CloseSysDlyTime);

        log->close();
        Form2->hide();
        form1.reset();
        app::RemoveLanguage();
    }
}

TEST_F(AccessibleTest, ACodeBoxIsDescribedByItsMarksReasonOrItsBytes) {
    for (const Language language : {Language::Chinese, Language::English}) {
        const bool english = language == Language::English;
        SCOPED_TRACE(english ? "English" : "Chinese");
        ASSERT_TRUE(app::InstallLanguage(language));
        MakeForms();
        struct Case {
            const char* text;
            const char* chinese;
            const char* english;
        };
        const Case cases[] = {
            {"7E 01 0A", "3 个字节：7E 01 0A", "3 bytes: 7E 01 0A"},
            {"7E 0G", "第 5 个字符“G”不是十六进制数字或空格",
             "Character 5, 'G', is neither a hex digit nor a blank"},
            {"7E 1", "以单独的一位数字结尾", "Ends in a lone digit"},
            {"", "空代码：0 个字节", "Empty code: 0 bytes"},
        };
        for (QLineEdit* box :
             {form1->OpenEdit, form1->CloseEdit, form1->VideoEdit, form1->RgbEdit}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(box->objectName().toStdString() + " \"" + c.text + "\"");
                box->setText(QString::fromUtf8(c.text));
                QAccessibleInterface* node = QAccessible::queryAccessibleInterface(box);
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(node->text(QAccessible::Description),
                          QString::fromUtf8(english ? c.english : c.chinese));
                EXPECT_EQ(node->text(QAccessible::Description), box->toolTip());
            }
        }
        form1.reset();
        app::RemoveLanguage();
    }
}

} // namespace
} // namespace dalmora::test
