// dalmora-cli: the code download and the linkage settings without a window.
#include "cli.h"
#include "filenames.h"
#include "interrupt.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char** argv) {
    int exitCode = 0;
    // The arguments as they came: file names byte for byte.
    const QStringList arguments = dalmora::cli::ArgumentList(argc, argv);
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("dalmora-cli"));
        QCoreApplication::setApplicationVersion(QStringLiteral(DALMORA_VERSION));
        exitCode = dalmora::cli::Run(arguments);
    }
    // Stopped by Ctrl+C or SIGTERM: the port is closed and the outcome printed;
    // now end by that signal, so that a shell loop around the tool stops too.
    if (const int signo = dalmora::cli::InterruptSignal(); signo != 0) {
        std::signal(signo, SIG_DFL);
        std::raise(signo);
    }
    return exitCode;
}
