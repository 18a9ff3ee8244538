#include "app/filedialogs.h"

#include <QFileDialog>

namespace dalmora::app {

QStringList ProfileFilters() {
    return {QStringLiteral("Text files (*.ini)"), QStringLiteral("All files (*.*)")};
}

namespace {

QFileDialog* MakeDialog(QWidget* owner, const char* name, QFileDialog::AcceptMode mode) {
    auto* dialog = new QFileDialog(owner);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setAcceptMode(mode);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog;
}

} // namespace

QtFileDialogs::QtFileDialogs(QWidget* owner)
    : OpenDialog1(MakeDialog(owner, "OpenDialog1", QFileDialog::AcceptOpen)),
      SaveDialog1(MakeDialog(owner, "SaveDialog1", QFileDialog::AcceptSave)) {}

std::optional<QString> QtFileDialogs::Run(QFileDialog& dialog, QString& lastChosen) {
    const QStringList filters = ProfileFilters();
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.front());
    if (!lastChosen.isEmpty())
        dialog.selectFile(lastChosen);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    lastChosen = chosen.front();
    return lastChosen;
}

std::optional<QString> QtFileDialogs::chooseProfileToOpen(const QString& folder) {
    OpenDialog1->setDirectory(folder);
    return Run(*OpenDialog1, openFileName_);
}

std::optional<QString> QtFileDialogs::chooseProfileToSave() {
    return Run(*SaveDialog1, saveFileName_);
}

} // namespace dalmora::app
