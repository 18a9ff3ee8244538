// The cause line of a failed open in the window's language. The port code
// (serial/) says why a port could not be opened in English sentences, for
// the command line and the logs alike; the window shows the same sentence in
// its own language.
#pragma once

#include <QString>

#include <string>

namespace dalmora::app {

// `cause`, a sentence of DescribeOpenError, in the window's language; a
// sentence that is not one of the port code's is shown as it stands.
QString ShownOpenError(const std::string& cause);

} // namespace dalmora::app
