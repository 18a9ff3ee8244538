// The port scan against Qt's own lookup (QSerialPortInfo, over udev) on the
// machine that runs the tests: the same names, in the list's order.

#include "serial/portdiscovery.h"

#include <QSerialPortInfo>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalmora::test {
namespace {

TEST(PortScan, TheSystemsPortsAreThoseThatQtFinds) {
    std::vector<std::string> qt;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        qt.push_back(port.portName().toStdString());
    EXPECT_EQ(serial::DiscoverPortNames(), serial::SortPortNames(qt));
}

} // namespace
} // namespace dalmora::test
