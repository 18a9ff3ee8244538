/*
 * Sets the offscreen platform and a scratch XDG_CONFIG_HOME before the QApplication is built; the
 * scratch folder lasts until RUN_ALL_TESTS returns.
 */
#include "app/startup.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace dalmora::test {

int RunWindowTests(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", scratch.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    dalmora::app::PrepareApplication(application);
    return RUN_ALL_TESTS();
}

} // namespace dalmora::test
