#include "protocol/linkage.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

namespace dalmora {
namespace {

struct SettingCase {
    void (*send)(SerialPortRecord&, std::string_view);
    const char* text;
    const char* frame;
};

TEST(LinkageCommands, OneFiveByteFrameEachPress) {
    const SettingCase cases[] = {
        {SendShutdownDelay, "2 分钟", "7E 02 00 09 02"},
        {SendShutdownDelay, "9分钟", "7E 02 00 09 09"},
        {SendShutdownDelay, "1分钟", "7E 02 00 09 01"},
        {SendShutdownDelay, "10分钟", "7E 02 00 09 02"},
        {SendScreenLink, "是", "7E 02 00 0A 01"},
        {SendScreenLink, "否", "7E 02 00 0A 00"},
        {SendScreenLink, "", "7E 02 00 0A 00"},
        {SendProjectorLink, "是", "7E 02 00 0B 01"},
        {SendProjectorLink, "是 ", "7E 02 00 0B 00"},
        {SendProjectorLink, "否", "7E 02 00 0B 00"},
    };
    for (const auto& c : cases) {
        test::WireDevice device;
        SerialPortRecord port;
        test::OpenOn(port, device);
        c.send(port, c.text);
        c.send(port, c.text); // the same frame again
        EXPECT_EQ(device.writes, (std::vector<std::string>{c.frame, c.frame})) << c.text;
    }
}

TEST(LinkageCommands, ClosedPortWritesNothing) {
    test::WireDevice device;
    SerialPortRecord port;
    port.device = &device;
    SendShutdownDelay(port, "5分钟");
    SendScreenLink(port, "是");
    SendProjectorLink(port, "是");
    EXPECT_EQ(device.systemCalls, 0);
}

} // namespace
} // namespace dalmora
