// The part of --help that Qt's parser does not write: the commands, the
// notes they share, the environment, the exit codes.
#pragma once

#include <QString>

namespace dalmora::cli {

QString CommandsHelp();

} // namespace dalmora::cli
