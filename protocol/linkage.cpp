/*
 * Turns a linkage setting's list text into its one-byte payload and sends it as a five-byte frame,
 * either plainly or with the receiver watching for the frame's echo.
 */
#include "linkage.h"

#include "mappings.h"

namespace dalmora::protocol {

std::uint8_t LinkageByte(const LinkageSetting& setting, std::string_view text) {
    switch (setting.value) {
    case LinkageValue::Minutes:
        return DelayMinutes(text);
    case LinkageValue::YesNo:
        return YesNoFlag(text);
    }
    return 0;
}

CommandFrame LinkageFrame(const LinkageSetting& setting, std::string_view text) {
    const std::array<std::uint8_t, 1> payload{LinkageByte(setting, text)};
    return *CommandFrame::Build(setting.type, payload); // one byte always fits
}

void SendLinkage(serial::SerialPortRecord& port, const LinkageSetting& setting,
                 std::string_view text) {
    SendFrame(port, LinkageFrame(setting, text));
}

void SendLinkage(serial::SerialPortRecord& port, ReceiverState& rx, const LinkageSetting& setting,
                 std::string_view text) {
    // SendWatched sends nothing on a closed port, and it registers the echo only when the write
    // did not lose the port.
    SendWatched(port, rx, LinkageFrame(setting, text));
}

} // namespace dalmora::protocol
