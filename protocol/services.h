// What the handlers need of the application around them.
#pragma once

#include <string>

namespace dalmora::protocol {

class BoxTexts;

// The application's modal message box: a text, a caption and an OK button
// alone. show() returns when the user has closed the box; while it is open the
// application goes on dispatching events, receive ticks included.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual void show(const std::string& text, const std::string& caption) = 0;
    // The same box with a smaller second line under the text that names the
    // cause; a service that has no such line shows the text and caption alone.
    virtual void showWithDetail(const std::string& text, const std::string& caption,
                                const std::string& detail) {
        (void)detail;
        show(text, caption);
    }
    // Whether show() would open a modal box now. A service that opens no box
    // (a window with as many boxes over each other as it allows) says false,
    // and show() then returns at once: the receive tick goes on with its bytes.
    virtual bool opensBox() const { return true; }
};

// The blocking pause after each code frame of a download. While it runs
// nothing else of the application runs.
class Pause {
public:
    virtual ~Pause() = default;
    virtual void wait() = 0;
};

// Stores the code set (the four codes, the baud and the parity texts, read
// anew from the boxes) after a download. Throws EIniFileException when the
// settings file refuses a write.
class CodeSetStore {
public:
    virtual ~CodeSetStore() = default;
    virtual void storeCodeSet(const BoxTexts& boxes) = 0;
};

} // namespace dalmora::protocol
