// A text for people in the simulator's two languages, chosen by the rule of
// every program of the project (settings/userlanguage.h).
#pragma once

#include "settings/userlanguage.h"

#include <string>

namespace dalmora::sim {

struct Words {
    std::string english;
    std::string chinese;

    const std::string& in(settings::UserLanguage language) const {
        return language == settings::UserLanguage::English ? english : chinese;
    }
};

} // namespace dalmora::sim
