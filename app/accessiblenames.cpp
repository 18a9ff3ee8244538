#include "app/accessiblenames.h"

#include "app/chartbackground.h"
#include "app/trafficlog.h"
#include "app/unit1.h"
#include "app/unit2.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <string>

namespace dalmora::app {

namespace {

// An editable list as a screen reader meets it. Qt's own interface for a
// combo box names it by its text on Linux (leaving the label to a relation),
// so two lists that show "否" are both "否" and a cleared list has no name
// at all. This one names the list as its accessible name says, where one is
// set, and by its text otherwise, as Qt does; the text is its value. It
// holds the drop-down list and the line, and opens and closes the list.
class NamedList final : public QAccessibleWidget {
public:
    explicit NamedList(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return list()->accessibleName().isEmpty() ? list()->currentText()
                                                      : list()->accessibleName();
        case QAccessible::Value:
            return list()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    int childCount() const override { return list()->lineEdit() != nullptr ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(list()->view());
        if (index == 1 && list()->lineEdit() != nullptr)
            return QAccessible::queryAccessibleInterface(list()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr)
            return -1;
        if (child->object() == list()->view())
            return 0;
        if (list()->lineEdit() != nullptr && child->object() == list()->lineEdit())
            return 1;
        return -1;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = list()->view()->isVisible();
        state.editable = list()->isEditable();
        return state;
    }
    QStringList actionNames() const override {
        return QStringList(showMenuAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (list()->view()->isVisible())
            list()->hidePopup();
        else
            list()->showPopup();
    }

private:
    QComboBox* list() const { return static_cast<QComboBox*>(object()); }
};

QAccessibleInterface* NamedListFactory(const QString& className, QObject* object) {
    auto* list = qobject_cast<QComboBox*>(object);
    if (className != QLatin1String("QComboBox") || list == nullptr || !list->isEditable())
        return nullptr;
    return new NamedList(list);
}

QString Name(const char* source) {
    return QCoreApplication::translate("Accessible", source);
}

// A box and the label beside it; the box is named `name`.
void Tie(QLabel* label, QWidget* box, const QString& name) {
    if (label != nullptr)
        label->setBuddy(box);
    box->setAccessibleName(name);
    // An editable list is spoken through its line, which has the focus.
    if (auto* list = qobject_cast<QComboBox*>(box); list && list->lineEdit())
        list->lineEdit()->setAccessibleName(name);
}

} // namespace

void NameListsByTheirNames() {
    static const bool installed = [] {
        QAccessible::installFactory(NamedListFactory);
        return true;
    }();
    (void)installed;
}

void NameControls(TForm1& form) {
    // English: "Open code", "Close code", "Video code", "Computer code"
    Tie(form.Label4, form.OpenEdit, Name("开代码"));
    Tie(form.Label3, form.CloseEdit, Name("关代码"));
    Tie(form.Label6, form.VideoEdit, Name("视频代码"));
    Tie(form.Label5, form.RgbEdit, Name("电脑代码"));
    // English: "Parity", "Baud rate", "Serial port"
    Tie(form.Label1, form.ParityCheckList, Name("校验位"));
    Tie(form.Label2, form.BuadList, Name("波特率"));
    Tie(nullptr, form.COMlist, Name("串口"));
    // The background carries every control: it is named as the window.
    form.Chart1->setAccessibleName(form.windowTitle());
    // The buttons are spoken by their captions.
}

void NameControls(TForm2& form) {
    // Each list by its setting's name: "关机延时", "电动幕联动", "投影机联动"
    // (English: "Shutdown delay", "Screen linkage", "Projector linkage").
    // The buttons are captioned "设置" alike: each says what it sets,
    // "设置关机延时" ... (English: "Set shutdown delay", ...).
    for (const TForm2::LinkageRow& row : form.Rows) {
        const std::string name(row.setting->name);
        Tie(row.label, row.list, Name(name.c_str()));
        row.button->setAccessibleName(Name(("设置" + name).c_str()));
    }
    form.Panel1->setAccessibleName(form.windowTitle());
}

void NameControls(TrafficLog& log) {
    // English: "Traffic lines"
    log.view->setAccessibleName(Name("通信记录内容"));
    log.view->viewport()->setAccessibleName(log.view->accessibleName());
}

} // namespace dalmora::app
