/*
 * Carries out the dalmora-cli commands that end in an Outcome, which holds an exit code, lines for
 * people and JSON data: listing serial ports, checking one code text, downloading a code set,
 * sending one linkage setting, and applying a profile's code set with its linkage settings.
 * Download and apply first read the profile through PrepareCodeSet, which checks every code and
 * both serial parameters so that a bad value stops the command before the port is opened. They
 * then open a PortSession and run Steps through DownloadStep or SettingStep. Each step sends
 * frames, waits on the session's receiver and conversation, and after a timed-out try throws away
 * late input before sending again. StepRecord and TryStart note how many frames, replies, echoes
 * and messages there were at the start, so only the new ones are reported, and With adds the
 * request's context to an outcome without overwriting its own fields.
 */
#include "commands.h"

#include "filenames.h"
#include "interrupt.h"
#include "portsession.h"
#include "profilecheck.h"
#include "trace.h"

#include "protocol/boxtexts.h"
#include "protocol/codetext.h"
#include "protocol/download.h"
#include "protocol/frame.h"
#include "protocol/hextext.h"
#include "protocol/linkage.h"
#include "protocol/mappings.h"
#include "protocol/receiver.h"
#include "serial/portdiscovery.h"
#include "serial/serialport.h"
#include "settings/codeset.h"
#include "settings/inifile.h"
#include "settings/keys.h"
#include "settings/profile.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dalmora::cli {

namespace {

// Converts using the view's own size rather than a terminating NUL, so a view into a larger buffer
// converts only its own bytes.
QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Shared by every line and JSON field that shows frame or reply bytes, so all of them use the same
// hex form.
QString Hex(std::span<const std::uint8_t> bytes) {
    return Q(HexText(bytes));
}

// ---------------------------------------------------------------- ports

QJsonValue OrNull(const std::string& text) {
    // An empty detail becomes JSON null rather than "", so a reader can tell an unknown value from
    // a text; a port with no manufacturer gives "manufacturer": null.
    return text.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Q(text));
}

// ---------------------------------------------------------------- codes

// The window's name of the code that goes in frames of `type`.
std::optional<DownloadCode> CodeOfType(FrameType type) {
    // Linear search of DownloadCodes that returns the first code whose frame type matches. The
    // result is nothing for a type the download does not carry, and CheckCode then prints no
    // window text for it.
    for (const DownloadCode& code : DownloadCodes)
        if (code.type == type)
            return code;
    return std::nullopt;
}

// Only a TooLong verdict has its own error word; every other reason a code cannot be sent is
// reported as malformed-code.
QString ErrorWord(const CodeTextCheck& check) {
    return check.verdict == CodeTextVerdict::TooLong ? QStringLiteral("code-too-long")
                                                     : QStringLiteral("malformed-code");
}

// "the Video code (type 7)"
QString Described(std::uint8_t type) {
    // FrameTypeName gives an empty name for a type the tool does not know, and then only the
    // number is shown, as in "type 42".
    const std::string_view name = FrameTypeName(type);
    if (name.empty())
        return QStringLiteral("type %1").arg(int{type});
    return QStringLiteral("the %1 (type %2)").arg(Q(name)).arg(int{type});
}

// The single quotes keep an empty or space-padded code visible in a message: an empty code shows
// as ''.
QString Quoted(const std::string& text) {
    return u'\'' + Q(text) + u'\'';
}

// ---------------------------------------------------------------- the port

Outcome OpenFailure(const SerialPortRecord& port, const std::string& name) {
    // The reason is built once and used twice, as the failure's second line and as the "reason"
    // field. "device" is the path the open last tried, which is reported next to the name the user
    // gave.
    const QString reason = Q(DescribeOpenError(port.lastError, port.lastPath));
    Outcome outcome = Outcome::Failure(ExitPortOpenFailed, QStringLiteral("port-open-failed"),
                                       {QStringLiteral("串口打开错误"), reason});
    outcome.data.insert(QStringLiteral("port"), Q(name));
    outcome.data.insert(QStringLiteral("device"), Q(port.lastPath));
    outcome.data.insert(QStringLiteral("reason"), reason);
    return outcome;
}

// Only SIGINT and SIGHUP have their own names; any other signal number is reported as SIGTERM.
QString SignalName(int signo) {
    switch (signo) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("SIGTERM");
    }
}

// The exit code is ExitInterruptedBase plus the signal number, so each signal has its own code.
// `what` tells at which point of the command the signal came.
Outcome InterruptedOutcome(const QString& what) {
    const int signo = InterruptSignal();
    return Outcome::Failure(
        ExitInterruptedBase + signo, QStringLiteral("interrupted"),
        {QStringLiteral("interrupted by %1 %2; the port was closed").arg(SignalName(signo), what)});
}

// The replies as they came; for a download, whether the receiver counted each.
QJsonArray ReplyList(const std::vector<ReplyRecord>& replies, bool download) {
    // "counted" is written only for a download, because ReplyRecord::counted tells whether the
    // download's receiver took the reply as an acknowledgement in order.
    QJsonArray list;
    for (const ReplyRecord& reply : replies) {
        QJsonObject item;
        item.insert(QStringLiteral("bytes"), Hex(reply.bytes));
        item.insert(QStringLiteral("type"), reply.type);
        if (download)
            item.insert(QStringLiteral("counted"), reply.counted());
        item.insert(QStringLiteral("ms"), reply.ms);
        list.append(item);
    }
    return list;
}

// The replies in the order they came, as their types: "5, 7, 4".
QString TypesInOrder(const std::vector<ReplyRecord>& replies) {
    // Used by StepRecord::receivedSummary to show the replies of a step as a comma-separated list
    // of type numbers.
    QStringList types;
    for (const ReplyRecord& reply : replies)
        types.append(QString::number(reply.type));
    return types.join(QStringLiteral(", "));
}

} // namespace

// ==================================================================== ports

Outcome ListPorts() {
    // For each discovered port: one line with its name and whatever details are known, then one
    // indented line per by-id and per by-path link. The same facts go into JSON, with a missing
    // detail as null.
    Outcome outcome;
    QJsonArray ports;
    for (const PortDetails& info : DiscoverPorts()) {
        const QString name = Q(info.name);
        QStringList parts;
        if (!info.description.empty())
            parts.append(Q(info.description));
        if (!info.manufacturer.empty())
            parts.append(QStringLiteral("made by ") + Q(info.manufacturer));
        if (!info.vendorId.empty() || !info.productId.empty())
            parts.append(QStringLiteral("USB %1:%2")
                             .arg(info.vendorId.empty() ? "????" : Q(info.vendorId),
                                  info.productId.empty() ? "????" : Q(info.productId)));
        outcome.lines.append(parts.isEmpty() ? name
                                             : name + QStringLiteral("  ") + parts.join(", "));
        QJsonArray byId;
        QJsonArray byPath;
        for (const std::string& link : info.byId) {
            outcome.lines.append(QStringLiteral("  ") + Q(link));
            byId.append(Q(link));
        }
        for (const std::string& link : info.byPath) {
            outcome.lines.append(QStringLiteral("  ") + Q(link));
            byPath.append(Q(link));
        }

        QJsonObject port;
        port.insert(QStringLiteral("name"), name);
        port.insert(QStringLiteral("path"), Q(info.path));
        port.insert(QStringLiteral("description"), OrNull(info.description));
        port.insert(QStringLiteral("manufacturer"), OrNull(info.manufacturer));
        port.insert(QStringLiteral("vendorId"), OrNull(info.vendorId));
        port.insert(QStringLiteral("productId"), OrNull(info.productId));
        port.insert(QStringLiteral("serialNumber"), OrNull(info.serialNumber));
        port.insert(QStringLiteral("byId"), byId);
        port.insert(QStringLiteral("byPath"), byPath);
        ports.append(port);
    }
    outcome.data.insert(QStringLiteral("ports"), ports);
    return outcome;
}

// ==================================================================== check

Outcome CheckCode(const QString& text, FrameType type) {
    // The text is copied into a std::string once; CodeFrame builds the frame from it, and
    // CheckCodeText explains why when no frame can be built.
    const std::string code = text.toStdString();
    QJsonObject data;
    data.insert(QStringLiteral("text"), text);
    data.insert(QStringLiteral("type"), int{type});
    data.insert(QStringLiteral("typeName"), Q(FrameTypeName(type)));

    // An empty result means the code cannot be sent as a frame of `type`; then CheckCodeText's
    // verdict picks the error word and Unsendable gives the reason shown.
    const std::optional<CommandFrame> frame = CodeFrame(type, code);
    if (!frame) {
        const CodeTextCheck check = CheckCodeText(code);
        const auto window = CodeOfType(type);
        QStringList lines;
        // The window's own text for a malformed code comes first, and only when `type` is one a
        // download carries; the quoted code and its reason always follow.
        if (window)
            lines.append(Q(window->malformedText));
        lines.append(Quoted(code) + u' ' + Unsendable(check));
        Outcome outcome = Outcome::Failure(ExitBadCode, ErrorWord(check), lines);
        outcome.data = data;
        return outcome;
    }

    // The payload is the frame's bytes after the FrameHeaderSize header bytes. "count" and "bytes"
    // describe the payload alone, and "frame" describes the whole frame with its header.
    const auto payload = frame->bytes().subspan(FrameHeaderSize);
    Outcome outcome;
    outcome.data = data;
    outcome.data.insert(QStringLiteral("count"), static_cast<int>(payload.size()));
    outcome.data.insert(QStringLiteral("bytes"), Hex(payload));
    outcome.data.insert(QStringLiteral("frame"), Hex(frame->bytes()));
    // An empty payload is shown as "none" with a count of 0 rather than as an empty hex text.
    outcome.lines = {
        QStringLiteral("type:  %1 (%2)").arg(int{type}).arg(Q(FrameTypeName(type))),
        QStringLiteral("bytes: %1 (%2)")
            .arg(payload.empty() ? QStringLiteral("none") : Hex(payload))
            .arg(payload.size()),
        QStringLiteral("frame: %1 (%2)").arg(Hex(frame->bytes())).arg(frame->size()),
    };
    return outcome;
}

// ================================================================= download

namespace {

// Keeps the shown name next to the parsed document, so that later checks, such as finding a
// missing key or reading [Linkage], reuse the text read once instead of reading the file again.
struct CodeSetSource {
    QString path;     // the file it reads, for messages and JSON
    IniDocument file; // read once
};

// The window's boxes as a download reads them, set from a stored code set.
PlainBoxTexts BoxesShowing(const settings::CodeSet& codes) {
    // The boxes are filled the way the window fills them from a stored set, so RunDownload and
    // FirstBadCode read exactly the texts the window would send.
    PlainBoxTexts boxes;
    ShowCodes(boxes, codes);
    return boxes;
}

// The [Option] key that stores the code of a code box.
std::string_view CodeKeyOf(Box box) {
    // Only the four code boxes have an [Option] key. Any other box gives an empty name, and
    // BadCodeOutcome then has no key to name or look up.
    switch (box) {
    case Box::Open:
        return settings::OptionOpen.name;
    case Box::Close:
        return settings::OptionClose.name;
    case Box::Video:
        return settings::OptionVideo.name;
    case Box::Rgb:
        return settings::OptionRgb.name;
    default:
        return {};
    }
}

// One field per entry of settings::CodeKeys, read through its member pointer into the CodeSet,
// then BaudRate and Parity, plus whether the file was found.
QJsonObject CodeSetJson(const settings::CodeSet& codes, const CodeSetSource& source) {
    QJsonObject set;
    set.insert(QStringLiteral("file"), source.path);
    set.insert(QStringLiteral("found"), source.file.found());
    for (const auto& code : settings::CodeKeys)
        set.insert(Q(std::string(code.key.name)), Q(codes.*code.text));
    set.insert(QStringLiteral("BaudRate"), Q(codes.baud));
    set.insert(QStringLiteral("Parity"), Q(codes.parity));
    return set;
}

Outcome BadCodeOutcome(const DownloadCode& code, const BoxTexts& boxes,
                       const CodeSetSource& source) {
    // Checks the box text again to learn why it fails, so the error word and the reason match what
    // FirstBadCode refused.
    const std::string text = boxes.text(code.box);
    const CodeTextCheck check = CheckCodeText(text);
    const std::string_view key = CodeKeyOf(code.box);

    QStringList lines{Q(code.malformedText)};
    lines.append(QStringLiteral("The %1 (%2= in [Option] of %3) %4 %5")
                     .arg(Q(FrameTypeName(code.type)), Q(std::string(key)), source.path,
                          Quoted(text), Unsendable(check)));
    // A missing key reads as its default: say so rather than blame the file's text.
    const std::string absent = "\x01";
    // The fallback passed here is one no file text is expected to hold, so getting it back means
    // the key is absent and the code that failed was the default rather than text from the file.
    if (source.file.ReadString(settings::OptionSection, key, absent) == absent)
        lines.append(QStringLiteral("%1 has no key %2 in [Option]; the default '0' was used.")
                         .arg(source.path, Q(std::string(key))));
    lines.append(QStringLiteral("Nothing was sent."));

    // "code" names the [Option] key and "type" the frame type, so a script can point at the key to
    // edit.
    Outcome outcome = Outcome::Failure(ExitBadCode, ErrorWord(check), lines);
    outcome.data.insert(QStringLiteral("code"), Q(std::string(key)));
    outcome.data.insert(QStringLiteral("type"), int{code.type});
    return outcome;
}

// Merges the fields of `extra` into the outcome's data.
Outcome With(Outcome outcome, const QJsonObject& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it)
        if (!outcome.data.contains(it.key()))
            outcome.data.insert(it.key(), it.value());
    return outcome;
}

// The "expected" and "cameBefore" fields of a download or setting failure: the type number with
// its name, which is empty for a type the tool does not know.
QJsonObject Expected(std::uint8_t type) {
    QJsonObject expected;
    expected.insert(QStringLiteral("type"), type);
    expected.insert(QStringLiteral("name"), Q(FrameTypeName(type)));
    return expected;
}

// The window maps a baud or parity text outside its lists to 4800 or "no
// parity" without a word; the command line refuses it before sending.
std::optional<Outcome> BadSerialParameter(const BoxTexts& boxes, const CodeSetSource& source) {
    // Baud must equal one of BaudTexts exactly. Parity must equal the text of one of
    // settings::ParityForms, since the loaded box shows a stored digit as its text.
    const std::string baud = boxes.text(Box::Baud);
    const std::string parity = boxes.text(Box::Parity);
    const bool baudOk = std::find(BaudTexts.begin(), BaudTexts.end(), baud) != BaudTexts.end();
    const bool parityOk =
        std::any_of(settings::ParityForms.begin(), settings::ParityForms.end(),
                    [&](const settings::ParityForm& form) { return form.text == parity; });
    if (baudOk && parityOk)
        return std::nullopt;

    QString key;
    QString value;
    QStringList accepted;
    // Baud is checked first, so when both values are wrong only BaudRate is reported; Parity is
    // reported on the next run, once the baud is fixed.
    if (!baudOk) {
        key = QStringLiteral("BaudRate");
        value = Q(baud);
        for (std::string_view text : BaudTexts)
            accepted.append(Q(std::string(text)));
    } else {
        key = QStringLiteral("Parity");
        // The value as the file holds it: a digit that is none of the three
        // stays as it is after loading, a text shows as read.
        value = Q(parity);
        // Parity lists every form's text and then every form's digit, since the file may hold
        // either form.
        for (const settings::ParityForm& form : settings::ParityForms)
            accepted.append(Q(std::string(form.text)));
        for (const settings::ParityForm& form : settings::ParityForms)
            accepted.append(Q(std::string(form.digit)));
    }
    Outcome outcome = Outcome::Failure(
        ExitBadCode, QStringLiteral("bad-serial-parameter"),
        {QStringLiteral("%1=%2 in [Option] of %3 is not a value of the window's list")
             .arg(key, u'\'' + value + u'\'', source.path),
         QStringLiteral("%1 takes one of: %2.").arg(key, accepted.join(QStringLiteral(", "))),
         QStringLiteral("Nothing was sent.")});
    outcome.data.insert(QStringLiteral("key"), key);
    outcome.data.insert(QStringLiteral("value"), value);
    outcome.data.insert(QStringLiteral("accepted"), QJsonArray::fromStringList(accepted));
    return outcome;
}

} // namespace

namespace {

// The command-line tool never writes the settings file.
class NoCodeSetStore final : public CodeSetStore {
public:
    // RunDownload hands the boxes to a CodeSetStore when it stores a set; this one does nothing
    // with them, so the profile on disk is left as it was.
    void storeCodeSet(const BoxTexts&) override {}
};

// A code set read and checked, ready to go out.
struct PreparedCodeSet {
    // Filled in by PrepareCodeSet, and used by Download and Apply only when PrepareCodeSet reports
    // no failure.
    CodeSetSource source;
    PlainBoxTexts boxes;
    // Holds the single "codeSet" field, which is merged into failures and successes alike.
    QJsonObject data; // "codeSet"
};

// Reads the code set of `profile` (Dalmora.ini when empty) and checks every
// code and the serial parameters, as the download does before sending
// anything; the failure when one of them cannot be sent.
std::optional<Outcome> PrepareCodeSet(const QByteArray& profile, PreparedCodeSet& prepared) {
    // Fills `prepared` in place and returns nothing when the set may go out. When a failure is
    // returned, `prepared` is partly filled and its boxes must not be sent.
    CodeSetSource& source = prepared.source;
    // Every case where the profile cannot be read ends here. `settingsFile` adds the hint about
    // Dalmora.ini and --profile, and only the case where the settings file itself fails its check
    // sets it.
    const auto unreadable = [&](const QString& problem, bool settingsFile) {
        QStringList lines{
            QStringLiteral("cannot read the profile %1: %2").arg(source.path, problem),
            QStringLiteral("The profile was not read and nothing was sent.")};
        if (settingsFile)
            lines.append(QStringLiteral("Without --profile the code set is that of Dalmora.ini, "
                                        "which the window writes; name a profile with --profile."));
        Outcome outcome =
            Outcome::Failure(ExitProfileUnreadable, QStringLiteral("profile-unreadable"), lines);
        outcome.data.insert(QStringLiteral("profile"), source.path);
        return outcome;
    };
    // Standard input is read once, up to IniFileSizeLimit bytes, and parsed in memory; the shown
    // name is StandardInputText, not a path.
    if (profile == StandardInputName) {
        source.path = QString::fromLatin1(StandardInputText);
        StandardInput input = ReadStandardInput(IniFileSizeLimit);
        if (input.problem)
            return unreadable(*input.problem, false);
        source.file = IniDocument::FromBytes(std::move(input.bytes));
    } else {
        QByteArray path;
        // With no --profile, the settings file is looked up in the configuration folder. When no
        // such folder can be named, the failure names Dalmora.ini and gives
        // NoConfigurationFolder's reason.
        if (profile.isEmpty()) {
            const std::optional<QByteArray> settings = ResolveIniPath(SettingsFileName);
            if (!settings) {
                source.path = QString::fromLatin1(SettingsFileName);
                return unreadable(QString::fromStdString(NoConfigurationFolder()), false);
            }
            path = *settings;
        } else {
            // A bare name means the file in the current folder, not the settings folder.
            path = AbsolutePath(profile);
        }
        // The shown name is taken before the file is checked, so the message for an unreadable
        // file names it too.
        source.path = DisplayName(path);
        // The file must be there, Dalmora.ini too: without it every code would
        // read as its default '0', which is no code text.
        if (const auto problem = UnreadableProfile(path))
            return unreadable(*problem, profile.isEmpty());
        source.file = IniDocument::Load(path);
    }

    // Loading never fails here. A key that is missing comes back as its default, and the checks
    // that follow catch a default that cannot be sent.
    const settings::CodeSet codes = LoadCodeSet(source.file);
    prepared.boxes = BoxesShowing(codes);
    prepared.data.insert(QStringLiteral("codeSet"), CodeSetJson(codes, source));

    // Unlike the window, every code is checked before the first frame goes out,
    // and so are the serial parameters.
    if (const auto bad = FirstBadCode(prepared.boxes))
        return With(BadCodeOutcome(*bad, prepared.boxes, source), prepared.data);
    if (auto bad = BadSerialParameter(prepared.boxes, source))
        return With(std::move(*bad), prepared.data);
    return std::nullopt;
}

// One step of a command: the download, or one linkage setting. It is sent
// until it is confirmed or its tries are used up.
struct Step {
    // The one-argument form names the download step. The three-argument form names a linkage step
    // and gives its type and list text.
    Step() = default;
    explicit Step(QString stepName) : name(std::move(stepName)) {}
    Step(QString stepName, FrameType setting, std::string text)
        : name(std::move(stepName)), type(setting), listText(std::move(text)) {}

    QString name;                       // "download", "delay", "screen", "projector"
    FrameType type = FrameSerialParams; // of a linkage setting
    std::string listText;               // of a linkage setting: "5分钟", "是", "否"
    // Filled by StepRecord::finish from the device's written frames, so it holds the frames of
    // retries too.
    QJsonArray sent;                    // every frame of every try
    bool confirmed = false;
    // Counted by DownloadStep or SettingStep before each try; after a step ends it is the number
    // of tries used, from 1 to retries + 1.
    int tries = 0;
    qint64 ms = 0;

    // The "text" field appears only for linkage steps, since the download step has no list text.
    QJsonObject json() const {
        QJsonObject step;
        step.insert(QStringLiteral("name"), name);
        if (!listText.empty())
            step.insert(QStringLiteral("text"), Q(listText));
        step.insert(QStringLiteral("sent"), sent);
        step.insert(QStringLiteral("confirmed"), confirmed);
        step.insert(QStringLiteral("tries"), tries);
        step.insert(QStringLiteral("ms"), ms);
        return step;
    }
};

// Singular for exactly one try: 1 gives "1 try", 3 gives "3 tries".
QString TriesText(int tries) {
    return tries == 1 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(tries);
}

// Keeps the step's frames, tries and time, and its fields in the outcome.
class StepRecord {
public:
    // Takes its counts on construction, so it must be built before the step's first frame is
    // written; everything later is measured from these counts.
    StepRecord(PortSession& session, Step& step)
        : session_(session), step_(step), started_(Clock::now()),
          framesBefore_(session.device().written().size()),
          repliesBefore_(session.conversation().replies().size()),
          bytesBefore_(session.device().bytesReceived()) {}

    // The replies since the step began.
    std::vector<ReplyRecord> replies() const {
        const auto& all = session_.conversation().replies();
        // The replies recorded since construction. The counts only grow, so the start stays a
        // valid index.
        return {all.begin() + static_cast<std::ptrdiff_t>(repliesBefore_), all.end()};
    }

    // What came from the controller during the step besides the replies
    // that were awaited.
    QStringList receivedSummary() const {
        QStringList lines;
        const std::vector<ReplyRecord> came = replies();
        // When the byte count has not moved, the controller sent nothing, which is a different
        // case from replies that were sent but not understood.
        if (session_.device().bytesReceived() == bytesBefore_) {
            lines.append(QStringLiteral("Nothing at all came from the controller."));
            return lines;
        }
        if (!came.empty())
            lines.append(QStringLiteral("Replies in the order they came, by type: %1.")
                             .arg(TypesInOrder(came)));
        // A reply whose type has no name counts as unknown; several of them point to a stream
        // shifted by lost or added bytes.
        const auto unknown = std::count_if(came.begin(), came.end(), [](const ReplyRecord& r) {
            return FrameTypeName(r.type).empty();
        });
        if (unknown != 0)
            lines.append(QStringLiteral("%1 of them of a type the tool does not know (bytes lost "
                                        "or added on the line shift the four-byte replies).")
                             .arg(unknown));
        // rxFramePos is the number of bytes of a reply the receiver has begun but not finished;
        // when it is not zero they are shown from rxFrame.
        const int pending = session_.receiver().rxFramePos;
        if (pending != 0)
            lines.append(QStringLiteral("%1 byte(s) of an unfinished reply came last: %2.")
                             .arg(pending)
                             .arg(Hex(std::span(session_.receiver().rxFrame)
                                          .first(static_cast<std::size_t>(pending)))));
        return lines;
    }

    // Called once at the end of a step, whatever the result. The step is confirmed only when the
    // outcome's exit code is ExitOk.
    Outcome finish(Outcome outcome, bool download) {
        const auto& written = session_.device().written();
        // Cleared first, so the list holds exactly the frames written since the record began,
        // across all tries.
        step_.sent = QJsonArray();
        for (std::size_t i = framesBefore_; i < written.size(); ++i)
            step_.sent.append(Hex(written[i]));
        step_.ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
        step_.confirmed = outcome.exitCode == ExitOk;
        outcome.data.insert(QStringLiteral("sent"), step_.sent);
        outcome.data.insert(QStringLiteral("replies"), ReplyList(replies(), download));
        outcome.data.insert(QStringLiteral("tries"), step_.tries);
        return outcome;
    }

private:
    PortSession& session_;
    Step& step_;
    Clock::time_point started_;
    std::size_t framesBefore_;
    std::size_t repliesBefore_;
    std::size_t bytesBefore_;
};

// `when` completes the sentence, and `more` adds lines after it, such as the count of
// acknowledgements already in.
Outcome PortLost(PortSession& session, const QString& when, const QStringList& more = {}) {
    return Outcome::Failure(ExitPortLost, QStringLiteral("port-lost"),
                            QStringList{QStringLiteral("the port %1 went away %2 (unplugged, or "
                                                       "the other side closed it)")
                                            .arg(Q(session.port().lastPath), when)} +
                                more);
}

// Before a step is sent again: what is still coming in answer to the try
// that timed out is thrown away. Nothing when the retry can go ahead.
std::optional<Outcome> DiscardBeforeRetry(PortSession& session, const Step& step, int allowed,
                                          const Timeout& timeout) {
    // `allowed` is the total number of tries, retries + 1, so the trace reads "try 2 of 3".
    session.trace().line("try " + std::to_string(step.tries) + " of " + std::to_string(allowed) +
                         ": " + step.name.toStdString());
    // Input is read and thrown away until the line stays quiet for RetryQuietTime(timeout), so a
    // late answer to the previous try is not taken for an answer to the next one.
    const PortSession::End end = session.discardUntilQuiet(RetryQuietTime(timeout.duration));
    if (end == PortSession::End::Interrupted)
        return InterruptedOutcome(QStringLiteral("before sending again"));
    if (end == PortSession::End::Lost)
        return PortLost(session, QStringLiteral("before sending again"));
    return std::nullopt;
}

// What came back in one try, beside what the controller answered: the
// frames returned as they were sent.
struct TryStart {
    std::size_t written = 0;
    std::size_t replies = 0;
    std::size_t echoes = 0;
    std::size_t messages = 0;
};

// Must be taken before the try's first frame is written, because the echo and reply checks that
// follow count only what comes after it.
TryStart StartOfTry(PortSession& session) {
    return {session.device().written().size(), session.conversation().replies().size(),
            session.conversation().echoes().size(), session.conversation().messages().size()};
}

// The receiver has said that the line returns what is sent.
bool EchoReported(PortSession& session, const TryStart& start) {
    // Looks only at the receiver's messages since the try began, for its text that the line
    // echoes.
    const auto& messages = session.conversation().messages();
    return std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(start.messages),
                       messages.end(),
                       [](const ShownMessage& m) { return m.text == LineEchoesText; });
}

// True when frames of the try came back as they were sent and nothing else
// did: every reply of the try is a copy of a four-byte frame it sent (which
// cannot be told from a reply). No controller answered, and sending again
// on such a line brings the same copies back.
bool OnlyEchoes(PortSession& session, const TryStart& start) {
    // With no echo in this try the answer is false at once. When there is an echo and no reply at
    // all, all_of over an empty range gives true.
    const Conversation& conversation = session.conversation();
    if (conversation.echoes().size() == start.echoes)
        return false;
    const auto& written = session.device().written();
    const auto& replies = conversation.replies();
    // Each reply is compared byte for byte with every frame written in the try; a reply that
    // equals any of them counts as a copy.
    return std::all_of(replies.begin() + static_cast<std::ptrdiff_t>(start.replies), replies.end(),
                       [&](const ReplyRecord& reply) {
                           return std::any_of(
                               written.begin() + static_cast<std::ptrdiff_t>(start.written),
                               written.end(), [&](const std::vector<std::uint8_t>& frame) {
                                   return std::equal(frame.begin(), frame.end(),
                                                     reply.bytes.begin(), reply.bytes.end());
                               });
                       });
}

QJsonArray EchoList(PortSession& session, const TryStart& start) {
    QJsonArray list;
    const auto& echoes = session.conversation().echoes();
    for (std::size_t i = start.echoes; i < echoes.size(); ++i)
        list.append(Hex(echoes[i].bytes));
    return list;
}

QString LineEchoesLine() {
    return QStringLiteral("the line returns what is sent (loopback plug, echoing converter or "
                          "wrong cable): no controller answered");
}

// The failure of a try whose frames only came back as they were sent.
Outcome LineEchoesOutcome(PortSession& session, const TryStart& start) {
    // The count of echoes in this try alone, which is the number shown in the message; "echoes"
    // lists their bytes.
    const auto echoes = session.conversation().echoes().size() - start.echoes;
    Outcome outcome = Outcome::Failure(
        ExitLineEchoes, QStringLiteral("line-echoes"),
        {LineEchoesLine(),
         QStringLiteral("%1 frame(s) came back byte for byte as they were sent, and nothing "
                        "came that was not a copy of a frame sent; a controller's reply differs "
                        "from the frame it answers.")
             .arg(echoes),
         QStringLiteral("Check the cable and the converter, then try again.")});
    outcome.data.insert(QStringLiteral("echoes"), EchoList(session, start));
    return outcome;
}

// For a failure of a try whose frames came back besides the controller's
// answers: the line that says so.
QStringList EchoNote(PortSession& session, const TryStart& start) {
    // Returns no line when the try had no echo, so it can be appended to any failure
    // unconditionally.
    const auto echoes = session.conversation().echoes().size() - start.echoes;
    if (echoes == 0)
        return {};
    return {QStringLiteral("%1 frame(s) came back as they were sent besides (an echoing "
                           "converter?); those were not taken for replies.")
                .arg(echoes)};
}

// " (on each of 3 tries)" when the step was sent more than once.
QString OnEachTry(int tries) {
    // Empty for one try; three tries give " (on each of 3 tries)".
    return tries > 1 ? QStringLiteral(" (on each of %1 tries)").arg(tries) : QString();
}

// The code set's five frames, then the five acknowledgements in order; again
// from the first frame after a try whose acknowledgements did not all come
// in time, while retries are left.
Outcome DownloadStep(PortSession& session, const BoxTexts& boxes, const Timeout& timeout,
                     int retries, Step& step) {
    // `order` holds the acknowledgement types in the order they must come; rx.downloadStep is the
    // number already counted in that order.
    Conversation& conversation = session.conversation();
    ReceiverState& rx = session.receiver();
    InterruptiblePause pause;
    NoCodeSetStore store;
    const auto& order = DownloadAckOrder;
    StepRecord record(session, step);
    // Every return passes through finish, so each outcome carries the step's frames, replies and
    // tries and the number of acknowledgements counted.
    const auto finish = [&](Outcome outcome) {
        outcome = record.finish(std::move(outcome), true);
        outcome.data.insert(QStringLiteral("acknowledged"), rx.downloadStep);
        return outcome;
    };

    for (;;) {
        // Counted before the retry check, so the first try is 1 and the discard runs only before
        // the second and later tries.
        ++step.tries;
        if (step.tries > 1)
            if (auto stopped = DiscardBeforeRetry(session, step, retries + 1, timeout))
                return finish(std::move(*stopped));
        // The replies of this try: a reply to an earlier try that came before
        // this try's first frame was thrown away above.
        const TryStart start = StartOfTry(session);
        // Taken after the discard, so replies to an earlier try that were thrown away are not
        // counted in this one.
        const std::size_t firstReply = start.replies;
        DownloadResult result;
        try {
            // RunDownload throws Interrupted when the pause between frames is cut short by a
            // signal.
            result = RunDownload(session.port(), rx, boxes, conversation, pause, store);
        } catch (const Interrupted&) {
            return finish(InterruptedOutcome(QStringLiteral("while the frames were being sent")));
        }
        // Anything other than a port that is not open is reported as a bad code, with the check
        // result from the download.
        if (!result.sent()) {
            // The download refused to start; the checks before leave it no reason to.
            const bool notOpen = result.end == DownloadEnd::PortClosed;
            return finish(Outcome::Failure(notOpen ? ExitPortOpenFailed : ExitBadCode,
                                           notOpen ? QStringLiteral("port-open-failed")
                                                   : ErrorWord(result.check),
                                           {Q(result.message())}));
        }

        const auto& replies = conversation.replies();
        // The span is rebuilt on each call, because the replies vector grows, and may move, while
        // the session ticks.
        const auto thisTry = [&] { return std::span(replies).subspan(firstReply); };
        // True once every type in `order` has come at least once in this try, in any order. The
        // wait then ends, because no further reply will change the count.
        const auto allCame = [&] {
            return std::all_of(order.begin(), order.end(), [&](std::uint8_t type) {
                const auto came = thisTry();
                return std::any_of(came.begin(), came.end(),
                                   [type](const ReplyRecord& r) { return r.type == type; });
            });
        };
        // Waits for the receiver to count all five, or until each has come at
        // least once without that (then no more are to come), or until the
        // receiver has said that the line only returned the frames.
        const PortSession::End end = session.tickUntil(timeout.duration, [&] {
            return rx.downloadStep == DownloadComplete || allCame() || EchoReported(session, start);
        });

        // Checked before `end`, so a download that completes even as the port is lost or a signal
        // comes still counts as done. Its message is the last one the receiver showed.
        if (rx.downloadStep == DownloadComplete) {
            Outcome outcome;
            const ShownMessage& shown = conversation.messages().back();
            outcome.lines = {Q(shown.text)};
            outcome.data.insert(QStringLiteral("message"), Q(shown.text));
            return finish(outcome);
        }
        // With 3 counted this reads "3 of 5 acknowledgements came in order", and it is added to
        // every failure below.
        const QString counted = QStringLiteral("%1 of %2 acknowledgements came in order")
                                    .arg(rx.downloadStep)
                                    .arg(DownloadComplete);
        if (end == PortSession::End::Interrupted)
            return finish(InterruptedOutcome(
                QStringLiteral("while waiting for the acknowledgements (") + counted + u')'));
        if (end == PortSession::End::Lost)
            return finish(
                PortLost(session, QStringLiteral("during the download"), {counted + u'.'}));

        // A line that only echoes is not retried, since each new try would bring the same copies
        // back.
        if (OnlyEchoes(session, start)) {
            session.trace().line("every frame came back as it was sent: not sent again");
            return finish(LineEchoesOutcome(session, start));
        }
        // The completed case has returned above, so rx.downloadStep is below DownloadComplete and
        // indexes the first acknowledgement not yet counted.
        const std::uint8_t awaited = order[rx.downloadStep];
        const auto came = thisTry();
        // A reply of the awaited type that was not counted came while an earlier acknowledgement
        // was still missing. stepBefore is the count at that moment, so order[stepBefore] names
        // the one it overtook.
        const auto early = std::find_if(came.begin(), came.end(), [awaited](const ReplyRecord& r) {
            return r.type == awaited && !r.counted();
        });
        if (early != came.end()) {
            const std::uint8_t before = order[early->stepBefore];
            Outcome outcome = Outcome::Failure(
                ExitOutOfOrder, QStringLiteral("out-of-order"),
                QStringList{QStringLiteral("the acknowledgement of %1 came out of order, before "
                                           "that of %2")
                                .arg(Described(awaited), Described(before)),
                            counted + u'.'} +
                    record.receivedSummary() + EchoNote(session, start));
            outcome.data.insert(QStringLiteral("expected"), Expected(awaited));
            outcome.data.insert(QStringLiteral("cameBefore"), Expected(before));
            return finish(outcome);
        }
        // retries counts extra tries: with retries 2, tries 1 and 2 continue and try 3 ends the
        // step, for three tries in all.
        if (step.tries <= retries) {
            session.trace().line("no acknowledgement of " + Described(awaited).toStdString() +
                                 " within " + timeout.text.toStdString() + ": send again");
            continue;
        }
        Outcome outcome = Outcome::Failure(
            ExitNoReply, QStringLiteral("no-acknowledgement"),
            QStringList{QStringLiteral("no acknowledgement of %1 within %2%3")
                            .arg(Described(awaited), timeout.text, OnEachTry(step.tries)),
                        counted + u'.'} +
                record.receivedSummary() + EchoNote(session, start));
        outcome.data.insert(QStringLiteral("expected"), Expected(awaited));
        return finish(outcome);
    }
}

// One linkage setting and its confirmation; sent again after a try whose
// confirmation did not come in time, while retries are left.
Outcome SettingStep(PortSession& session, const Timeout& timeout, int retries, Step& step) {
    // Follows DownloadStep's pattern with one frame and one confirmation; there is no order of
    // replies to check.
    Conversation& conversation = session.conversation();
    StepRecord record(session, step);
    for (;;) {
        ++step.tries;
        if (step.tries > 1)
            if (auto stopped = DiscardBeforeRetry(session, step, retries + 1, timeout))
                return record.finish(std::move(*stopped), false);
        const TryStart start = StartOfTry(session);
        const std::size_t messagesBefore = start.messages;
        // Writes the linkage frame for the step's type with its list text; the step's type is
        // expected to have a linkage entry.
        SendLinkage(session.port(), session.receiver(), *FindLinkage(step.type), step.listText);

        // The first message since the try began that is tied to a reply (replyIndex not negative)
        // whose type equals the step's type. Messages with no reply, or about other types, are
        // skipped.
        const auto confirmation = [&]() -> const ShownMessage* {
            const auto& messages = conversation.messages();
            for (std::size_t i = messagesBefore; i < messages.size(); ++i)
                if (messages[i].replyIndex >= 0 &&
                    conversation.replies()[static_cast<std::size_t>(messages[i].replyIndex)].type ==
                        step.type)
                    return &messages[i];
            return nullptr;
        };
        const PortSession::End end = session.tickUntil(timeout.duration, [&] {
            return confirmation() != nullptr || EchoReported(session, start);
        });
        // Checked before `end`, so a confirmation counts even when a signal or a lost port ended
        // the wait.
        if (const ShownMessage* shown = confirmation()) {
            Outcome outcome;
            outcome.lines = {Q(shown->text)};
            outcome.data.insert(QStringLiteral("message"), Q(shown->text));
            outcome.data.insert(QStringLiteral("caption"), Q(shown->caption));
            return record.finish(outcome, false);
        }
        if (end == PortSession::End::Interrupted)
            return record.finish(
                InterruptedOutcome(QStringLiteral("while waiting for the confirmation")), false);
        if (end == PortSession::End::Lost)
            return record.finish(
                PortLost(session, QStringLiteral("before the controller confirmed the setting")),
                false);
        if (OnlyEchoes(session, start)) {
            session.trace().line("the frame came back as it was sent: not sent again");
            return record.finish(LineEchoesOutcome(session, start), false);
        }
        // As in DownloadStep, retries 2 allows three tries; the trace says which type is sent
        // again.
        if (step.tries <= retries) {
            session.trace().line("no confirmation of " + Described(step.type).toStdString() +
                                 " within " + timeout.text.toStdString() + ": send again");
            continue;
        }
        Outcome outcome = Outcome::Failure(
            ExitNoReply, QStringLiteral("no-confirmation"),
            QStringList{QStringLiteral("no confirmation of %1 within %2%3")
                            .arg(Described(step.type), timeout.text, OnEachTry(step.tries))} +
                record.receivedSummary() + EchoNote(session, start));
        outcome.data.insert(QStringLiteral("expected"), Expected(step.type));
        return record.finish(outcome, false);
    }
}

} // namespace

// A profile that cannot be read or checked fails before any port is opened; its failure still
// names the port.
Outcome Download(const DownloadRequest& request, const Trace& trace) {
    PreparedCodeSet prepared;
    if (auto failure = PrepareCodeSet(request.profile, prepared)) {
        failure->data.insert(QStringLiteral("port"), Q(request.port));
        return std::move(*failure);
    }
    QJsonObject data = prepared.data;
    data.insert(QStringLiteral("port"), Q(request.port));

    PortSession session(trace);
    // Both the open failure and the step's outcome get the profile's "codeSet" and the port
    // through With.
    if (!session.open(request.port))
        return With(OpenFailure(session.port(), request.port), data);
    data.insert(QStringLiteral("device"), Q(session.port().lastPath));

    Step step{QStringLiteral("download")};
    Outcome outcome = DownloadStep(session, prepared.boxes, request.timeout, request.retries, step);
    // The session is closed before the outcome is returned, whatever the step's result.
    session.close();
    // The number of tries is shown only when retries were allowed, since otherwise a success
    // always takes one try.
    if (outcome.exitCode == ExitOk && request.retries > 0)
        outcome.lines.append(QStringLiteral("(%1)").arg(TriesText(step.tries)));
    return With(std::move(outcome), data);
}

// ====================================================================== set

Outcome SetLinkage(const SetRequest& request, const Trace& trace) {
    // The request's type and text go into the data before the port is opened, so an open failure
    // reports them too.
    QJsonObject data;
    data.insert(QStringLiteral("port"), Q(request.port));
    data.insert(QStringLiteral("type"), int{request.type});
    data.insert(QStringLiteral("text"), Q(request.listText));

    PortSession session(trace);
    if (!session.open(request.port))
        return With(OpenFailure(session.port(), request.port), data);
    data.insert(QStringLiteral("device"), Q(session.port().lastPath));

    Step step;
    step.type = request.type;
    step.listText = request.listText;
    // The step takes the frame type's name, which is empty for a type the tool does not know.
    step.name = Q(FrameTypeName(request.type));
    Outcome outcome = SettingStep(session, request.timeout, request.retries, step);
    session.close();
    if (outcome.exitCode == ExitOk && request.retries > 0)
        outcome.lines.append(QStringLiteral("(%1)").arg(TriesText(step.tries)));
    return With(std::move(outcome), data);
}

// ==================================================================== apply

Outcome Apply(const ApplyRequest& request, const Trace& trace) {
    // Reads and checks the code set as Download does, then also checks every [Linkage] value
    // before the port is opened.
    PreparedCodeSet prepared;
    if (auto failure = PrepareCodeSet(request.profile, prepared)) {
        failure->data.insert(QStringLiteral("port"), Q(request.port));
        return std::move(*failure);
    }
    const CodeSetSource& source = prepared.source;
    QJsonObject data = prepared.data;
    data.insert(QStringLiteral("port"), Q(request.port));

    // The linkage settings, each checked before anything is sent.
    std::vector<Step> steps{Step{QStringLiteral("download")}};
    QStringList notes;
    // [Linkage] is ours: a key there that names no setting is refused.
    if (const std::vector<UnknownKey> unknown = UnknownLinkageKeys(source.file); !unknown.empty()) {
        Outcome outcome = Outcome::Failure(ExitBadCode, QStringLiteral("unknown-linkage-key"),
                                           UnknownLinkageLines(unknown, source.path) +
                                               QStringList{QStringLiteral("Nothing was sent.")});
        QJsonArray names;
        for (const UnknownKey& key : unknown)
            names.append(key.name);
        outcome.data.insert(QStringLiteral("unknownKeys"), names);
        return With(std::move(outcome), data);
    }
    // linkage.values is indexed in parallel with LinkageProfileKeys, which the loop relies on when
    // it pairs keys[i] with values[i].
    const LinkageTexts linkage = LoadLinkage(source.file);
    QJsonObject linkageJson;
    linkageJson.insert(QStringLiteral("section"), linkage.section);
    const auto keys = LinkageProfileKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ProfileKey& key = *keys[i];
        const QString name = Q(key.key.name);
        const std::optional<std::string>& value = linkage.values[i];
        linkageJson.insert(name, value ? QJsonValue(Q(*value)) : QJsonValue(QJsonValue::Null));
        // Without a [Linkage] section every value is only written as null and sends nothing; a
        // single note after the loop says so.
        if (!linkage.section)
            continue;
        // A missing key is not an error: that setting is left out with a note, and the others go
        // ahead.
        if (!value) {
            notes.append(QStringLiteral("%1 has no %2 in [Linkage]: the %3 is not sent.")
                             .arg(source.path, name, Q(FrameTypeName(key.type))));
            continue;
        }
        // BrokenRule gives the reason text of a value that breaks its key's rule. The first such
        // value ends the command with the linkage read so far in "linkage".
        if (const auto rule = BrokenRule(key, *value)) {
            Outcome outcome = Outcome::Failure(ExitBadCode, QStringLiteral("bad-linkage-value"),
                                               {QStringLiteral("%1='%2' in [Linkage] of %3 %4")
                                                    .arg(name, Q(*value), source.path, *rule),
                                                QStringLiteral("Nothing was sent.")});
            outcome.data.insert(QStringLiteral("key"), name);
            outcome.data.insert(QStringLiteral("value"), Q(*value));
            outcome.data.insert(QStringLiteral("linkage"), linkageJson);
            return With(std::move(outcome), data);
        }
        // The value has passed BrokenRule, and its list text is taken from LinkageListText. The
        // step is named by the key's word.
        Step step{QString::fromLatin1(key.word), key.type, *LinkageListText(key, *value)};
        steps.push_back(std::move(step));
    }
    if (!linkage.section)
        notes.append(QStringLiteral("%1 has no [Linkage] section: the code set alone was applied.")
                         .arg(source.path));
    data.insert(QStringLiteral("linkage"), linkageJson);

    // Built when called, so the JSON shows each step's tries, frames and confirmation as they
    // stand at that moment.
    const auto stepsJson = [&] {
        QJsonArray list;
        for (const Step& step : steps)
            list.append(step.json());
        return list;
    };
    PortSession session(trace);
    // When the port does not open, "steps" lists every planned step with zero tries, so the JSON
    // shows what would have been sent.
    if (!session.open(request.port)) {
        data.insert(QStringLiteral("steps"), stepsJson());
        return With(OpenFailure(session.port(), request.port), data);
    }
    data.insert(QStringLiteral("device"), Q(session.port().lastPath));

    QStringList done;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Step& step = steps[i];
        // Step 0 runs the download with the prepared boxes; every other step sends one linkage
        // setting.
        const bool download = i == 0;
        Outcome outcome =
            download ? DownloadStep(session, prepared.boxes, request.timeout, request.retries, step)
                     : SettingStep(session, request.timeout, request.retries, step);
        const QString label = download ? step.name : step.name + u' ' + Q(step.listText);
        if (outcome.exitCode == ExitOk) {
            // Each confirmed step adds a line such as "download: <message> (1 try, 850 ms)",
            // taking the step's first outcome line.
            done.append(QStringLiteral("%1: %2 (%3, %4 ms)")
                            .arg(label, outcome.lines.value(0), TriesText(step.tries))
                            .arg(step.ms));
            continue;
        }
        // The port is closed before the failure is put together, and no later step is sent.
        session.close();
        // The first line names the position, counted from 1, as in "step 2 of 4, delay 5分钟: ...".
        // The step's other lines follow unchanged.
        QStringList lines{QStringLiteral("step %1 of %2, %3: %4")
                              .arg(i + 1)
                              .arg(steps.size())
                              .arg(label, outcome.lines.value(0))};
        lines += outcome.lines.mid(1);
        QStringList confirmed;
        QStringList notSent;
        // The loop goes on only after a success, so every step before i was confirmed and every
        // step after i was never sent.
        for (std::size_t j = 0; j < steps.size(); ++j)
            if (j != i)
                (j < i ? confirmed : notSent).append(steps[j].name);
        if (!confirmed.isEmpty())
            lines.append(QStringLiteral("Confirmed before: %1.").arg(confirmed.join(", ")));
        if (!notSent.isEmpty())
            lines.append(QStringLiteral("Not sent: %1.").arg(notSent.join(", ")));
        // Keeps the failed step's exit code and error word. "partial" holds the lines of the steps
        // already confirmed.
        Outcome failure = Outcome::Failure(outcome.exitCode, outcome.error, lines);
        failure.partial = done;
        failure.data = data;
        // The failed step's own fields go under "failedStep" with its name, apart from the
        // command's context.
        QJsonObject failed = outcome.data;
        failed.insert(QStringLiteral("name"), step.name);
        failure.data.insert(QStringLiteral("failedStep"), failed);
        failure.data.insert(QStringLiteral("steps"), stepsJson());
        return failure;
    }
    session.close();
    Outcome outcome;
    // The per-step lines come first, then the notes about linkage settings left out or a missing
    // [Linkage] section.
    outcome.lines = done + notes;
    data.insert(QStringLiteral("steps"), stepsJson());
    return With(std::move(outcome), data);
}

} // namespace dalmora::cli
