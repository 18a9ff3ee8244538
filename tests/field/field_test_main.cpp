// The one application object of the field-fault tests, on Qt's offscreen
// platform. A child run of this program (see RunSelf) first enters its mode:
// while the process still has one thread.

#include "app/startup.h"
#include "tests/field/field_support.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    dalmora::test::EnterFieldMode();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No test may touch the user's own settings.
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", scratch.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    dalmora::app::PrepareApplication(application);
    return RUN_ALL_TESTS();
}
