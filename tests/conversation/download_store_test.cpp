// The download and the settings file together: what a download stores, and
// that a refused download stores nothing.
#include "protocol/download.h"
#include "settings/codeset.h"
#include "settings/inifile.h"
#include "tests/support/recording_services.h"
#include "tests/support/temp_config.h"
#include "tests/support/wire_device.h"

#include <gtest/gtest.h>

namespace dalmora {
namespace {

settings::CodeSet CodeSetOf(const protocol::BoxTexts& boxes) {
    return protocol::CodesOf<settings::CodeSet>(boxes);
}

// The main window's store: the boxes' code set into [Option] of the settings file.
class SettingsStore final : public protocol::CodeSetStore {
public:
    void storeCodeSet(const protocol::BoxTexts& boxes) override {
        settings::StoreCodeSet(CodeSetOf(boxes), settings::SettingsFileName);
    }
};

class DownloadStore : public test::TempConfig {
protected:
    test::WireDevice device;
    serial::SerialPortRecord port;
    protocol::ReceiverState rx;
    protocol::PlainBoxTexts boxes;
    test::RecordingMessages messages;
    test::CountingPause pause;
    SettingsStore store;

    void SetUp() override {
        TempConfig::SetUp();
        test::OpenOn(port, device);
        boxes.setText(protocol::Box::Port, "ttyUSB0");
        boxes.setText(protocol::Box::Open, "7e 01");
        boxes.setText(protocol::Box::Close, "12 3 ");
        boxes.setText(protocol::Box::Video, "  A 0B");
        boxes.setText(protocol::Box::Rgb, "");
        boxes.setText(protocol::Box::Baud, "115200");
        boxes.setText(protocol::Box::Parity, "偶校验");
    }
    void Run() { protocol::RunDownload(port, rx, boxes, messages, pause, store); }
};

TEST_F(DownloadStore, StoresTheTextsAsTypedWithTheParityAsText) {
    writeSettings("[COM]\r\nCOM=ttyS1\r\n");
    Run();
    ASSERT_TRUE(messages.shown.empty());
    const std::string bytes = test::ReadBytes(settingsPath());
    // [COM] untouched; [Option] appended in the documented key order.
    EXPECT_EQ(bytes.substr(0, 20), "[COM]\r\nCOM=ttyS1\r\n[O");
    EXPECT_NE(bytes.find("Open=7e 01\r\nClose="), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\r\nRgb=\r\nBaudRate=115200\r\nParity=" + test::EvenParityGbk + "\r\n"),
              std::string::npos)
        << bytes;
    // Every text reads back exactly as typed, blanks included.
    EXPECT_EQ(settings::LoadCodeSet(settings::SettingsFileName), CodeSetOf(boxes));
}

TEST_F(DownloadStore, ARefusedDownloadLeavesTheFileAsItWas) {
    const std::string before = "[Option]\r\nOpen=01\r\n; kept\r\n";
    writeSettings(before);
    boxes.setText(protocol::Box::Video, "1 2");
    Run();
    EXPECT_EQ(test::ReadBytes(settingsPath()), before);
    port.closed = 1;
    Run();
    EXPECT_EQ(test::ReadBytes(settingsPath()), before);
}

TEST_F(DownloadStore, ARefusedStoreComesAfterAllFramesAndReachesTheCaller) {
    // The configuration folder cannot be made: its parent is a regular file.
    test::WriteBytes(path("blocker"), "x");
    ::setenv("XDG_CONFIG_HOME", path("blocker/config").c_str(), 1);
    try {
        Run();
        FAIL() << "the refused write was not reported";
    } catch (const settings::EIniFileException& e) {
        EXPECT_STREQ(e.what(), "Unable to write to Dalmora.ini");
    }
    EXPECT_EQ(device.writes.size(), 5u);
    EXPECT_EQ(device.writes.back(), "7E 03 00 08 01 06");
}

} // namespace
} // namespace dalmora
