// Whether a graphical display is there to show the windows on, checked
// before the application object is made (which would abort without one).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dalmora::app {

using EnvironmentLookup = std::function<const char*(const char* name)>;

// Nothing when the windows can be shown: QT_QPA_PLATFORM names a platform
// that needs no display server (offscreen, vnc, eglfs, ...), or the display
// server that the platform needs is named (DISPLAY for xcb, WAYLAND_DISPLAY
// for wayland; either when no platform is named). Otherwise the one line that
// says why not.
std::optional<std::string> MissingDisplay(const EnvironmentLookup& environment);

// The same over the process's environment.
std::optional<std::string> MissingDisplay();

// The one line said when a display is named but no display server answers
// there (or the platform plug-in cannot start on it).
std::string UnreachableDisplayLine(const EnvironmentLookup& environment);

// Watches the making of the application object. Qt ends the process with an
// abort and a core dump, after several lines that advise a reinstall, when
// its platform plug-in cannot reach the display server. While this object
// lives, that failure instead prints UnreachableDisplayLine and ends the
// process with status 1. The plug-in's other messages in that time are held
// back and passed on when the object goes (the application started).
class DisplayConnectionGuard {
public:
    DisplayConnectionGuard();
    ~DisplayConnectionGuard();
    DisplayConnectionGuard(const DisplayConnectionGuard&) = delete;
    DisplayConnectionGuard& operator=(const DisplayConnectionGuard&) = delete;
};

} // namespace dalmora::app
