// The linkage settings dialog: the shutdown delay, the screen linkage and the
// projector linkage, each in a list with its own Set button that sends it at
// once. Shown modally by the main window while the port is open; its texts
// last for the run and are never stored.
#pragma once

#include "app/appservices.h"
#include "protocol/linkage.h"

#include <QDialog>

#include <cstddef>
#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

class TForm2 : public QDialog {
public:
    // Errors that escape a Set button go to `errors` (the error box when null).
    explicit TForm2(QWidget* parent = nullptr, dalmora::app::ErrorReporter* errors = nullptr);
    ~TForm2() override;

    QFrame* Panel1 = nullptr;
    QLabel* Label7 = nullptr;
    QComboBox* CloseSysDlyTime = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label8 = nullptr;
    QComboBox* OpenSysWithScreen = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* OpenSysWithPrj = nullptr;
    QPushButton* Button3 = nullptr;

    // One row for each linkage setting, in the order of LinkageSettings:
    // its label, its list and its Set button. The design's three rows are
    // the members above.
    struct LinkageRow {
        const dalmora::protocol::LinkageSetting* setting;
        QLabel* label;
        QComboBox* list;
        QPushButton* button;
    };
    std::vector<LinkageRow> Rows;

    // Send the shutdown delay, the screen linkage, the projector linkage.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    // Sends the setting of a row as its list's text says.
    void SetButtonClick(std::size_t row);

protected:
    // Enter and Escape trigger no button and do not close the dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildDesign();
    void Wire();

    std::unique_ptr<dalmora::app::ErrorReporter> ownErrors_;
    dalmora::app::ErrorReporter* errors_;
};

// The process-wide linkage dialog.
extern TForm2* Form2;
