#include "app/filedialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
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

// Qt's file dialog can close while the drop-down list of its file-name
// completion is still shown (Enter on a typed name accepts the dialog first);
// the list then stays on the screen, holds the mouse grab and swallows the
// next click. Whatever popup of the dialog is left is closed with it.
void CloseLeftPopups(QFileDialog& dialog) {
    for (QCompleter* completer : dialog.findChildren<QCompleter*>())
        if (QAbstractItemView* popup = completer->popup(); popup && popup->isVisible())
            popup->hide();
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr)
            break;
        popup->close();
    }
}

} // namespace

std::optional<QByteArray> FileNameBytes(const QString& chosen) {
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        const QChar c = chosen[i];
        if (c == QChar::ReplacementCharacter)
            return std::nullopt;
        if (c.isHighSurrogate() && i + 1 < chosen.size() && chosen[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return std::nullopt;
    }
    return QFile::encodeName(chosen);
}

QtFileDialogs::QtFileDialogs(QWidget* owner) : owner_(owner), startFolder_(QDir::currentPath()) {}

QFileDialog& QtFileDialogs::openDialog() {
    if (OpenDialog1 == nullptr)
        OpenDialog1 = MakeDialog(owner_, "OpenDialog1", QFileDialog::AcceptOpen);
    return *OpenDialog1;
}

QFileDialog& QtFileDialogs::saveDialog() {
    if (SaveDialog1 == nullptr) {
        SaveDialog1 = MakeDialog(owner_, "SaveDialog1", QFileDialog::AcceptSave);
        // A dialog built now would start where the open dialog was last left.
        SaveDialog1->setDirectory(startFolder_);
    }
    return *SaveDialog1;
}

std::optional<QString> QtFileDialogs::Run(QFileDialog& dialog, QString& lastChosen) {
    const QStringList filters = ProfileFilters();
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.front());
    if (!lastChosen.isEmpty())
        dialog.selectFile(lastChosen);
    const int result = dialog.exec();
    CloseLeftPopups(dialog);
    if (result != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    lastChosen = chosen.front();
    return lastChosen;
}

std::optional<QString> QtFileDialogs::chooseProfileToOpen(const QString& folder) {
    QFileDialog& dialog = openDialog();
    dialog.setDirectory(folder);
    return Run(dialog, openFileName_);
}

std::optional<QString> QtFileDialogs::chooseProfileToSave() {
    return Run(saveDialog(), saveFileName_);
}

} // namespace dalmora::app
