/*
 * Runs every registered Google Test with a QCoreApplication alive for the whole run.
 */
#include "tests/support/test_main.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace dalmora::test {

int RunCoreTests(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace dalmora::test
