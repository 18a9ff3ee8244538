// The command line's tests share one program.
#include "tests/support/test_main.h"

#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
    // Every dalmora-cli these tests start, however they start it, speaks
    // English unless a test names its language (see KeepLanguageOut).
    for (const char* name : {"LC_ALL", "LC_MESSAGES"})
        ::unsetenv(name);
    ::setenv("LANGUAGE", "en", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    return dalmora::test::RunCoreTests(argc, argv);
}
