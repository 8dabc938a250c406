#include "app/native_title.h"

#include <cstring>

#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

namespace {

xcb_intern_atom_cookie_t askAtom(xcb_connection_t* c, const char* name) {
    return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
}

xcb_atom_t atomOf(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

} // namespace

void clearNativeTitle(QWidget& window) {
    // The offscreen platform offers the X11 interface too, without a connection.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
    if (c == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto id = static_cast<xcb_window_t>(window.winId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    // Both asked before either answer is awaited: one round trip to the server, not two.
    auto netNameCookie = askAtom(c, "_NET_WM_NAME");
    auto utf8Cookie = askAtom(c, "UTF8_STRING");
    xcb_atom_t netName = atomOf(c, netNameCookie);
    xcb_atom_t utf8 = atomOf(c, utf8Cookie);
    if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netName, utf8, 8, 0, "");
    xcb_flush(c);
}
