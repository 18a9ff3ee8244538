// The two boxes of the application object: the message box that every
// message of the tool uses, and the report of errors that escape a handler or
// a tick. Both are interfaces so that the handlers run without a screen.
#pragma once

#include "protocol/services.h"

#include <QString>

#include <exception>
#include <string>
#include <utility>

namespace dalmora::app {

// The message box, with an optional smaller line under the text that names a
// cause (the text and the caption stay as the tool's messages have them).
class MessageBoxes : public protocol::MessageBoxService {
public:
    void show(const std::string& text, const std::string& caption) override {
        showWithDetail(text, caption, {});
    }
    virtual void showWithDetail(const std::string& text, const std::string& caption,
                                const std::string& detail) = 0;
};

// The width of a caption in a window manager's title font (bold, 10 points or
// more), and what a title bar needs beside it: the window's icon, its close
// button and the bar's padding, with room to spare. Every box is at least as
// wide as the two together.
int CaptionWidth(const QString& caption);
inline constexpr int CaptionAllowance = 120;

// `text` as a box shows it, broken into lines at blanks only: a word that
// holds a path or an address ("/dev/ttyUSB0", "rfc2217://host:port") and
// what stands against it are never broken, at a slash or elsewhere.
QString BreakingAtBlanksOnly(const QString& text);

// A modal box over the whole application: no icon, OK alone, a close button
// and no minimise or maximise button in its title bar.
class QtMessageBoxService final : public MessageBoxes {
public:
    using MessageBoxes::show;
    void showWithDetail(const std::string& text, const std::string& caption,
                        const std::string& detail) override;
};

// Shows the message of an error that ended a handler; the tool carries on.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void report(const std::string& message) = 0;
};

// The text of the error box: the message, with a full stop appended when its
// last character sorts after ".".
std::string ErrorBoxText(std::string message);

// A modal error box: the error icon, OK, the application's title (the name of
// the program file) as caption.
class QtErrorReporter final : public ErrorReporter {
public:
    void report(const std::string& message) override;
};

// Runs a handler; an error that escapes it ends it and is reported. Anything
// thrown that is not an error object is reported with an empty message.
// Returns false when the handler was ended by an error.
template <typename Handler> bool Guarded(ErrorReporter& errors, Handler&& handler) {
    std::string message;
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
    }
    errors.report(message);
    return false;
}

} // namespace dalmora::app
