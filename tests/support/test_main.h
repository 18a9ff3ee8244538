// The bodies of the test programs' main(): each sets up what its tests run in,
// then runs them.
#pragma once

namespace dalmora::test {

// With a QCoreApplication: for tests that use Qt's event loop or QProcess but
// no windows.
int RunCoreTests(int argc, char** argv);

// With the program's QApplication on Qt's offscreen platform (so that neither
// the tests nor listing them at build time need a display), and the user's
// settings out of reach: until a test names its own folder, settings go to a
// scratch folder.
int RunWindowTests(int argc, char** argv);

} // namespace dalmora::test
