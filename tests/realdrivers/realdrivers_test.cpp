// The tool on real kernel serial drivers: one Debian guest under QEMU
// (guest.h) with three USB serial adapters bound by ftdi_sio and a 16550
// under the 8250 driver, booted once for all the scenarios below, which run
// in order on it. What a pseudo-terminal cannot show: the line settings as
// the driver set them on the (emulated) UART, udev's stable names, a
// device node that vanishes when the adapter is pulled and comes back when
// it is plugged in again, the adapter's own buffers.
//
// The lines' far ends are pseudo-terminals of this machine:
//   usb0 (ROOM12)  dalmora-sim                      the ordinary room
//   usb1 (ROOM14)  dalmora-sim --delay 1000         slow answers: time to pull
//   usb2 (ROOM16)  ScriptedLine                     stale answers, floods
//   ttyS1          ScriptedLine                     the same on the 8250
// ScriptedLine is dalmora-sim's own core on a thread of this test, which can
// also keep quiet and put bytes of its own on the line.
//
// When the guest cannot run here (no QEMU, Debian's archive out of reach)
// main() says why and exits 77, which ctest shows as a skip.

#include "tests/realdrivers/guest.h"
#include "tests/realdrivers/scriptedline.h"
#include "tests/support/simprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

GuestImage Image;

// 偶校验 (even parity) in GBK, as the window writes the profile: data for the
// controller, never a setting of the line.
const std::string EvenParityGbk = "\xC5\xBC\xD0\xA3\xD1\xE9";
const std::string MinutesGbk = "\xB7\xD6\xD6\xD3"; // 分钟
const std::string YesGbk = "\xCA\xC7";             // 是
const std::string NoGbk = "\xB7\xF1";              // 否

// A room: the code set, a baud rate and a parity that differ from the
// line's own 38400 8N1, and linkage settings.
const std::string Room = "[Option]\r\nOpen=7E 01\r\nClose=7E 02\r\nVideo=A 0B\r\nRgb=12 34\r\n"
                         "BaudRate=9600\r\nParity=" +
                         EvenParityGbk + "\r\n[Linkage]\r\nShutdownDelay=5" + MinutesGbk +
                         "\r\nScreenLink=" + YesGbk + "\r\nProjectorLink=" + NoGbk + "\r\n";
// What the controller receives of it: the five frames of the code set (the
// serial parameters frame carries even parity, index 1, and 9600, index 1),
// then the three settings.
const std::vector<std::string> RoomFrames{
    "7E 03 00 05 7E 01", "7E 03 00 04 7E 02", "7E 03 00 07 0A 0B", "7E 03 00 06 12 34",
    "7E 03 00 08 01 01", "7E 02 00 09 05",    "7E 02 00 0A 01",    "7E 02 00 0B 00"};

// The environment of every command in the guest: the tool's English, its
// own settings and state folders, Qt without a display.
const std::string Preamble = R"(export LANG=C.UTF-8 LANGUAGE=en HOME=/tmp/rd/home
export XDG_CONFIG_HOME=/tmp/rd/config XDG_STATE_HOME=/tmp/rd/state QT_QPA_PLATFORM=offscreen
unset DALMORA_PORT
mkdir -p /tmp/rd/home /tmp/rd/config /tmp/rd/state
CLI=)" DALMORA_CLI_PATH R"(
SERIAL=)" REALDRIVERS_SERIAL_PATH R"(
WINDOW=)" REALDRIVERS_WINDOW_PATH R"(
)";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Describe(const GuestResult& r) {
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") + " after " +
           std::to_string(r.seconds) + " s\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The profile option of a command: download and apply take the room, set
// takes none.
std::string Profile(const std::string& command) {
    return command.rfind("set", 0) == 0 ? "" : " --profile /x/room.ini";
}

// The frames a dalmora-sim received, from its "<- 7E .. = meaning" lines.
std::vector<std::string> FramesOf(SimProcess& sim) {
    std::vector<std::string> frames;
    for (const std::string& line : Lines(sim.output()))
        if (line.rfind("<- ", 0) == 0)
            frames.push_back(line.substr(3, line.find(" = ") - 3));
    return frames;
}

// The guest and the far ends of its lines, made once for all the tests.
struct Rig {
    std::unique_ptr<SimProcess> simRoom12;
    std::unique_ptr<SimProcess> simRoom14;
    std::unique_ptr<ScriptedLine> lineRoom16;
    std::unique_ptr<ScriptedLine> lineUart;
    std::unique_ptr<RealDriverGuest> guest;
    Clock::time_point start;
};
Rig TheRig;

class RigEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Rig& rig = TheRig;
        rig.start = Clock::now();
        rig.simRoom12 = std::make_unique<SimProcess>(std::vector<std::string>{});
        rig.simRoom14 = std::make_unique<SimProcess>(std::vector<std::string>{"--delay", "1000"});
        rig.lineRoom16 = std::make_unique<ScriptedLine>();
        rig.lineUart = std::make_unique<ScriptedLine>();
        GuestConfig config;
        config.usb = {{"usb0", "ROOM12", rig.simRoom12->devicePath(), 1, {}},
                      {"usb1", "ROOM14", rig.simRoom14->devicePath(), 2, {}},
                      {"usb2", "ROOM16", rig.lineRoom16->path(), 3, {}}};
        config.uarts = {{1, rig.lineUart->path()}};
        rig.guest = std::make_unique<RealDriverGuest>(Image, DALMORA_BUILD_DIR, config);
        if (!rig.guest->ok())
            return;
        std::printf("[guest] up after %.1f s\n", rig.guest->bootSeconds());
        // udev has named every adapter before the first scenario.
        const GuestResult settled = rig.guest->Run(
            "udevadm settle --timeout=60; for s in ROOM12 ROOM14 ROOM16; do "
            "n=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_${s}-if00-port0; "
            "i=0; while [ ! -e $n ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; "
            "echo \"$s $(readlink -f $n)\"; done",
            std::chrono::seconds(90));
        std::printf("[guest] adapters after %.1f s:\n%s",
                    std::chrono::duration<double>(Clock::now() - rig.start).count(),
                    settled.out.c_str());
    }
    void TearDown() override {
        Rig& rig = TheRig;
        if (rig.guest)
            std::printf("[guest] %.1f s wall from boot to the end, QEMU %.1f CPU-s\n",
                        std::chrono::duration<double>(Clock::now() - rig.start).count(),
                        rig.guest->QemuCpuSeconds());
        rig.guest.reset();
        rig.simRoom12.reset();
        rig.simRoom14.reset();
        rig.lineRoom16.reset();
        rig.lineUart.reset();
    }
};

class RealDrivers : public ::testing::Test {
protected:
    RealDriverGuest* guest = TheRig.guest.get();
    std::unique_ptr<SimProcess>& simRoom12 = TheRig.simRoom12;
    std::unique_ptr<SimProcess>& simRoom14 = TheRig.simRoom14;
    std::unique_ptr<ScriptedLine>& lineRoom16 = TheRig.lineRoom16;
    std::unique_ptr<ScriptedLine>& lineUart = TheRig.lineUart;

    void SetUp() override {
        ASSERT_TRUE(guest != nullptr && guest->ok()) << (guest ? guest->error() : "no guest");
    }

    // Runs `script` in the guest after the preamble.
    GuestResult Guest(const std::string& script, std::chrono::milliseconds timeout = 120s) {
        return guest->Run(Preamble + script, timeout);
    }
    int StartInGuest(const std::string& script) { return guest->Start(Preamble + script); }

    // The device node an adapter has in the guest now ("/dev/ttyUSB0").
    std::string Node(const std::string& id) {
        const UsbAdapter* adapter = guest->Adapter(id);
        if (adapter == nullptr)
            return {};
        const GuestResult r = Guest("readlink -f " + adapter->byIdName());
        std::string node = r.out;
        while (!node.empty() && node.back() == '\n')
            node.pop_back();
        return node;
    }
    std::string ById(const std::string& id) { return guest->Adapter(id)->byIdName(); }
    std::string ByPath(const std::string& id) {
        const GuestResult r =
            Guest("for l in /dev/serial/by-path/*; do [ \"$(readlink -f $l)\" = " + Node(id) +
                  " ] && echo $l; done");
        std::string path = r.out;
        while (!path.empty() && path.back() == '\n')
            path.pop_back();
        return path;
    }

    // Waits in the guest until `path` exists (true) or `gone` and it does not.
    bool WaitInGuest(const std::string& path, bool exists, std::chrono::seconds limit = 60s) {
        const std::string test = exists ? "[ -e " + path + " ]" : "[ ! -e " + path + " ]";
        const GuestResult r =
            Guest("i=0; until " + test + "; do i=$((i+1)); [ $i -gt " +
                      std::to_string(limit.count() * 20) + " ] && exit 1; sleep 0.05; done",
                  limit + 30s);
        return r.exitCode == 0;
    }

    // The trace events since `mark` (an index into the trace).
    std::vector<std::string> TraceSince(std::size_t mark) {
        std::vector<std::string> all = guest->Trace();
        return mark < all.size() ? std::vector<std::string>(all.begin() + mark, all.end())
                                 : std::vector<std::string>{};
    }

    // Pulls `id` and checks that the guest's node and stable name go.
    void PullAdapter(const std::string& id) {
        std::string why;
        ASSERT_TRUE(guest->Pull(id, why)) << why;
    }
    // Plugs `id` back in (with `farEnd` as the far end when given) and waits
    // for its stable name.
    void PlugAdapter(const std::string& id, const std::string& farEnd = {}, int socket = 0) {
        UsbAdapter adapter = *guest->Adapter(id);
        if (!farEnd.empty())
            adapter.farEnd = farEnd;
        if (socket > 0)
            adapter.socket = socket;
        std::string why;
        ASSERT_TRUE(guest->Plug(adapter, why)) << why;
        ASSERT_TRUE(WaitInGuest(adapter.byIdName(), true))
            << adapter.byIdName() << " did not come back\n"
            << guest->Dmesg();
    }
};

// ---------------------------------------------------------------- the list

// `dalmora-cli ports` and the window's list: the three adapters with their
// by-id and by-path names, the 16550 at ttyS1 and the console's at ttyS0;
// not ttyS2 and ttyS3, which the 8250 driver sets up with no UART behind.
TEST_F(RealDrivers, PortsAreTheAdaptersAndUartsThatAreThere) {
    const GuestResult ports = Guest("$CLI ports");
    ASSERT_EQ(ports.exitCode, 0) << Describe(ports);
    std::vector<std::string> names;
    for (const std::string& line : Lines(ports.out))
        if (!line.empty() && line[0] != ' ')
            names.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(names, (std::vector<std::string>{"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1", "ttyUSB2"}))
        << ports.out;
    for (const char* id : {"usb0", "usb1", "usb2"}) {
        const std::string node = Node(id);
        const std::string name = node.substr(node.rfind('/') + 1);
        // The adapter's line, then its stable names, indented.
        const std::regex block(
            "(^|\n)" + name + "  QEMU USB SERIAL, made by QEMU, USB 0403:6001\n  " + ById(id) +
            "\n  /dev/serial/by-path/pci-[0-9a-f:.]+-usb-0:[0-9]+:1\\.0-port0\n");
        EXPECT_TRUE(std::regex_search(ports.out, block)) << name << " in:\n" << ports.out;
    }

    const GuestResult window = Guest("$WINDOW --gtest_filter=GuestWindow.PortList");
    ASSERT_EQ(window.exitCode, 0) << Describe(window);
    EXPECT_TRUE(Contains(window.out, "port-list start: ttyS0 ttyS1 ttyUSB0 ttyUSB1 ttyUSB2\n"))
        << window.out;
}

// ---------------------------------------------------------------- the line

// The line as the guest's driver set it, whatever the profile says of baud
// and parity: 38400 baud, 8 data bits, no parity, one stop bit (QEMU's trace
// of what reached the emulated FTDI chip or 16550), no flow control and raw
// (the driver's terminal settings, as stty reads them after the tool), for
// download, set and apply, on ftdi_sio and on the 8250, through the bare
// device names. Another program left the line at 9600 7E2 with flow control
// and canonical input first.
TEST_F(RealDrivers, TheLineIs38400_8N1_RawWithoutFlowControlOnBothDrivers) {
    guest->WriteFile("room.ini", Room);
    const std::string usbNode = Node("usb0");
    std::string usbAddress = guest->UsbAddress("usb0"); // "0.2" in the monitor, "0:2" in the trace
    std::replace(usbAddress.begin(), usbAddress.end(), '.', ':');
    ASSERT_FALSE(usbAddress.empty()) << guest->Monitor("info usb");
    struct Case {
        bool usb;
        const char* command;
    };
    for (const Case c :
         {Case{true, "download"}, Case{true, "set delay 5"}, Case{true, "apply"},
          Case{false, "download"}, Case{false, "set delay 5"}, Case{false, "apply"}}) {
        const std::string node = c.usb ? usbNode : "/dev/ttyS1";
        const std::string bare = node.substr(node.rfind('/') + 1);
        SCOPED_TRACE(std::string(c.command) + " --port " + bare);
        ASSERT_EQ(Guest("stty -F " + node +
                        " 9600 cs7 parenb cstopb crtscts ixon ixoff icanon isig echo opost icrnl")
                      .exitCode,
                  0);
        const std::size_t mark = guest->Trace().size();
        const std::size_t framesBefore =
            c.usb ? FramesOf(*simRoom12).size() : lineUart->frames().size();

        const GuestResult r =
            Guest("$CLI " + std::string(c.command) + " --port " + bare + Profile(c.command));
        ASSERT_EQ(r.exitCode, 0) << Describe(r);

        // The adapter's events name it by its USB address ("dev 0:2"); the
        // 16550's name no port, but after the boot only ttyS1 changes.
        std::string lastData;
        std::string lastBaud;
        std::string lastFlow;
        std::string lastUart;
        std::string traced;
        for (const std::string& line : TraceSince(mark)) {
            const bool ours = !c.usb || Contains(line, " dev " + usbAddress + " ");
            if (line.rfind("usb_serial_set_data", 0) == 0 && ours)
                lastData = line;
            else if (line.rfind("usb_serial_set_baud", 0) == 0 && ours)
                lastBaud = line;
            else if (line.rfind("usb_serial_handle_control", 0) == 0 && ours &&
                     Contains(line, "control 0x4002,"))
                lastFlow = line; // FTDI SET_FLOW_CTRL: the XON/XOFF characters, or 0
            else if (line.rfind("serial_update_parameters", 0) == 0)
                lastUart = line;
            traced += line + "\n";
        }
        if (c.usb) {
            EXPECT_TRUE(Contains(lastData, "parity N, data bits 8, stop bits 1")) << traced;
            EXPECT_TRUE(Contains(lastBaud, "baud rate 38400")) << traced;
            EXPECT_TRUE(Contains(lastFlow, "value 0x0")) << "XON/XOFF at the chip\n" << traced;
        } else {
            EXPECT_TRUE(Contains(lastUart, "baudrate=38400 parity='N' data=8 stop=1")) << traced;
        }

        const GuestResult stty = Guest("stty -F " + node + " -a");
        ASSERT_EQ(stty.exitCode, 0) << Describe(stty);
        const std::string s = " " + std::regex_replace(stty.out, std::regex("[;\n]"), " ") + " ";
        for (const char* flag :
             {"speed 38400 baud", " cs8 ", " -parenb ", " -cstopb ", " -crtscts ", " -ixon ",
              " -ixoff ", " -icanon ", " -isig ", " -echo ", " -opost ", " -icrnl ", " cread ",
              " clocal ", " min = 1 ", " time = 0 "})
            EXPECT_TRUE(Contains(s, flag)) << "no '" << flag << "' in:\n" << stty.out;

        // The profile's baud and parity went to the controller as data.
        const std::vector<std::string> frames = c.usb ? FramesOf(*simRoom12) : lineUart->frames();
        const std::vector<std::string> sent(frames.begin() + static_cast<long>(framesBefore),
                                            frames.end());
        if (std::string(c.command).rfind("set", 0) == 0) {
            EXPECT_EQ(sent, (std::vector<std::string>{"7E 02 00 09 05"}));
        } else {
            ASSERT_GE(sent.size(), 5u);
            EXPECT_EQ(sent[4], "7E 03 00 08 01 01") << "the serial parameters frame";
        }
    }
}

// ---------------------------------------------------------------- names

// The adapter's stable names and COM2 for the 16550: download, set and
// apply through the by-id name, a download through the by-path name, a
// setting through COM2. The lock file is the device's own (none is left).
TEST_F(RealDrivers, TheStableNamesWork) {
    guest->WriteFile("room.ini", Room);
    struct Case {
        std::string port;
        const char* command;
    };
    const std::string byId = ById("usb0");
    for (const Case& c : {Case{byId, "download"}, Case{byId, "set delay 5"}, Case{byId, "apply"},
                          Case{ByPath("usb0"), "download"}, Case{"COM2", "set delay 5"}}) {
        const GuestResult r =
            Guest(std::string("$CLI ") + c.command + " --port " + c.port + Profile(c.command));
        EXPECT_EQ(r.exitCode, 0) << c.command << " --port " << c.port << "\n" << Describe(r);
    }
    EXPECT_EQ(Guest("ls /var/lock/").out, "") << "lock files left";
}

// ---------------------------------------------------------------- exclusive

// While one dalmora-cli waits for a confirmation through the stable name, a
// second one is turned away under every name of the port (exit 4), the lock
// file holds the first one's PID under the device's own name, and a program
// that opens the port without locking it (a user in the dialout group, not
// root) gets EBUSY from the driver. The first then gets its confirmation.
TEST_F(RealDrivers, ExclusiveOpenAndTheLock) {
    const std::string node = Node("usb2");
    const std::string bare = node.substr(node.rfind('/') + 1);
    const std::string byPath = ByPath("usb2");
    lineRoom16->setAnswering(false);
    lineRoom16->clear();
    const int first = StartInGuest("$CLI set delay 5 --timeout 60 --port " + ById("usb2") +
                                   " & echo pid=$!; wait $!");
    const auto deadline = Clock::now() + 60s;
    while (lineRoom16->frames().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(lineRoom16->frames().size(), 1u);

    const GuestResult others =
        Guest("for p in " + bare + " " + node + " " + byPath + " " + ById("usb2") +
              "; do $CLI set delay 5 --port $p >/dev/null 2>&1; "
              "echo \"$p $?\"; done\n"
              "cat /var/lock/LCK.." +
              bare + "\n$SERIAL open-as 65534 20 " + node);
    for (const std::string& name : {bare, node, byPath, ById("usb2")})
        EXPECT_TRUE(Contains(others.out, name + " 4\n")) << others.out;
    const std::string said = guest->OutputSoFar(first);
    const std::string pid =
        said.substr(said.find("pid=") + 4, said.find('\n') - said.find("pid=") - 4);
    char lockText[32];
    std::snprintf(lockText, sizeof lockText, "%10s\n", pid.c_str());
    EXPECT_TRUE(Contains(others.out, lockText)) << "lock of PID " << pid << ":\n" << others.out;
    EXPECT_TRUE(Contains(others.out, "open-as: Device or resource busy")) << others.out;
    EXPECT_EQ(lineRoom16->frames().size(), 1u) << "the turned-away tools sent nothing";

    ASSERT_TRUE(lineRoom16->Inject(Bytes({0x7E, 0x01, 0x00, 0x09})));
    const GuestResult r = guest->Wait(first, 60s);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(Guest("ls /var/lock/").out, "");
    lineRoom16->setAnswering(true);
}

// The port list of someone who is not root (in the dialout group, as an
// installer is) while the 16550 is in use: the port is still there, in
// `dalmora-cli ports` and in the window's list, whoever holds it.
TEST_F(RealDrivers, AUartInUseIsStillListed) {
    lineUart->setAnswering(false);
    lineUart->clear();
    const int holder = StartInGuest("$CLI set delay 5 --timeout 60 --port ttyS1");
    const auto deadline = Clock::now() + 60s;
    while (lineUart->frames().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(lineUart->frames().size(), 1u);
    const GuestResult ports = Guest("$SERIAL as 65534 20 $CLI ports");
    EXPECT_EQ(ports.exitCode, 0) << Describe(ports);
    EXPECT_TRUE(Contains(ports.out, "ttyS1\n")) << "ttyS1 is missing while it is in use:\n"
                                                << ports.out;
    const GuestResult window = Guest("chmod 1777 /tmp/rd /tmp/rd/*; $SERIAL as 65534 20 $WINDOW "
                                     "--gtest_filter=GuestWindow.PortList");
    EXPECT_TRUE(Contains(window.out, "port-list start: ttyS0 ttyS1 ttyUSB0 ttyUSB1 ttyUSB2\n"))
        << Describe(window);
    ASSERT_TRUE(lineUart->Inject(Bytes({0x7E, 0x01, 0x00, 0x09})));
    const GuestResult r = guest->Wait(holder, 60s);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    lineUart->setAnswering(true);
}

// ---------------------------------------------------------------- pulled

// The adapter is pulled while dalmora-cli waits for the download's
// acknowledgements: it says so and ends with 7 at once, leaves no lock, and
// the same stable name works as soon as the adapter is back.
TEST_F(RealDrivers, PulledDuringADownload) {
    guest->WriteFile("room.ini", Room);
    const std::string node = Node("usb1");
    const std::size_t before = FramesOf(*simRoom14).size();
    const int download =
        StartInGuest("$CLI download --port " + ById("usb1") + " --profile /x/room.ini");
    ASSERT_TRUE(simRoom14->waitForFrames(before + 2, 60s)) << simRoom14->output();
    const auto pulled = Clock::now();
    PullAdapter("usb1");
    const GuestResult r = guest->Wait(download, 60s);
    const double took = std::chrono::duration<double>(Clock::now() - pulled).count();
    RecordProperty("seconds_from_pull_to_exit", std::to_string(took));
    std::printf("[pull during download] ended %.2f s after the pull\n", took);
    EXPECT_EQ(r.exitCode, 7) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "went away during the download")) << r.err;
    EXPECT_LT(took, 10.0) << "no hang after the pull";
    const GuestResult after = Guest("ls /var/lock/; ls " + node + " " + ById("usb1") + " 2>&1");
    EXPECT_FALSE(Contains(after.out, "LCK..")) << after.out;
    EXPECT_TRUE(Contains(after.out, "No such file")) << after.out;

    PlugAdapter("usb1");
    const GuestResult again =
        Guest("$CLI download --port " + ById("usb1") + " --profile /x/room.ini");
    EXPECT_EQ(again.exitCode, 0) << Describe(again);
    EXPECT_EQ(Node("usb1"), node) << "the same device name after the re-plug";
}

// apply is pulled after the code set and the shutdown delay were confirmed,
// while it waits for the screen setting's: exit 7, the projector setting is
// never sent, no lock and no apply record are left.
TEST_F(RealDrivers, PulledDuringApplyBetweenSteps) {
    guest->WriteFile("room.ini", Room);
    const std::size_t before = FramesOf(*simRoom14).size();
    const int apply = StartInGuest("$CLI apply --port " + ById("usb1") + " --profile /x/room.ini");
    ASSERT_TRUE(simRoom14->waitForFrames(before + 7, 60s)) << simRoom14->output();
    PullAdapter("usb1");
    const auto pulled = Clock::now();
    const GuestResult r = guest->Wait(apply, 60s);
    const double took = std::chrono::duration<double>(Clock::now() - pulled).count();
    std::printf("[pull during apply] ended %.2f s after the pull\n", took);
    EXPECT_EQ(r.exitCode, 7) << Describe(r);
    EXPECT_LT(took, 10.0) << "no hang after the pull";
    const std::vector<std::string> frames = FramesOf(*simRoom14);
    const std::vector<std::string> sent(frames.begin() + static_cast<long>(before), frames.end());
    EXPECT_EQ(sent, std::vector<std::string>(RoomFrames.begin(), RoomFrames.begin() + 7));
    EXPECT_EQ(Guest("ls /var/lock/").out, "");
    const GuestResult state = Guest("$CLI state --port " + ById("usb1"));
    EXPECT_FALSE(Contains(state.out, "digest")) << "a failed apply leaves no record\n" << state.out;

    PlugAdapter("usb1");
    const GuestResult again = Guest("$CLI apply --port " + ById("usb1") + " --profile /x/room.ini");
    EXPECT_EQ(again.exitCode, 0) << Describe(again);
}

// The window holds the port, idle, when the adapter is pulled: it shows
// "串口未开" once, its button says "打开串口" again, it lets the device and
// the lock go; the port list loses the adapter and gets it back; plugged in
// again, the same stable name opens and a download goes through.
TEST_F(RealDrivers, PulledWhileTheWindowHoldsThePort) {
    const std::string node = Node("usb0");
    const std::string bare = node.substr(node.rfind('/') + 1);
    const int window = StartInGuest("REALDRIVERS_PORT=" + ById("usb0") +
                                    " REALDRIVERS_SIGNALS=/x $WINDOW "
                                    "--gtest_filter=GuestWindow.PulledWhileIdle");
    ASSERT_TRUE(guest->WaitForOutput(window, "signal: opened", 120s)) << guest->OutputSoFar(window);
    PullAdapter("usb0");
    ASSERT_TRUE(guest->WaitForOutput(window, "signal: noticed", 60s)) << guest->OutputSoFar(window);
    PlugAdapter("usb0");
    const GuestResult r = guest->Wait(window, 120s);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    std::smatch noticed;
    if (std::regex_search(r.out, noticed, std::regex("noticed-after-ms: ([0-9]+)")))
        std::printf("[pull while the window is idle] noticed after %s ms\n",
                    noticed[1].str().c_str());
    const std::string all = "ttyS0 ttyS1 ttyUSB0 ttyUSB1 ttyUSB2";
    std::string without = all;
    without.erase(without.find(" " + bare), bare.size() + 1);
    EXPECT_TRUE(Contains(r.out, "port-list before: " + all + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "port-list pulled: " + without + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "port-list plugged: " + all + "\n")) << r.out;
    EXPECT_EQ(Guest("ls /var/lock/").out, "");
}

// ---------------------------------------------------------------- far end

// The far end goes away (the pseudo-terminal behind the adapter closes, as
// when QEMU's side of the wire ends): QEMU unplugs the adapter, so to the
// guest it is a USB disconnect, and the window says "串口未开" as for a pull.
// A new far end is wired and the adapter plugged in again: the command line
// works through the same stable name.
TEST_F(RealDrivers, TheFarEndOfTheAdapterGoesAway) {
    const int window = StartInGuest("REALDRIVERS_PORT=" + ById("usb0") +
                                    " REALDRIVERS_SIGNALS=/x $WINDOW "
                                    "--gtest_filter=GuestWindow.FarEndGone");
    ASSERT_TRUE(guest->WaitForOutput(window, "signal: opened", 120s)) << guest->OutputSoFar(window);
    int exitCode = 0;
    simRoom12->stop(exitCode);
    const GuestResult r = guest->Wait(window, 60s);
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    const std::string dmesg = guest->Dmesg();
    EXPECT_TRUE(Contains(dmesg, "USB disconnect")) << dmesg;

    simRoom12 = std::make_unique<SimProcess>(std::vector<std::string>{});
    PullAdapter("usb0");
    PlugAdapter("usb0", simRoom12->devicePath());
    const GuestResult again = Guest("$CLI set delay 5 --port " + ById("usb0"));
    EXPECT_EQ(again.exitCode, 0) << Describe(again);
}

// ---------------------------------------------------------------- buffers

// A confirmation that the controller sent before the tool opened the port
// (a late answer to an earlier run) is in the driver's receive queue (a
// second program holds the port open, so the queue outlives the tool's
// open): the tool empties the queue when it opens the port, so with the
// controller silent now, `set` finds no confirmation (exit 5) instead of
// taking the stale one. On ftdi_sio and on the 8250.
TEST_F(RealDrivers, StaleAnswersAreEmptiedAtOpen) {
    for (const bool usb : {true, false}) {
        ScriptedLine& line = usb ? *lineRoom16 : *lineUart;
        const std::string device = usb ? Node("usb2") : "/dev/ttyS1";
        SCOPED_TRACE(device);
        line.setAnswering(false);
        const int holder = StartInGuest("exec $SERIAL hold " + device + " 4");
        ASSERT_TRUE(guest->WaitForOutput(holder, "held", 60s)) << guest->OutputSoFar(holder);
        ASSERT_TRUE(line.Inject(Bytes({0x7E, 0x01, 0x00, 0x09})));
        ASSERT_TRUE(guest->WaitForOutput(holder, "queued", 30s)) << guest->OutputSoFar(holder);
        const GuestResult r = Guest("$CLI set delay 5 --timeout 1 --port " + device);
        EXPECT_EQ(r.exitCode, 5) << "the stale confirmation was taken\n" << Describe(r);
        const std::string held = guest->OutputSoFar(holder);
        Guest("kill " + held.substr(5, held.find('\n') - 5));
        guest->Wait(holder, 30s);
        line.setAnswering(true);
    }
}

// 4096 bytes or more waiting at one poll are thrown away whole, on a real
// driver's queue too: the far end floods the open port while the tool does
// not read; its first poll delivers nothing of it, and what comes after the
// flood is read as usual. On ftdi_sio and on the 8250.
TEST_F(RealDrivers, AFloodOf4096OrMoreIsThrownAway) {
    for (const bool usb : {true, false}) {
        ScriptedLine& line = usb ? *lineRoom16 : *lineUart;
        const std::string device = usb ? Node("usb2") : "/dev/ttyS1";
        SCOPED_TRACE(device);
        line.setAnswering(false);
        const int flood = StartInGuest("$SERIAL flood " + device);
        ASSERT_TRUE(guest->WaitForOutput(flood, "open", 60s)) << guest->OutputSoFar(flood);
        ASSERT_TRUE(line.Inject(std::vector<std::uint8_t>(6000, 0x55)));
        ASSERT_TRUE(guest->WaitForOutput(flood, "delivered", 120s)) << guest->OutputSoFar(flood);
        ASSERT_TRUE(line.Inject(Bytes({0x7E, 0x01, 0x00, 0x05})));
        const GuestResult r = guest->Wait(flood, 60s);
        line.setAnswering(true);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        std::printf("[flood on %s]\n%s", device.c_str(), r.out.c_str());
        EXPECT_TRUE(Contains(r.out, "delivered 0\n")) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("after [0-9]+ 7E010005\n"))) << r.out;
    }
}

// ---------------------------------------------------------------- 16550

// The 16550's far end goes away: a UART has no notion of the other side (the
// tool ignores the modem lines), so nothing tells the guest; `set` finds no
// confirmation (exit 5, not 7). Last: the line stays dead.
TEST_F(RealDrivers, TheFarEndOfTheUartGoesAway) {
    lineUart.reset();
    const GuestResult r = Guest("$CLI set delay 5 --timeout 1 --port ttyS1");
    EXPECT_EQ(r.exitCode, 5) << Describe(r);
    EXPECT_EQ(Guest("ls /var/lock/").out, "");
}

} // namespace
} // namespace dalmora::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const auto start = std::chrono::steady_clock::now();
    dalmora::test::Image = dalmora::test::PrepareGuestImage(DALMORA_BUILD_DIR);
    const double prepared =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!dalmora::test::Image.skipReason.empty()) {
        std::printf("%s\n", dalmora::test::Image.skipReason.c_str());
        return 77;
    }
    if (!dalmora::test::Image.error.empty()) {
        std::printf("cannot make the guest: %s\n", dalmora::test::Image.error.c_str());
        return 1;
    }
    std::printf("[guest] image ready after %.1f s\n", prepared);
    ::testing::AddGlobalTestEnvironment(new dalmora::test::RigEnvironment);
    return RUN_ALL_TESTS();
}
