/*
 * Checks that SendLinkage writes one five-byte frame per call for each linkage setting, with the
 * payload taken from the text by the same values as DelayMinutes and YesNoFlag, and that it makes
 * no system call on a port that was never opened.
 */
#include "protocol/linkage.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

namespace dalmora::protocol {
namespace {

struct SettingCase {
    FrameType type;
    const char* text;
    const char* frame;
};

// A missing setting fails the test but still returns the first entry, so the loop goes on without
// dereferencing null.
const LinkageSetting& Setting(FrameType type) {
    const LinkageSetting* setting = FindLinkage(type);
    EXPECT_NE(setting, nullptr) << int{type};
    return setting ? *setting : LinkageSettings.front();
}

TEST(LinkageCommands, OneFiveByteFrameEachPress) {
    const SettingCase cases[] = {
        {FrameShutdownDelay, "2 分钟", "7E 02 00 09 02"},
        {FrameShutdownDelay, "9分钟", "7E 02 00 09 09"},
        {FrameShutdownDelay, "1分钟", "7E 02 00 09 01"},
        {FrameShutdownDelay, "10分钟", "7E 02 00 09 02"},
        {FrameScreenLink, "是", "7E 02 00 0A 01"},
        {FrameScreenLink, "否", "7E 02 00 0A 00"},
        {FrameScreenLink, "", "7E 02 00 0A 00"},
        {FrameProjectorLink, "是", "7E 02 00 0B 01"},
        {FrameProjectorLink, "是 ", "7E 02 00 0B 00"},
        {FrameProjectorLink, "否", "7E 02 00 0B 00"},
    };
    for (const auto& c : cases) {
        test::WireDevice device;
        serial::SerialPortRecord port;
        test::OpenOn(port, device);
        SendLinkage(port, Setting(c.type), c.text);
        // Sending the same text twice must write the frame twice: a repeated press is never
        // suppressed.
        SendLinkage(port, Setting(c.type), c.text); // the same frame again
        EXPECT_EQ(device.writes, (std::vector<std::string>{c.frame, c.frame})) << c.text;
    }
}

TEST(LinkageCommands, ClosedPortWritesNothing) {
    test::WireDevice device;
    serial::SerialPortRecord port;
    // The device is attached but not opened, so any write or other system call would show in
    // systemCalls.
    port.device = &device;
    SendLinkage(port, Setting(FrameShutdownDelay), "5分钟");
    SendLinkage(port, Setting(FrameScreenLink), "是");
    SendLinkage(port, Setting(FrameProjectorLink), "是");
    EXPECT_EQ(device.systemCalls, 0);
}

} // namespace
} // namespace dalmora::protocol
