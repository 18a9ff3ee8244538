// The cause line of a failed open in the window's language. The port code
// (serial/portfailure.h) names the sentence and its parts; the command line
// prints it in its language, the window in the window's language.
#pragma once

#include "serial/channel.h"

#include <QString>

#include <string>

namespace dalmora::app {

// Why `path` could not be opened, in the window's language.
QString ShownOpenError(const serial::PortFailure& failure, const std::string& path);

} // namespace dalmora::app
