// The field-fault tests' main(). A child run of this program (see RunSelf)
// first enters its mode: while the process still has one thread.

#include "tests/field/field_support.h"
#include "tests/support/test_main.h"

int main(int argc, char** argv) {
    dalmora::test::EnterFieldMode();
    return dalmora::test::RunWindowTests(argc, argv);
}
