// The linkage settings: one row per setting says everything the tool knows
// of it, from the frame it travels in to the words people see, so that every
// place that offers, checks, sends or confirms a setting walks this table.
//
// Each is sent as one five-byte frame, 7E 02 00 TYPE VALUE. No port check,
// no message: the receiver shows the controller's confirmation. The senders
// given the receiver's state have it watch for the frame's echo
// (protocol/receiver.h); the window and the command line use those.
//
// The keys of a profile's [Linkage] section are the files' vocabulary and
// live with the other keys in settings/keys.h, in the order of this table;
// the command line, which alone reads that section, pairs the two.
#pragma once

#include "protocol/frame.h"
#include "protocol/receiver.h"
#include "serial/serialport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dalmora::protocol {

// How a setting's list text becomes its payload byte.
enum class LinkageValue : std::uint8_t {
    Minutes, // "1分钟" .. "9分钟" -> 1 .. 9, any other text 2 (DelayMinutes)
    YesNo,   // "是" 1, any other text 0 (YesNoFlag)
};

struct LinkageSetting {
    FrameType type;
    LinkageValue value;
    std::string_view word;    // the command line's word: `set delay 5`
    std::string_view name;    // the dialog's name of the setting: "关机延时"
    std::string_view caption; // the caption of its confirmation "设置成功"
    std::string_view subject; // in English, as a profile's comment starts: "Shutdown delay"
};

// In the order the dialog shows them and `apply` sends them.
inline constexpr std::array<LinkageSetting, 3> LinkageSettings{{
    {FrameShutdownDelay, LinkageValue::Minutes, "delay", "关机延时", "关机延时!", "Shutdown delay"},
    {FrameScreenLink, LinkageValue::YesNo, "screen", "电动幕联动", "电动幕联动",
     "Motorised screen"},
    {FrameProjectorLink, LinkageValue::YesNo, "projector", "投影机联动", "投影机联动", "Projector"},
}};

// The confirmation of every linkage setting reads "设置成功".
inline constexpr const char* SettingConfirmedText = "设置成功";

// The row of a frame type; null for a type that is no linkage setting.
constexpr const LinkageSetting* FindLinkage(std::uint8_t type) {
    for (const LinkageSetting& setting : LinkageSettings)
        if (setting.type == type)
            return &setting;
    return nullptr;
}

// The table and the frame types agree: a type is a linkage setting exactly
// when the receiver takes its reply for a confirmation.
// (Counted rather than compared with null: a sanitized build does not take
// a pointer's comparison as a constant.)
constexpr bool LinkageSettingsAreTheConfirmations() {
    for (const FrameTypeWords& words : FrameTypeTable) {
        int rows = 0;
        for (const LinkageSetting& setting : LinkageSettings)
            rows += setting.type == words.type ? 1 : 0;
        if ((rows == 1) != (words.reply == ReplyKind::Confirmation) || rows > 1)
            return false;
    }
    return true;
}
static_assert(LinkageSettingsAreTheConfirmations());

// The payload byte of a list text.
std::uint8_t LinkageByte(const LinkageSetting& setting, std::string_view text);

CommandFrame LinkageFrame(const LinkageSetting& setting, std::string_view text);

// Hands the frame to WritePort; the second form has the receiver watch for
// its echo.
void SendLinkage(serial::SerialPortRecord& port, const LinkageSetting& setting,
                 std::string_view text);
void SendLinkage(serial::SerialPortRecord& port, ReceiverState& rx, const LinkageSetting& setting,
                 std::string_view text);

} // namespace dalmora::protocol
