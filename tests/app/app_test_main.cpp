// The one application object of the desktop-program tests, on Qt's offscreen
// platform so that the tests need no display (and so that listing the tests
// at build time needs none either).

#include "app/startup.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No test may touch the user's own settings: until a test names its own
    // folder, settings go to a scratch folder.
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", scratch.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    dalmora::app::PrepareApplication(application);
    return RUN_ALL_TESTS();
}
