// The few options of the desktop program, answered before any window or
// display is touched, in the user's language (settings/userlanguage.h).
#pragma once

#include "app/language.h"

#include <cstdio>
#include <optional>

namespace dalmora::app {

// Answers --help (-h) and --version on `out` and gives the exit status (0);
// a --lang without one of its languages is said on `errors` with status 2.
// Nothing for any other command line: the program goes on to its window, and
// the arguments stay for Qt (-platform, -style, ...).
std::optional<int> AnswerCommandLine(int argc, char* argv[], std::FILE* out,
                                     std::FILE* errors = stderr);

// The language that --lang en|zh (or --lang=en|zh) asks for; the last one
// given counts. Nothing when the command line does not say.
std::optional<Language> LanguageOption(int argc, char* argv[]);

// The language of the program: --lang, else the user's languages in the
// environment, by the rule that dalmora-cli and dalmora-sim follow too.
Language ChosenLanguage(int argc, char* argv[]);

// Once Qt has taken its own options out of argv: anything but --lang and its
// value is a wrong command line, said on `errors` with status 2.
std::optional<int> RefuseLeftOver(int argc, char* argv[], std::FILE* errors = stderr);

} // namespace dalmora::app
