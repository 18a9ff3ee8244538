// A whole download against the controller simulator over its
// pseudo-terminal, with the real pauses and the receiver on 10 ms ticks.
#include "protocol/download.h"
#include "protocol/linkage.h"
#include "tests/support/recording_services.h"
#include "tests/support/simprocess.h"

#include <gtest/gtest.h>

#include <thread>

namespace dalmora {
namespace {

using namespace std::chrono;

// Members are built in order, so the simulator and its device path exist before the constructor
// opens the port on it.
struct Session {
    test::SimProcess sim;
    serial::SerialPortRecord port;
    protocol::ReceiverState rx;
    protocol::PlainBoxTexts boxes;
    test::RecordingMessages messages;
    test::RecordingStore store;
    protocol::ClockPause pause;

    explicit Session(std::vector<std::string> simArgs = {}) : sim(std::move(simArgs)) {
        serial::TogglePort(port, sim.devicePath());
        EXPECT_EQ(port.closed, 0) << sim.devicePath();
        // The close text is lower case and the Rgb text ends in a blank. The first test expects
        // the simulator to hold them as 7E 01 00 A2 and 7E 02 00 B1 02, so neither case nor the
        // blank changes what is sent.
        boxes.setText(protocol::Box::Open, "7E 01 00 A1");
        boxes.setText(protocol::Box::Close, "7e 01 00 a2");
        boxes.setText(protocol::Box::Video, "7E 02 00 B1 01");
        boxes.setText(protocol::Box::Rgb, "7E 02 00 B1 02 ");
        boxes.setText(protocol::Box::Baud, "19200");
        boxes.setText(protocol::Box::Parity, "奇校验");
    }
    ~Session() {
        // Only an open record is toggled back, which closes it.
        if (port.closed == 0)
            serial::TogglePort(port, "");
    }
    // Ticks every 10 ms until a box is shown or the time is up.
    void TickUntilABox(milliseconds limit) {
        const auto until = steady_clock::now() + limit;
        // The count taken first tells a new box from earlier ones, so the method can be called
        // again; a 2 s limit allows about 200 ticks.
        const std::size_t before = messages.shown.size();
        while (messages.shown.size() == before && steady_clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(10));
            protocol::ReceiveTick(rx, port, messages);
        }
    }
};

// One download gives exactly one success box, step 5, one store, and the simulator holding every
// code, the parity and the baud rate.
TEST(AgainstTheSimulator, DownloadEndsInTheSuccessBoxAndTheControllerHoldsTheCodes) {
    Session s;
    protocol::RunDownload(s.port, s.rx, s.boxes, s.messages, s.pause, s.store);
    s.TickUntilABox(seconds(2));
    EXPECT_EQ(s.messages.shown, (std::vector<test::Shown>{{"下传成功", "DOWN LOAD OK!"}}));
    EXPECT_EQ(s.rx.downloadStep, 5);
    EXPECT_EQ(s.store.count, 1);
    EXPECT_TRUE(s.sim.waitForOutput("state: open=[7E 01 00 A1] close=[7E 01 00 A2] "
                                    "video=[7E 02 00 B1 01] computer=[7E 02 00 B1 02] "
                                    "parity=odd(0) baud=19200(2)",
                                    seconds(2)))
        << s.sim.output();
}

TEST(AgainstTheSimulator, AcknowledgementsOutOfOrderGiveNoBox) {
    // With --reorder nothing is shown within 600 ms and step 5 is never reached.
    Session s({"--reorder"});
    protocol::RunDownload(s.port, s.rx, s.boxes, s.messages, s.pause, s.store);
    s.TickUntilABox(milliseconds(600));
    EXPECT_TRUE(s.messages.shown.empty());
    EXPECT_LT(s.rx.downloadStep, 5);
}

TEST(AgainstTheSimulator, EachLinkageSettingIsConfirmed) {
    Session s;
    const std::pair<protocol::FrameType, test::Shown> settings[] = {
        {protocol::FrameShutdownDelay, {"设置成功", "关机延时!"}},
        {protocol::FrameScreenLink, {"设置成功", "电动幕联动"}},
        {protocol::FrameProjectorLink, {"设置成功", "投影机联动"}},
    };
    // Each setting must raise its own box before the next is sent; the size check after the loop
    // makes sure none raised two.
    for (const auto& [type, box] : settings) {
        protocol::SendLinkage(s.port, *protocol::FindLinkage(type), "是");
        s.TickUntilABox(seconds(2));
        ASSERT_FALSE(s.messages.shown.empty());
        EXPECT_EQ(s.messages.shown.back(), box);
    }
    EXPECT_EQ(s.messages.shown.size(), 3u);
    EXPECT_TRUE(s.sim.waitForOutput("delay=2min screen=on(1) projector=on(1)", seconds(2)))
        << s.sim.output();
}

} // namespace
} // namespace dalmora
