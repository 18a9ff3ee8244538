// dalmora-cli: the code download and the linkage settings without a window.
#include "cli.h"
#include "filenames.h"
#include "interrupt.h"
#include "trace.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char** argv) {
    dalmora::cli::KeepStandardDescriptors();
    int exitCode = 0;
    // The arguments as they came: file names byte for byte.
    const QStringList arguments = dalmora::cli::ArgumentList(argc, argv);
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("dalmora-cli"));
        QCoreApplication::setApplicationVersion(QStringLiteral(DALMORA_VERSION));
        exitCode = dalmora::cli::Run(arguments);
    }
    // Stopped by Ctrl+C, SIGTERM or SIGHUP: the port is closed and the outcome
    // printed; now end by that signal, so that a shell loop around the tool
    // stops too.
    if (const int signo = dalmora::cli::InterruptSignal(); signo != 0) {
        std::signal(signo, SIG_DFL);
        std::raise(signo);
    }
    // Output that could not be written (its reader gone, standard output
    // closed): the command ran to its end and the port is closed; now end as
    // a writer to a closed pipe ends, so that the caller learns of the loss.
    if (dalmora::cli::OutputLost()) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
        return 128 + SIGPIPE;
    }
    return exitCode;
}
