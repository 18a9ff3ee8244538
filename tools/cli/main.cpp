// dalmora-cli: the code download and the linkage settings without a window.
#include "cli.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dalmora-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DALMORA_VERSION));
    return dalmora::cli::Run(QCoreApplication::arguments());
}
