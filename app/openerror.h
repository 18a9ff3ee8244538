// The cause line of a failed open in the window's language. The port code
// (serial/portfailure.h) names the sentence and its parts; the command line
// prints its English, the window shows its own text of the same sentence.
#pragma once

#include "serial/channel.h"

#include <QString>

#include <string>

namespace dalmora::app {

// Why `path` could not be opened, in the window's language.
QString ShownOpenError(const serial::PortFailure& failure, const std::string& path);

} // namespace dalmora::app
