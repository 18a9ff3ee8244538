#include "app/portdiscovery.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace dalmora {

QStringList SortPortNames(QStringList names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return names;
}

QStringList DiscoverPortNames() {
    QStringList names;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        names.append(port.portName());
    return SortPortNames(std::move(names));
}

} // namespace dalmora
