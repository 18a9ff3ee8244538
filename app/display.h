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

} // namespace dalmora::app
