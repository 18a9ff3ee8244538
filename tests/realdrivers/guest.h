// A Debian guest under QEMU (TCG, no KVM needed) with real kernel serial
// drivers: USB serial adapters on an xHCI controller, bound by ftdi_sio, and
// 16550 UARTs under the 8250 driver. The far end of each line is a
// pseudo-terminal of this machine (a dalmora-sim's, or a test's own), so
// that what the tool sends through the guest's driver comes out here.
//
// The guest runs Debian's own kernel with a small busybox initramfs
// (prepare-guest.sh makes both, once per build folder) and this machine's
// /usr, /etc and build folder shared read-only over 9p: the programs just
// built run in it as they are. udev gives the adapters their
// /dev/serial/by-id and by-path names. Commands run through an exchange
// folder shared read-write; what the guest's drivers set on the line is read
// from QEMU's trace events; adapters are pulled and plugged in again through
// QEMU's monitor (QMP), as a person pulls them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dalmora::test {

// The guest's kernel and initramfs, or why there are none here.
struct GuestImage {
    std::string kernel;
    std::string initrd;
    std::string udev; // the unpacked udev package
    // Set when the guest cannot run on this machine (no QEMU, Debian's
    // archive out of reach): the tests are skipped with it.
    std::string skipReason;
    // Set when making the image failed otherwise: the tests fail with it.
    std::string error;
};

// Runs prepare-guest.sh for the build folder `buildDir` (downloads and
// unpacks what is missing; instant when all is there).
GuestImage PrepareGuestImage(const std::string& buildDir);

struct GuestResult {
    int exitCode = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
    double seconds = 0; // from the command's start to its end, as seen here
};

// One USB serial adapter: QEMU's usb-serial (an FTDI FT232BM to the guest).
struct UsbAdapter {
    std::string id;      // the QEMU device id, "usb0"
    std::string serial;  // its USB serial number; part of its by-id name
    std::string farEnd;  // the pseudo-terminal here that it is wired to
    int socket = 1;      // the xHCI port it is plugged in (1..)
    std::string chardev; // set by the guest: the QEMU character device id

    // /dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_<serial>-if00-port0
    std::string byIdName() const;
};

// One 16550 UART at its legacy ISA place: index 1 is ttyS1 (0x2F8, IRQ 3).
struct Uart {
    int index = 1;
    std::string farEnd;
};

struct GuestConfig {
    std::vector<UsbAdapter> usb;
    std::vector<Uart> uarts;
};

class RealDriverGuest {
public:
    // Boots the guest (waits up to `bootLimit` for its agent); ok() tells
    // whether it came up, error() why not, with the end of its console.
    RealDriverGuest(const GuestImage& image, const std::string& buildDir, GuestConfig config,
                    std::chrono::seconds bootLimit = std::chrono::seconds(180));
    ~RealDriverGuest();
    RealDriverGuest(const RealDriverGuest&) = delete;
    RealDriverGuest& operator=(const RealDriverGuest&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    double bootSeconds() const { return bootSeconds_; }

    // The folder shared read-write with the guest: "/x" there.
    const std::string& exchange() const { return exchange_; }
    // Writes a file into the exchange folder; returns its path in the guest.
    std::string WriteFile(const std::string& name, const std::string& text) const;

    // Runs a shell script (busybox sh) in the guest and waits for its end.
    GuestResult Run(const std::string& script,
                    std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // Starts it and returns at once; Wait() collects it.
    int Start(const std::string& script);
    GuestResult Wait(int command, std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // Whether the command has ended, without waiting.
    bool Ended(int command) const;
    // Its standard output so far.
    std::string OutputSoFar(int command) const;
    // Waits until its standard output contains `text`; false on timeout or
    // when it ended without.
    bool WaitForOutput(int command, const std::string& text, std::chrono::milliseconds timeout);

    // Pulls the adapter: QMP device_del, then waits for QEMU's DEVICE_DELETED.
    bool Pull(const std::string& id, std::string& why);
    // Plugs it in again: a new character device on `adapter.farEnd`
    // (chardev-add), then the device (device_add) in `adapter.socket`.
    bool Plug(UsbAdapter adapter, std::string& why);
    // The adapter as the guest has it now (the last Plug, or the config).
    const UsbAdapter* Adapter(const std::string& id) const;

    // The guest's USB address of an adapter, as QEMU's trace names it
    // ("0.2"), from the monitor's "info usb"; empty when not plugged.
    std::string UsbAddress(const std::string& id);
    // QEMU's trace so far (the events usb_serial_* and
    // serial_update_parameters), one event a line.
    std::vector<std::string> Trace() const;
    // The guest's kernel messages (dmesg) and console, for failure messages.
    std::string Dmesg();
    std::string Console() const;

    // Sends a QMP command (a JSON object's text); returns the reply line or
    // an empty string when QEMU did not answer.
    std::string Qmp(const std::string& json,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends an HMP command through QMP; returns its text.
    std::string Monitor(const std::string& command);

    // CPU time that QEMU used so far (user + system), in seconds.
    double QemuCpuSeconds() const;

private:
    bool Boot(const GuestImage& image, const std::string& buildDir, std::chrono::seconds limit);
    bool ConnectQmp(std::string& why);
    std::string ReadQmpLine(std::chrono::milliseconds timeout);
    void Stop();

    GuestConfig config_;
    std::string run_;      // the run folder: exchange, logs, sockets
    std::string exchange_; // run_/x
    pid_t qemu_ = -1;
    int qmp_ = -1;
    std::string qmpBuffer_;
    std::vector<std::string> qmpEvents_;
    int nextCommand_ = 0;
    int nextChardev_ = 0;
    bool ok_ = false;
    std::string error_;
    double bootSeconds_ = 0;
};

} // namespace dalmora::test
