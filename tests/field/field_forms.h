// The main window and the linkage dialog as tests/app builds them, with the
// few steps the field-fault tests take through them again and again.
#pragma once

#include "protocol/download.h"
#include "tests/field/field_support.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace dalmora::test {

inline const std::string PortNotOpen = "串口未开";
inline const std::string ComError = "com error";
inline const std::string SettingDone = "设置成功";
inline const std::string DownloadDone = "下传成功";
inline const std::string DownloadCaption = "DOWN LOAD OK!";

class FieldForms : public FormsTest {
protected:
    void TearDown() override {
        FormsTest::TearDown();
        serial::SerialPort.device = &serial::LocalSerialDevice();
    }

    // Builds both windows with `pause` as the download's pause.
    void MakeFormsWith(protocol::Pause& pause) {
        Form1Services services;
        services.messages = &boxes;
        services.errors = &errors;
        services.dialogs = &dialogs;
        services.pause = &pause;
        services.ports = [this] { return ports; };
        form1 = std::make_unique<TForm1>(std::move(services));
        Form1 = form1.get();
        Form2 = new TForm2(form1.get(), &errors);
    }

    // Opens the port on the controller's line through the open/close button.
    void OpenOn(const LoopPty& line) {
        ASSERT_TRUE(line.ok());
        form1->COMlist->setEditText(line.qpath());
        form1->Button2->click();
        ASSERT_EQ(serial::SerialPort.closed, 0)
            << serial::DescribeOpenError(serial::SerialPort.lastError, line.path());
    }

    void SetValidCodes() {
        form1->OpenEdit->setText(QStringLiteral("7E 01"));
        form1->CloseEdit->setText(QStringLiteral("7E 02"));
        form1->VideoEdit->setText(QStringLiteral("7E 03"));
        form1->RgbEdit->setText(QStringLiteral("7E 04"));
    }

    // Shows the linkage dialog through its button; `whileOpen` runs inside
    // the dialog's modal loop, then the dialog is closed.
    void WithLinkageDialog(const std::function<void()>& whileOpen) {
        QTimer::singleShot(0, form1.get(), [&] {
            ASSERT_TRUE(Form2->isVisible());
            whileOpen();
            Form2->close();
        });
        form1->Button5->click();
    }

    std::size_t Count(const std::string& text, const std::string& caption) const {
        return boxes.count(text, caption);
    }
};

// A pause that notes when each pause of a download began: the time between
// two of them is one frame's write.
class TimingPause final : public protocol::Pause {
public:
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::chrono::milliseconds length{0};
    void wait() override {
        starts.push_back(std::chrono::steady_clock::now());
        if (length.count() > 0)
            protocol::DelayLoop(static_cast<std::int32_t>(length / protocol::DelayLoopPass));
    }
};

inline double SecondsBetween(std::chrono::steady_clock::time_point a,
                             std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace dalmora::test
