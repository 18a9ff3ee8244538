#include "app/display.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace dalmora::app {

namespace {

bool IsSet(const EnvironmentLookup& environment, const char* name) {
    const char* value = environment(name);
    return value != nullptr && *value != '\0';
}

// The platform names of QT_QPA_PLATFORM: a list separated by ';', each
// possibly followed by ':' and its options.
std::vector<std::string> PlatformNames(std::string_view value) {
    std::vector<std::string> names;
    while (!value.empty()) {
        const auto end = value.find(';');
        std::string_view item = value.substr(0, end);
        item = item.substr(0, item.find(':'));
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty())
            names.emplace_back(item);
        if (end == std::string_view::npos)
            break;
        value.remove_prefix(end + 1);
    }
    return names;
}

std::string Line(const char* variable) {
    return std::string("dalmora: no graphical display available (") + variable + " is not set)";
}

} // namespace

std::optional<std::string> MissingDisplay(const EnvironmentLookup& environment) {
    const char* platform = environment("QT_QPA_PLATFORM");
    const std::vector<std::string> names = PlatformNames(platform ? platform : "");
    if (names.empty()) {
        if (IsSet(environment, "DISPLAY") || IsSet(environment, "WAYLAND_DISPLAY"))
            return std::nullopt;
        return Line("DISPLAY");
    }
    for (const std::string& name : names) {
        if (name == "xcb") {
            if (IsSet(environment, "DISPLAY"))
                return std::nullopt;
        } else if (name.rfind("wayland", 0) == 0) {
            if (IsSet(environment, "WAYLAND_DISPLAY"))
                return std::nullopt;
        } else {
            return std::nullopt; // offscreen, minimal, vnc, eglfs, linuxfb, ...
        }
    }
    return Line(names.front().rfind("wayland", 0) == 0 ? "WAYLAND_DISPLAY" : "DISPLAY");
}

std::optional<std::string> MissingDisplay() {
    return MissingDisplay([](const char* name) -> const char* { return std::getenv(name); });
}

} // namespace dalmora::app
