#include "commands.h"

#include "interrupt.h"
#include "portsession.h"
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

#include <QFile>
#include <QFileInfo>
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

QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString Hex(std::span<const std::uint8_t> bytes) {
    return Q(HexText(bytes));
}

// ---------------------------------------------------------------- ports

QJsonValue OrNull(const std::string& text) {
    return text.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Q(text));
}

// ---------------------------------------------------------------- codes

// The window's name of the code that goes in frames of `type`.
std::optional<DownloadCode> CodeOfType(FrameType type) {
    for (const DownloadCode& code : DownloadCodes)
        if (code.type == type)
            return code;
    return std::nullopt;
}

const char* const CodeTextRule =
    "Write each byte as two hex digits, or as one digit followed by a space, and separate "
    "bytes by spaces, e.g. '7E 01'.";

// What follows the quoted text of a code that CodeFrame refused.
QString Unsendable(const CodeTextCheck& check) {
    if (check.verdict == CodeTextVerdict::TooLong)
        return Q(CodeTextReason(check)) + u'.';
    return QStringLiteral("is not valid code text. ") + QLatin1String(CodeTextRule);
}

QString ErrorWord(const CodeTextCheck& check) {
    return check.verdict == CodeTextVerdict::TooLong ? QStringLiteral("code-too-long")
                                                     : QStringLiteral("malformed-code");
}

// "the Video code (type 7)"
QString Described(std::uint8_t type) {
    const std::string_view name = FrameTypeName(type);
    if (name.empty())
        return QStringLiteral("type %1").arg(int{type});
    return QStringLiteral("the %1 (type %2)").arg(Q(name)).arg(int{type});
}

QString Quoted(const std::string& text) {
    return u'\'' + Q(text) + u'\'';
}

// ---------------------------------------------------------------- the port

Outcome OpenFailure(const SerialPortRecord& port, const std::string& name) {
    const QString reason = Q(DescribeOpenError(port.lastError, port.lastPath));
    Outcome outcome = Outcome::Failure(ExitPortOpenFailed, QStringLiteral("port-open-failed"),
                                       {QStringLiteral("串口打开错误"), reason});
    outcome.data.insert(QStringLiteral("port"), Q(name));
    outcome.data.insert(QStringLiteral("device"), Q(port.lastPath));
    outcome.data.insert(QStringLiteral("reason"), reason);
    return outcome;
}

QString SignalName(int signo) {
    return signo == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
}

Outcome InterruptedOutcome(const QString& what) {
    const int signo = InterruptSignal();
    return Outcome::Failure(
        ExitInterruptedBase + signo, QStringLiteral("interrupted"),
        {QStringLiteral("interrupted by %1 %2; the port was closed").arg(SignalName(signo), what)});
}

QJsonArray SentFrames(const RecordingDevice& device) {
    QJsonArray frames;
    for (const auto& frame : device.written())
        frames.append(Hex(frame));
    return frames;
}

// The replies as they came; for a download, whether the receiver counted each.
QJsonArray ReplyList(const std::vector<ReplyRecord>& replies, bool download) {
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
    QStringList types;
    for (const ReplyRecord& reply : replies)
        types.append(QString::number(reply.type));
    return types.join(QStringLiteral(", "));
}

// What came from the controller besides the replies that were awaited.
QStringList ReceivedSummary(PortSession& session) {
    QStringList lines;
    const auto& replies = session.conversation().replies();
    if (session.device().bytesReceived() == 0) {
        lines.append(QStringLiteral("Nothing at all came from the controller."));
        return lines;
    }
    if (!replies.empty())
        lines.append(QStringLiteral("Replies in the order they came, by type: %1.")
                         .arg(TypesInOrder(replies)));
    const auto unknown = std::count_if(replies.begin(), replies.end(), [](const ReplyRecord& r) {
        return FrameTypeName(r.type).empty();
    });
    if (unknown != 0)
        lines.append(QStringLiteral("%1 of them of a type the tool does not know (bytes lost or "
                                    "added on the line shift the four-byte replies).")
                         .arg(unknown));
    const int pending = session.receiver().rxFramePos;
    if (pending != 0)
        lines.append(QStringLiteral("%1 byte(s) of an unfinished reply came last: %2.")
                         .arg(pending)
                         .arg(Hex(std::span(session.receiver().rxFrame)
                                      .first(static_cast<std::size_t>(pending)))));
    return lines;
}

} // namespace

// ==================================================================== ports

Outcome ListPorts() {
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
    const std::string code = text.toStdString();
    QJsonObject data;
    data.insert(QStringLiteral("text"), text);
    data.insert(QStringLiteral("type"), int{type});
    data.insert(QStringLiteral("typeName"), Q(FrameTypeName(type)));

    const std::optional<CommandFrame> frame = CodeFrame(type, code);
    if (!frame) {
        const CodeTextCheck check = CheckCodeText(code);
        const auto window = CodeOfType(type);
        QStringList lines;
        if (window)
            lines.append(Q(window->malformedText));
        lines.append(Quoted(code) + u' ' + Unsendable(check));
        Outcome outcome = Outcome::Failure(ExitBadCode, ErrorWord(check), lines);
        outcome.data = data;
        return outcome;
    }

    const auto payload = frame->bytes().subspan(FrameHeaderSize);
    Outcome outcome;
    outcome.data = data;
    outcome.data.insert(QStringLiteral("count"), static_cast<int>(payload.size()));
    outcome.data.insert(QStringLiteral("bytes"), Hex(payload));
    outcome.data.insert(QStringLiteral("frame"), Hex(frame->bytes()));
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

struct CodeSetSource {
    QString nameAsGiven; // what LoadCodeSet is given
    QString path;        // the file it reads
};

// The window's boxes as a download reads them, set from a stored code set.
PlainBoxTexts BoxesShowing(const settings::CodeSet& codes) {
    PlainBoxTexts boxes;
    ShowCodes(boxes, codes);
    return boxes;
}

// The [Option] key that stores the code of a code box.
std::string_view CodeKeyOf(Box box) {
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

QJsonObject CodeSetJson(const settings::CodeSet& codes, const CodeSetSource& source) {
    QJsonObject set;
    set.insert(QStringLiteral("file"), source.path);
    set.insert(QStringLiteral("found"), QFileInfo::exists(source.path));
    for (const auto& code : settings::CodeKeys)
        set.insert(Q(std::string(code.key.name)), Q(codes.*code.text));
    set.insert(QStringLiteral("BaudRate"), Q(codes.baud));
    set.insert(QStringLiteral("Parity"), Q(codes.parity));
    return set;
}

Outcome BadCodeOutcome(const DownloadCode& code, const BoxTexts& boxes,
                       const CodeSetSource& source) {
    const std::string text = boxes.text(code.box);
    const CodeTextCheck check = CheckCodeText(text);
    const std::string_view key = CodeKeyOf(code.box);

    QStringList lines{Q(code.malformedText)};
    lines.append(QStringLiteral("The %1 (%2= in [Option] of %3) %4 %5")
                     .arg(Q(FrameTypeName(code.type)), Q(std::string(key)), source.path,
                          Quoted(text), Unsendable(check)));
    if (!QFileInfo::exists(source.path)) {
        lines.append(QStringLiteral("There is no file %1, so every code has its default '0', "
                                    "which is no code text; name a profile with --profile.")
                         .arg(source.path));
    } else {
        // A missing key reads as its default: say so rather than blame the file's text.
        const std::string absent = "\x01";
        if (IniFile(source.nameAsGiven).ReadString(settings::OptionSection, key, absent) == absent)
            lines.append(QStringLiteral("%1 has no key %2 in [Option]; the default '0' was used.")
                             .arg(source.path, Q(std::string(key))));
    }
    lines.append(QStringLiteral("Nothing was sent."));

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

QJsonObject Expected(std::uint8_t type) {
    QJsonObject expected;
    expected.insert(QStringLiteral("type"), type);
    expected.insert(QStringLiteral("name"), Q(FrameTypeName(type)));
    return expected;
}

// Profiles larger than the settings library reads are refused with a reason.
constexpr qint64 MaxProfileBytes = static_cast<qint64>(IniFileSizeLimit);

// Why the file at `path` is not read as a profile; nothing when it can be.
// Only a regular file is opened at all: a FIFO would block the open until a
// writer came, a device (/dev/zero) never ends.
std::optional<QString> UnreadableProfile(const QString& path, bool mayBeAbsent) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return mayBeAbsent ? std::nullopt
                               : std::optional<QString>(QStringLiteral("no such file"));
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("it is a FIFO (named pipe), not a regular file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("it is a device, not a regular file");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    if (st.st_size > MaxProfileBytes)
        return QStringLiteral("it holds %1 bytes; a profile is read only up to 16 MiB (%2 bytes)")
            .arg(static_cast<qint64>(st.st_size))
            .arg(MaxProfileBytes);
    // Regular, so the open cannot block.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

// The window maps a baud or parity text outside its lists to 4800 or "no
// parity" without a word; the command line refuses it before sending.
std::optional<Outcome> BadSerialParameter(const BoxTexts& boxes, const CodeSetSource& source) {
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
    void storeCodeSet(const BoxTexts&) override {}
};

} // namespace

Outcome Download(const DownloadRequest& request, const Trace& trace) {
    CodeSetSource source;
    if (request.profile.isEmpty()) {
        source.nameAsGiven = QString::fromLatin1(SettingsFileName);
        source.path = ResolveIniPath(source.nameAsGiven);
    } else {
        // A bare name means the file in the current folder, not the settings folder.
        source.path = QFileInfo(request.profile).absoluteFilePath();
        source.nameAsGiven = source.path;
    }
    // Dalmora.ini may be absent (every code then has its default); a profile
    // that --profile names must be there.
    const bool mayBeAbsent = request.profile.isEmpty();
    if (const auto problem = UnreadableProfile(source.path, mayBeAbsent)) {
        Outcome outcome = Outcome::Failure(
            ExitProfileUnreadable, QStringLiteral("profile-unreadable"),
            {QStringLiteral("cannot read the profile %1: %2").arg(source.path, *problem),
             QStringLiteral("The profile was not read and nothing was sent.")});
        outcome.data.insert(QStringLiteral("profile"), source.path);
        return outcome;
    }

    const settings::CodeSet codes = LoadCodeSet(source.nameAsGiven);
    const PlainBoxTexts boxes = BoxesShowing(codes);
    QJsonObject data;
    data.insert(QStringLiteral("codeSet"), CodeSetJson(codes, source));
    data.insert(QStringLiteral("port"), Q(request.port));

    // Unlike the window, every code is checked before the first frame goes out,
    // and so are the serial parameters.
    if (const auto bad = FirstBadCode(boxes))
        return With(BadCodeOutcome(*bad, boxes, source), data);
    if (auto bad = BadSerialParameter(boxes, source))
        return With(std::move(*bad), data);

    PortSession session(trace);
    if (!session.open(request.port))
        return With(OpenFailure(session.port(), request.port), data);
    data.insert(QStringLiteral("device"), Q(session.port().lastPath));

    Conversation& conversation = session.conversation();
    ReceiverState& rx = session.receiver();
    InterruptiblePause pause;
    NoCodeSetStore store;
    const auto& order = DownloadAckOrder;
    const auto finish = [&](Outcome outcome) {
        data.insert(QStringLiteral("sent"), SentFrames(session.device()));
        data.insert(QStringLiteral("replies"), ReplyList(conversation.replies(), true));
        data.insert(QStringLiteral("acknowledged"), rx.downloadStep);
        return With(std::move(outcome), data);
    };

    try {
        RunDownload(session.port(), rx, boxes, conversation, pause, store);
    } catch (const Interrupted&) {
        session.close();
        return finish(InterruptedOutcome(QStringLiteral("while the frames were being sent")));
    }
    if (!conversation.messages().empty()) {
        // The download refused to start; the checks above leave it no reason to.
        const std::string& text = conversation.messages().front().text;
        return finish(Outcome::Failure(text == PortNotOpenText ? ExitPortOpenFailed : ExitBadCode,
                                       text == PortNotOpenText ? QStringLiteral("port-open-failed")
                                                               : QStringLiteral("malformed-code"),
                                       {Q(text)}));
    }

    const auto allCame = [&] {
        return std::all_of(order.begin(), order.end(), [&](std::uint8_t type) {
            const auto& replies = conversation.replies();
            return std::any_of(replies.begin(), replies.end(),
                               [type](const ReplyRecord& r) { return r.type == type; });
        });
    };
    // Waits for the receiver to count all five, or until each has come at
    // least once without that (then no more are to come).
    const PortSession::End end = session.tickUntil(
        request.timeout.duration, [&] { return rx.downloadStep == DownloadComplete || allCame(); });
    session.close();

    if (rx.downloadStep == DownloadComplete) {
        Outcome outcome;
        const ShownMessage& shown = conversation.messages().back();
        outcome.lines = {Q(shown.text)};
        data.insert(QStringLiteral("message"), Q(shown.text));
        return finish(outcome);
    }
    const QString counted = QStringLiteral("%1 of %2 acknowledgements came in order")
                                .arg(rx.downloadStep)
                                .arg(DownloadComplete);
    if (end == PortSession::End::Interrupted)
        return finish(InterruptedOutcome(
            QStringLiteral("while waiting for the acknowledgements (") + counted + u')'));
    if (end == PortSession::End::Lost)
        return finish(Outcome::Failure(
            ExitPortLost, QStringLiteral("port-lost"),
            {QStringLiteral("the port %1 went away during the download (unplugged, or the other "
                            "side closed it)")
                 .arg(Q(session.port().lastPath)),
             counted + u'.'}));

    const std::uint8_t awaited = order[rx.downloadStep];
    data.insert(QStringLiteral("expected"), Expected(awaited));
    const auto& replies = conversation.replies();
    const auto early =
        std::find_if(replies.begin(), replies.end(),
                     [awaited](const ReplyRecord& r) { return r.type == awaited && !r.counted(); });
    if (early != replies.end()) {
        const std::uint8_t before = order[early->stepBefore];
        data.insert(QStringLiteral("cameBefore"), Expected(before));
        return finish(Outcome::Failure(
            ExitOutOfOrder, QStringLiteral("out-of-order"),
            QStringList{QStringLiteral("the acknowledgement of %1 came out of order, before that "
                                       "of %2")
                            .arg(Described(awaited), Described(before)),
                        counted + u'.'} +
                ReceivedSummary(session)));
    }
    return finish(Outcome::Failure(ExitNoReply, QStringLiteral("no-acknowledgement"),
                                   QStringList{QStringLiteral("no acknowledgement of %1 within %2")
                                                   .arg(Described(awaited), request.timeout.text),
                                               counted + u'.'} +
                                       ReceivedSummary(session)));
}

// ====================================================================== set

Outcome SetLinkage(const SetRequest& request, const Trace& trace) {
    QJsonObject data;
    data.insert(QStringLiteral("port"), Q(request.port));
    data.insert(QStringLiteral("type"), int{request.type});
    data.insert(QStringLiteral("text"), Q(request.listText));

    PortSession session(trace);
    if (!session.open(request.port))
        return With(OpenFailure(session.port(), request.port), data);
    data.insert(QStringLiteral("device"), Q(session.port().lastPath));

    switch (request.type) {
    case FrameShutdownDelay:
        SendShutdownDelay(session.port(), request.listText);
        break;
    case FrameScreenLink:
        SendScreenLink(session.port(), request.listText);
        break;
    default:
        SendProjectorLink(session.port(), request.listText);
        break;
    }

    Conversation& conversation = session.conversation();
    const auto confirmation = [&]() -> const ShownMessage* {
        for (const ShownMessage& shown : conversation.messages())
            if (shown.replyIndex >= 0 &&
                conversation.replies()[static_cast<std::size_t>(shown.replyIndex)].type ==
                    request.type)
                return &shown;
        return nullptr;
    };
    const PortSession::End end =
        session.tickUntil(request.timeout.duration, [&] { return confirmation() != nullptr; });
    session.close();

    data.insert(QStringLiteral("sent"), SentFrames(session.device()));
    data.insert(QStringLiteral("replies"), ReplyList(conversation.replies(), false));
    if (const ShownMessage* shown = confirmation()) {
        Outcome outcome;
        outcome.lines = {Q(shown->text)};
        data.insert(QStringLiteral("message"), Q(shown->text));
        data.insert(QStringLiteral("caption"), Q(shown->caption));
        return With(outcome, data);
    }
    if (end == PortSession::End::Interrupted)
        return With(InterruptedOutcome(QStringLiteral("while waiting for the confirmation")), data);
    if (end == PortSession::End::Lost)
        return With(Outcome::Failure(ExitPortLost, QStringLiteral("port-lost"),
                                     {QStringLiteral("the port %1 went away before the controller "
                                                     "confirmed the setting")
                                          .arg(Q(session.port().lastPath))}),
                    data);
    data.insert(QStringLiteral("expected"), Expected(request.type));
    return With(
        Outcome::Failure(ExitNoReply, QStringLiteral("no-confirmation"),
                         QStringList{QStringLiteral("no confirmation of %1 within %2")
                                         .arg(Described(request.type), request.timeout.text)} +
                             ReceivedSummary(session)),
        data);
}

} // namespace dalmora::cli
