/*
 * Installs itself as the application's event filter when built and removes itself when destroyed.
 * A Ctrl+L press, with Ctrl the only modifier, in a widget of the active modal window calls the
 * stored callback and is consumed.
 */
#include "app/modallogkey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace dalmora::app {

ModalLogKey::ModalLogKey(std::function<void()> open, QObject* parent)
    : QObject(parent), open_(std::move(open)) {
    QCoreApplication::instance()->installEventFilter(this);
}

ModalLogKey::~ModalLogKey() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool ModalLogKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_L || key->modifiers() != Qt::ControlModifier)
        return false;
    const QWidget* modal = QApplication::activeModalWidget();
    // Presses in any window other than the active modal one pass on.
    if (modal == nullptr || static_cast<QWidget*>(watched)->window() != modal)
        return false;
    open_();
    return true;
}

} // namespace dalmora::app
