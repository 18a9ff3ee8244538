// Readable names for parameterised cases.
#pragma once

#include <string>

namespace dalmora::test {

// A test name from a text: letters and digits kept, everything else '_'.
inline std::string Slug(const std::string& text) {
    std::string out;
    for (char ch : text) {
        const bool keep =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (keep)
            out += ch;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out.empty() ? std::string("none") : out;
}

} // namespace dalmora::test
