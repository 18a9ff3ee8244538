// Code profiles dropped on the main window: one file dropped anywhere on the
// window is imported as the import button imports the file chosen in its
// dialog. Several files, a folder or anything that is no local file are
// refused, and the cursor shows it while the drag is over the window.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>

class QMimeData;
class QWidget;

namespace dalmora::app {

// The one local file that a drag carries, its name's bytes as the dragging
// program gave them (a GBK name stays GBK); nothing when it carries no file,
// several, a folder, or a place that is no local file.
std::optional<QByteArray> DroppedProfile(const QMimeData* mime);

// Takes the drops on `window`, and the drops of files on `boxes` (the boxes
// that take dropped text: a text dropped on them stays theirs). `import` is
// called with the file of each accepted drop. A child of `window`.
class ProfileDrop final : public QObject {
public:
    ProfileDrop(QWidget& window, std::initializer_list<QWidget*> boxes,
                std::function<void(const QByteArray&)> import);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    std::function<void(const QByteArray&)> import_;
};

} // namespace dalmora::app
