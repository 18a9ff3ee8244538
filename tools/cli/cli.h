// The command line of dalmora-cli.
#pragma once

#include <QStringList>

namespace dalmora::cli {

// Runs the command that `arguments` (the program name first) name and
// returns the exit code.
int Run(const QStringList& arguments);

} // namespace dalmora::cli
