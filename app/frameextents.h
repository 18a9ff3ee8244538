// The frame a window manager puts around a top-level window, learnt before
// the window is mapped so that the window can be placed once, frame and all.
#pragma once

#include <QMargins>

#include <optional>

class QWidget;

namespace dalmora::app {

// The frame that `window` (a top-level window, not yet mapped) will get.
// On X11 the window manager is asked for it (_NET_REQUEST_FRAME_EXTENTS)
// and its answer awaited for up to `timeoutMs`; no margins where no window
// manager runs; nothing where the window manager cannot or does not say in
// time. Elsewhere the frame the window already knows of itself.
std::optional<QMargins> AnnouncedFrame(QWidget& window, int timeoutMs = 1500);

// The frame the window knows of itself now (zero before it is framed).
QMargins KnownFrame(const QWidget& window);

} // namespace dalmora::app
