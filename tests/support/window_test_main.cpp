// The main() of a suite of window tests that needs nothing before its tests
// but what RunWindowTests() sets up.

#include "tests/support/test_main.h"

int main(int argc, char** argv) {
    return dalmora::test::RunWindowTests(argc, argv);
}
