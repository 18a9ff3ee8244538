/*
 * Works out the frame margins a window manager will add to a window, either from Qt's geometry or,
 * in X11 builds, by asking the window manager over the xcb connection Qt already holds.
 * AnnouncedFrame first makes sure a window manager runs and supports _NET_REQUEST_FRAME_EXTENTS,
 * then clears the window's _NET_FRAME_EXTENTS, sends the request to the root and polls that
 * property until it appears or the time runs out. Each xcb reply is held by Reply, so it is freed
 * on every return path.
 */
#include "app/frameextents.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#if defined(DALMORA_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
#endif

namespace dalmora::app {

// Each margin is the difference between the frame and client edges on that side: a frame left of
// 100 and a client left of 104 give a left margin of 4.
QMargins KnownFrame(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

#if defined(DALMORA_HAVE_XCB) && QT_CONFIG(xcb)
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// only_if_exists is 0, so the server creates the name when it has none; a failed request gives
// XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit items of `property` on `window`; empty when it is not there.
std::vector<uint32_t> Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                               xcb_atom_t type, uint32_t count) {
    // The length is given in 32-bit units, so count is the number of items; a reply of another
    // format or type is taken as no property.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, type, 0, count), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return {items, items + xcb_get_property_value_length(reply.get()) / 4};
}

// Whether a window manager runs: the window it names on the root stands
// there and names itself.
bool WindowManagerRuns(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check) {
    // A name left behind by a window manager that has gone points at a window that no longer names
    // itself, so the check fails.
    const auto named = Property(c, root, check, XCB_ATOM_WINDOW, 1);
    if (named.size() != 1)
        return false;
    const auto self = Property(c, named[0], check, XCB_ATOM_WINDOW, 1);
    return self.size() == 1 && self[0] == named[0];
}

} // namespace
#endif

std::optional<QMargins> AnnouncedFrame(QWidget& window, int timeoutMs) {
#if defined(DALMORA_HAVE_XCB) && QT_CONFIG(xcb)
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    // With no X11 connection the platform is another one, and the frame Qt already knows is all
    // there is.
    if (c == nullptr)
        return KnownFrame(window);
    // winId() makes the native window if it does not exist yet, so the request has a window to
    // name.
    const auto w = static_cast<xcb_window_t>(window.winId());
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t root = tree->root;
    // Without a window manager the window gets no frame, so zero margins are a real answer, not a
    // failure.
    if (!WindowManagerRuns(c, root, Atom(c, "_NET_SUPPORTING_WM_CHECK")))
        return QMargins();
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    // At most 4096 atoms of the supported list are read.
    const auto supported = Property(c, root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        std::find(supported.begin(), supported.end(), request) == supported.end())
        return std::nullopt;

    // An answer left from before would be taken for the new one.
    xcb_delete_property(c, w, extents);
    // The request goes to the root window with the substructure masks, so the window manager
    // receives it; its data fields stay zero.
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = w;
    ask.type = request;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c);

    QElapsedTimer waited;
    waited.start();
    do {
        // left, right, top, bottom
        const auto answer = Property(c, w, extents, XCB_ATOM_CARDINAL, 4);
        // The property lists left, right, top, bottom, while QMargins takes left, top, right,
        // bottom, hence the order of the indices.
        if (answer.size() == 4)
            return QMargins(static_cast<int>(answer[0]), static_cast<int>(answer[2]),
                            static_cast<int>(answer[1]), static_cast<int>(answer[3]));
        // Polling with short sleeps blocks the calling thread: the default 1500 ms allows at most
        // about 750 reads.
        QThread::msleep(2);
    } while (waited.elapsed() < timeoutMs);
    return std::nullopt;
#else
    (void)timeoutMs;
    // Builds without xcb support return the frame the window already knows, which is zero before
    // it is framed.
    return KnownFrame(window);
#endif
}

} // namespace dalmora::app
