/*
 * Checks whether a drag carries exactly one regular local file, and turns an accepted drop into a
 * call of the import function. DroppedProfile reads the MIME data and returns that file's path as
 * raw bytes. ProfileDrop's event filter is installed on the window and the given boxes. It runs
 * the same check on every drag-enter, drag-move and drop, and accepts or ignores the event so that
 * the cursor shows the outcome. It calls the import function only on the drop itself.
 */
#include "app/profiledrop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <sys/stat.h>

namespace dalmora::app {

std::optional<QByteArray> DroppedProfile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QUrl& url = urls.front();
    const QString host = url.host();
    // A file URL that names another host is refused here even though isLocalFile accepted it; only
    // an empty host or localhost passes.
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        return std::nullopt;
    // The path's percent-encoded bytes, not its text: a byte that is no UTF-8
    // would be decoded as U+FFFD.
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    struct stat st {};
    // A folder, a device, or a path that stat cannot reach yields nothing, so the import only ever
    // sees a regular file.
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return path;
}

ProfileDrop::ProfileDrop(QWidget& window, std::initializer_list<QWidget*> boxes,
                         std::function<void(const QByteArray&)> import)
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
    const std::optional<QByteArray> profile = DroppedProfile(drop->mimeData());
    if (!profile) {
        drop->ignore();
        // The event is consumed even when refused, so the watched widget's own drop handling never
        // sees a drag of places that failed the check.
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop)
        import_(*profile);
    return true;
}

} // namespace dalmora::app
