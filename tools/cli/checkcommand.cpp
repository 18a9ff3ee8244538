// `check TEXT`: a code text read as the download reads it, shown in hex.
#include "command.h"
#include "preparedcodeset.h"
#include "profilecheck.h"
#include "qtext.h"
#include "stepreport.h"

#include "protocol/codetext.h"
#include "protocol/frame.h"

#include <algorithm>
#include <iterator>

namespace dalmora::cli {

namespace {

// Pairs a --type word with the frame type it selects.
struct CodeTypeName {
    const char* word;
    protocol::FrameType type;
};
// Matched exactly and case-sensitively by RunCheck; "computer" is a second word for the same frame
// as "rgb".
constexpr CodeTypeName CodeTypes[] = {
    {"open", protocol::FrameOpenCode},    {"close", protocol::FrameCloseCode},
    {"video", protocol::FrameVideoCode},  {"rgb", protocol::FrameRgbCode},
    {"computer", protocol::FrameRgbCode},
};

} // namespace

// Both outcomes carry the text, its type number and type name. An unsendable text fails with
// ExitBadCode: the code type's own malformed-text line when CodeOfType finds one, then the text
// and CheckCodeText's reason.
Outcome CheckCode(const QString& text, protocol::FrameType type) {
    const std::string code = text.toStdString();
    QJsonObject data;
    data.insert(QStringLiteral("text"), text);
    data.insert(QStringLiteral("type"), int{type});
    data.insert(QStringLiteral("typeName"), Q(protocol::FrameTypeName(type)));

    const std::optional<protocol::CommandFrame> frame = protocol::CodeFrame(type, code);
    if (!frame) {
        const protocol::CodeTextCheck check = protocol::CheckCodeText(code);
        const auto window = CodeOfType(type);
        SaidList lines;
        if (window)
            lines.append(Said::Same(Q(window->malformedText)));
        lines.append(Sentence("%1 %2", "%1 %2").arg(Quoted(code), Unsendable(check)));
        Outcome outcome = Outcome::Failure(ExitBadCode, ErrorWord(check), lines);
        outcome.data = data;
        return outcome;
    }

    // The payload is the frame after its FrameHeaderSize header bytes: "count" and "bytes"
    // describe the payload, "frame" the whole frame.
    const auto payload = frame->bytes().subspan(protocol::FrameHeaderSize);
    Outcome outcome;
    outcome.data = data;
    outcome.data.insert(QStringLiteral("count"), static_cast<int>(payload.size()));
    outcome.data.insert(QStringLiteral("bytes"), Hex(payload));
    outcome.data.insert(QStringLiteral("frame"), Hex(frame->bytes()));
    outcome.lines = {
        Sentence("type:  %1 (%2)", "类型：%1（%2）").arg(int{type}, FrameName(type)),
        Sentence("bytes: %1 (%2)", "字节：%1（%2 个）")
            .arg(payload.empty() ? Sentence("none", "无") : Said::Same(Hex(payload)),
                 qint64(payload.size())),
        Sentence("frame: %1 (%2)", "整帧：%1（%2 个字节）")
            .arg(Hex(frame->bytes()), qint64(frame->size())),
    };
    return outcome;
}

int RunCheck(const Invocation& call) {
    // Without --type the text is read as an open code.
    protocol::FrameType type = protocol::FrameOpenCode;
    if (call.type) {
        const QString& word = *call.type;
        const auto found = std::find_if(std::begin(CodeTypes), std::end(CodeTypes),
                                        [&](const CodeTypeName& t) { return word == t.word; });
        if (found == std::end(CodeTypes))
            return UsageError(Sentence("--type: '%1' is not open, close, video or rgb",
                                       "--type：“%1”不是 open、close、video 或 rgb")
                                  .arg(word),
                              call.json);
        type = found->type;
    }
    // args.front() needs at least one argument; Run checks the count a command declares before
    // calling its run function.
    return Print(CheckCode(call.args.front(), type), call.command, call.json, call.quiet);
}

} // namespace dalmora::cli
