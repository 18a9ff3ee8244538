// The plain texts that the settings file and the code profiles hold, as the
// main window's boxes show them. Storage knows them only as texts.
#pragma once

#include <string>

namespace dalmora::settings {

// A code set: the four code texts as typed, the baud text and the parity text
// (the parity box's text; a stored parity digit loads as its text).
struct CodeSet {
    std::string open;
    std::string close;
    std::string video;
    std::string rgb;
    std::string baud;
    std::string parity;

    bool operator==(const CodeSet&) const = default;
};

// The port choice of [COM]: port, baud and parity texts.
struct PortChoice {
    std::string port;
    std::string baud;
    std::string parity;
};

} // namespace dalmora::settings
