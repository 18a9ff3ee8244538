/*
 * Decides from the environment whether Qt's platform plug-in has a display server to reach, and
 * turns the plug-in's fatal failure into a one-line exit. MissingDisplay splits QT_QPA_PLATFORM
 * into platform names and checks each against the variable it needs, and UnreachableDisplayLine
 * builds the message for a named server that does not answer. DisplayConnectionGuard swaps in
 * WatchPlatformStart as Qt's message handler; the two share two file-scope pointers, the handler
 * that was there before and the buffer of held messages.
 */
#include "app/display.h"

#include <QtGlobal>

#include <QByteArray>
#include <QMessageLogContext>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace dalmora::app {

namespace {

// A variable counts as set only with a non-empty value, so DISPLAY= is treated like no DISPLAY at
// all.
bool IsSet(const EnvironmentLookup& environment, const char* name) {
    const char* value = environment(name);
    return value != nullptr && *value != '\0';
}

// The platform names of QT_QPA_PLATFORM: a list separated by ';', each
// possibly followed by ':' and its options.
std::vector<std::string> PlatformNames(std::string_view value) {
    std::vector<std::string> names;
    while (!value.empty()) {
        // Example: "xcb:opt; wayland" gives "xcb" (the options after ':' dropped) and then
        // "wayland" (its leading blank trimmed); empty items, as from ";;", are skipped.
        const auto end = value.find(';');
        std::string_view item = value.substr(0, end);
        item = item.substr(0, item.find(':'));
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty())
            names.emplace_back(item);
        // Without this break, end + 1 would wrap npos round to zero, and the loop would never end.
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
    // With no platform named, either server variable is enough, and the message names DISPLAY.
    if (names.empty()) {
        if (IsSet(environment, "DISPLAY") || IsSet(environment, "WAYLAND_DISPLAY"))
            return std::nullopt;
        return Line("DISPLAY");
    }
    // The first name whose need is met ends the search; any name other than xcb or one starting
    // with wayland needs no server and is accepted at once.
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
    // Every name was xcb or wayland-like without its variable, and the message names the variable
    // of the first one: "wayland;xcb" with neither variable set reports WAYLAND_DISPLAY.
    return Line(names.front().rfind("wayland", 0) == 0 ? "WAYLAND_DISPLAY" : "DISPLAY");
}

std::optional<std::string> MissingDisplay() {
    return MissingDisplay([](const char* name) -> const char* { return std::getenv(name); });
}

std::string UnreachableDisplayLine(const EnvironmentLookup& environment) {
    std::string where;
    // DISPLAY wins when both are set; QT_QPA_PLATFORM is named only when neither is.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (IsSet(environment, name)) {
            where = std::string(name) + "=" + environment(name);
            break;
        }
    }
    if (where.empty() && IsSet(environment, "QT_QPA_PLATFORM"))
        where = std::string("QT_QPA_PLATFORM=") + environment("QT_QPA_PLATFORM");
    return "dalmora: cannot open the display " + where +
           ": no display server answers there (start one, or point the variable at a running one)";
}

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
std::vector<HeldMessage>* heldMessages = nullptr;

// A fatal message while a guard lives is taken as the plug-in failing to reach the display; _Exit
// ends the process before Qt's abort, running no atexit handlers or destructors.
void WatchPlatformStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        const std::string line = UnreachableDisplayLine(
            [](const char* name) -> const char* { return std::getenv(name); });
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (heldMessages != nullptr) {
        // The category is copied into a QByteArray because only a pointer to it arrives with the
        // message.
        heldMessages->push_back({type, QByteArray(context.category ? context.category : ""), text});
        return;
    }
    if (previousHandler != nullptr)
        previousHandler(type, context, text);
}

} // namespace

// The buffer exists before the handler goes in, so the first caught message already has somewhere
// to go.
DisplayConnectionGuard::DisplayConnectionGuard() {
    heldMessages = new std::vector<HeldMessage>;
    previousHandler = qInstallMessageHandler(WatchPlatformStart);
}

DisplayConnectionGuard::~DisplayConnectionGuard() {
    // The old handler is restored before the replay, so the replayed messages reach it through
    // qt_message_output instead of landing in the buffer again.
    qInstallMessageHandler(previousHandler);
    std::vector<HeldMessage>* held = std::exchange(heldMessages, nullptr);
    for (const HeldMessage& message : *held) {
        // Only the category survives the hold; the file, line and function of each message are
        // lost.
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    delete held;
}

} // namespace dalmora::app
