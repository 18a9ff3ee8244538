// The serial ports that the system knows, by the names that the port
// channel opens (ttyUSB0, ttyS0, ...).
#pragma once

#include <QStringList>

namespace dalmora {

// The names in text order (character by character, letter case aside, so
// "ttyUSB10" comes before "ttyUSB2"); equal names are all kept.
QStringList SortPortNames(QStringList names);

// The ports of the system, sorted as above; empty when there are none.
QStringList DiscoverPortNames();

} // namespace dalmora
