// The file dialogs of the profile import and export, behind an interface so
// that the handlers run without a screen.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QFileDialog;
class QWidget;

namespace dalmora::app {

// The two choices of both dialogs; the first is selected when a dialog opens.
QStringList ProfileFilters();

// The bytes of a file name that a dialog gives as text, to hand to the file
// system; nothing when the text cannot stand for the name exactly. A dialog
// shows a name that is no UTF-8 (a GBK name) with U+FFFD for its bytes, and
// those bytes are lost: opened as they are shown, the name would lead to
// another file, or to none.
std::optional<QByteArray> FileNameBytes(const QString& chosen);

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The import's file-open dialog, starting in `folder`: the chosen file's
    // full path, or nothing when the user cancelled.
    virtual std::optional<QString> chooseProfileToOpen(const QString& folder) = 0;
    // The export's file-save dialog: the chosen full path, or nothing.
    virtual std::optional<QString> chooseProfileToSave() = 0;
};

// Qt's own dialogs. Each keeps the name chosen last and shows it again when it
// next opens. Neither asks before an existing file is overwritten, neither
// demands that the chosen file exist, neither adds an extension.
//
// A dialog is built the first time it is needed and then kept for the rest of
// the run: building one costs more than the whole main window (a file-system
// model with its own thread, a watch on the folder, the style's icons), so the
// tool does not pay for it at start-up. The save dialog still starts in the
// working folder of the tool's start, as it would had it been built then.
class QtFileDialogs final : public FileDialogs {
public:
    // The dialogs will be children of `owner`, named OpenDialog1 and
    // SaveDialog1.
    explicit QtFileDialogs(QWidget* owner = nullptr);
    // The owner of the dialogs not yet built (the main window, once it exists).
    void setOwner(QWidget* owner) { owner_ = owner; }

    std::optional<QString> chooseProfileToOpen(const QString& folder) override;
    std::optional<QString> chooseProfileToSave() override;

    // Null until the dialog was first needed.
    QFileDialog* OpenDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;

private:
    static std::optional<QString> Run(QFileDialog& dialog, QString& lastChosen);
    QFileDialog& openDialog();
    QFileDialog& saveDialog();

    QWidget* owner_;
    QString startFolder_;
    QString openFileName_;
    QString saveFileName_;
};

} // namespace dalmora::app
