#include "app/profiledrop.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace dalmora::app {

std::optional<QString> DroppedProfile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = urls.front().toLocalFile();
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

ProfileDrop::ProfileDrop(QWidget& window, std::initializer_list<QWidget*> boxes,
                         std::function<void(const QString&)> import)
    : QObject(&window), window_(window), import_(std::move(import)) {
    setObjectName(QStringLiteral("ProfileDrop"));
    window.setAcceptDrops(true);
    window.installEventFilter(this);
    for (QWidget* box : boxes)
        box->installEventFilter(this);
}

bool ProfileDrop::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto* drop = static_cast<QDropEvent*>(event);
    // A box keeps the drops of text; what carries places is the window's.
    if (watched != &window_ && !drop->mimeData()->hasUrls())
        return false;
    const std::optional<QString> profile = DroppedProfile(drop->mimeData());
    if (!profile) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop)
        import_(*profile);
    return true;
}

} // namespace dalmora::app
