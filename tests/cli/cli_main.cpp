// The command line's tests share one program.
#include "tests/support/test_main.h"

int main(int argc, char** argv) {
    return dalmora::test::RunCoreTests(argc, argv);
}
