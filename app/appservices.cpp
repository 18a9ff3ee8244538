#include "app/appservices.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace dalmora::app {

void QtMessageBoxService::showWithDetail(const std::string& text, const std::string& caption,
                                         const std::string& detail) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText);
    if (!detail.empty())
        box.setInformativeText(QStringLiteral("<small>%1</small>")
                                   .arg(QString::fromStdString(detail).toHtmlEscaped()));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

std::string ErrorBoxText(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

void QtErrorReporter::report(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QString::fromStdString(ErrorBoxText(message)), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace dalmora::app
