/*
 * Turns the result of one step on the serial port into an Outcome: exit code, error word,
 * bilingual lines and JSON data. A step is either a download or a setting frame. A StepRecord is
 * built before the step and notes how many frames were written, replies recorded and bytes
 * received. Afterwards replies(), receivedSummary() and finish() therefore speak only of what this
 * step added. DownloadOutcome and SettingOutcome first let Cut handle the ends that stop a step
 * early, then map each remaining TryEnd to a success or a failure. OpenFailure, With and
 * FinishedStep are the pieces a command uses around the step.
 */
#include "stepreport.h"

#include "interrupt.h"
#include "preparedcodeset.h"
#include "qtext.h"
#include "trace.h"

#include "protocol/download.h"
#include "protocol/frame.h"
#include "serial/portfailure.h"
#include "serial/serialport.h"

#include <QJsonArray>

#include <algorithm>
#include <csignal>
#include <span>
#include <vector>

namespace dalmora::cli {

// A type with no name is shown by number alone. A named one shows its name and number together, as
// "the NAME (type 4)".
Said Described(std::uint8_t type) {
    const std::string_view name = protocol::FrameTypeName(type);
    if (name.empty())
        return Sentence("type %1", "类型 %1").arg(int{type});
    return Sentence("the %1 (type %2)", "%1（类型 %2）").arg(FrameName(type), int{type});
}

Said FrameName(std::uint8_t type) {
    return Said::Both(Q(protocol::FrameTypeName(type)), Q(protocol::FrameTypeNameChinese(type)));
}

// The singular form is used only when tries is exactly 1.
Said TriesText(int tries) {
    return tries == 1 ? Sentence("1 try", "试了 1 次")
                      : Sentence("%1 tries", "试了 %1 次").arg(tries);
}

Said OpenErrorText(const serial::PortFailure& failure, const std::string& path) {
    // Without a failure the result is an empty Said, so a caller may pass any record's error.
    if (!failure)
        return {};
    const serial::OpenErrorCause cause = serial::ExplainOpenError(failure, path);
    return Said::Both(Q(serial::EnglishOpenError(cause)), Q(serial::ChineseOpenError(cause)));
}

Outcome OpenFailure(const serial::SerialPortRecord& port, const std::string& name) {
    const Said reason = OpenErrorText(port.lastError, port.lastPath);
    // The first line is the same Chinese text in both languages, with the explained cause after
    // it. "reason" in the JSON is the plain form of that cause.
    Outcome outcome = Outcome::Failure(ExitPortOpenFailed, QStringLiteral("port-open-failed"),
                                       {Said::Same(QStringLiteral("串口打开错误")), reason});
    outcome.data.insert(QStringLiteral("port"), Q(name));
    outcome.data.insert(QStringLiteral("device"), Q(port.lastPath));
    outcome.data.insert(QStringLiteral("reason"), reason.plain());
    return outcome;
}

// Extra only fills keys the outcome lacks. For example, outcome {port: A} with extra {port: B,
// type: 3} gives {port: A, type: 3}.
Outcome With(Outcome outcome, const QJsonObject& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it)
        if (!outcome.data.contains(it.key()))
            outcome.data.insert(it.key(), it.value());
    return outcome;
}

Outcome FinishedStep(Outcome outcome, const std::optional<Said>& warning, int retries,
                     const Step& step, const QJsonObject& data) {
    if (warning)
        outcome.warnings.append(*warning);
    // The try count is shown only on success, and only when retries were allowed. With retries 0
    // it could only ever be one try.
    if (outcome.exitCode == ExitOk && retries > 0)
        outcome.lines.append(Sentence("(%1)", "（%1）").arg(TriesText(step.tries)));
    return With(std::move(outcome), data);
}

namespace {

QJsonObject Expected(std::uint8_t type) {
    QJsonObject expected;
    expected.insert(QStringLiteral("type"), type);
    expected.insert(QStringLiteral("name"), Q(protocol::FrameTypeName(type)));
    return expected;
}

// Any signal other than SIGINT or SIGHUP is named SIGTERM.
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

Outcome InterruptedOutcome(const Said& what) {
    const int signo = InterruptSignal();
    // The exit code is ExitInterruptedBase plus the signal number, so each signal gives its own
    // code.
    return Outcome::Failure(
        ExitInterruptedBase + signo, QStringLiteral("interrupted"),
        {Sentence("interrupted by %1 %2; the port was closed", "%2被 %1 中断；串口已关闭")
             .arg(SignalName(signo), what)});
}

// The extra lines in more follow the first line. The download case uses this to add the count of
// acknowledgements.
Outcome PortLost(PortSession& session, const Said& when, const SaidList& more = {}) {
    return Outcome::Failure(
        ExitPortLost, QStringLiteral("port-lost"),
        SaidList{Sentence("the port %1 went away %2 (unplugged, or the other side closed it)",
                          "串口 %1 %2不见了（被拔出，或对方关闭了它）")
                     .arg(Q(session.port().lastPath), when)} +
            more);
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

} // namespace

// The three counts are taken at construction, so the record must be made just before the step.
// Anything written or received earlier is left out of this step's report.
StepRecord::StepRecord(PortSession& session, Step& step)
    : session_(session), step_(step), started_(Clock::now()),
      framesBefore_(session.device().written().size()),
      repliesBefore_(session.conversation().replies().size()),
      bytesBefore_(session.device().bytesReceived()) {}

std::vector<ReplyRecord> StepRecord::replies() const {
    const auto& all = session_.conversation().replies();
    // repliesBefore_ stays a valid offset only while the reply list just grows during the step.
    return {all.begin() + static_cast<std::ptrdiff_t>(repliesBefore_), all.end()};
}

SaidList StepRecord::receivedSummary() const {
    SaidList lines;
    const std::vector<ReplyRecord> came = replies();
    // Raw byte counts are compared rather than replies. Bytes that never formed a full reply still
    // count as something received.
    if (session_.device().bytesReceived() == bytesBefore_) {
        lines.append(
            Sentence("Nothing at all came from the controller.", "控制器什么也没有发回。"));
        return lines;
    }
    if (!came.empty())
        lines.append(Sentence("Replies in the order they came, by type: %1.",
                              "按到达顺序，各应答的类型：%1。")
                         .arg(TypesInOrder(came)));
    // A reply counts as unknown when its type has no name in the frame table.
    const auto unknown = std::count_if(came.begin(), came.end(), [](const ReplyRecord& r) {
        return protocol::FrameTypeName(r.type).empty();
    });
    if (unknown != 0)
        lines.append(Sentence("%1 of them of a type the tool does not know (bytes lost "
                              "or added on the line shift the four-byte replies).",
                              "其中 %1 个的类型本工具不认识（线路上丢失或多出的字节会使四字节的"
                              "应答错位）。")
                         .arg(unknown));
    // rxFramePos is the number of bytes of a reply still being assembled. Those first bytes of
    // rxFrame are shown in hex.
    const int pending = session_.receiver().rxFramePos;
    if (pending != 0)
        lines.append(Sentence("%1 byte(s) of an unfinished reply came last: %2.",
                              "最后来的是一个未完的应答的 %1 个字节：%2。")
                         .arg(pending, Hex(std::span(session_.receiver().rxFrame)
                                               .first(static_cast<std::size_t>(pending)))));
    return lines;
}

Outcome StepRecord::finish(Outcome outcome, bool download) {
    const auto& written = session_.device().written();
    // The list is cleared first, so sent holds only the frames written since the record was made
    // (from framesBefore_ on).
    step_.sent = QJsonArray();
    for (std::size_t i = framesBefore_; i < written.size(); ++i)
        step_.sent.append(Hex(written[i]));
    step_.ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    // Confirmed only when the outcome carries ExitOk.
    step_.confirmed = outcome.exitCode == ExitOk;
    outcome.data.insert(QStringLiteral("sent"), step_.sent);
    outcome.data.insert(QStringLiteral("replies"), ReplyList(replies(), download));
    outcome.data.insert(QStringLiteral("tries"), step_.tries);
    return outcome;
}

namespace {

QJsonArray EchoList(PortSession& session, const TryStart& start) {
    QJsonArray list;
    const auto& echoes = session.conversation().echoes();
    // Only the echoes since the start of this try are listed.
    for (std::size_t i = start.echoes; i < echoes.size(); ++i)
        list.append(Hex(echoes[i].bytes));
    return list;
}

// The failure of a try whose frames only came back as they were sent.
Outcome LineEchoesOutcome(PortSession& session, const TryStart& start) {
    Outcome outcome = Outcome::Failure(
        ExitLineEchoes, QStringLiteral("line-echoes"),
        {Sentence("the line returns what is sent (loopback plug, echoing converter or "
                  "wrong cable): no controller answered",
                  "线路把发出的数据原样送回（环回插头、会回显的转换器或接错的线）：没有控制器应答"),
         Sentence("%1 frame(s) came back byte for byte as they were sent, and nothing "
                  "came that was not a copy of a frame sent; a controller's reply differs "
                  "from the frame it answers.",
                  "%1 帧按发出时的样子逐字节送了回来，此外没有收到任何不是所发帧副本的数据；"
                  "控制器的应答与它所应答的帧并不相同。")
             .arg(qint64{EchoesSince(session, start)}),
         Sentence("Check the cable and the converter, then try again.",
                  "请检查线缆和转换器，然后再试。")});
    outcome.data.insert(QStringLiteral("echoes"), EchoList(session, start));
    return outcome;
}

// For a failure of a try whose frames came back besides the controller's
// answers: the line that says so.
SaidList EchoNote(PortSession& session, const TryStart& start) {
    const auto echoes = EchoesSince(session, start);
    // No echoes means no extra line, so the caller's list is unchanged.
    if (echoes == 0)
        return {};
    return {Sentence("%1 frame(s) came back as they were sent besides (an echoing "
                     "converter?); those were not taken for replies.",
                     "另有 %1 帧按发出时的样子送了回来（转换器会回显？）；它们没有被当作应答。")
                .arg(qint64{echoes})};
}

// " (on each of 3 tries)" when the step was sent more than once.
Said OnEachTry(int tries) {
    // The English text starts with a space so it can follow the timeout directly. With one try it
    // is empty.
    return tries > 1 ? Sentence(" (on each of %1 tries)", "（%1 次尝试都是如此）").arg(tries)
                     : Said::Same(QString());
}

// A step that ended before its answer could come or be awaited: a signal,
// the port gone, or the line that only echoes. Nothing for the other ends.
std::optional<Outcome> Cut(PortSession& session, const TryResult& result) {
    // A signal or a lost port counts as a cut here only before a retry. At other moments the
    // caller's switch reports them with its own wording. A line that only echoes is a cut at any
    // moment.
    if (result.moment == Moment::BeforeRetry && result.end == TryEnd::Interrupted)
        return InterruptedOutcome(Sentence("before sending again", "重发之前"));
    if (result.moment == Moment::BeforeRetry && result.end == TryEnd::Lost)
        return PortLost(session, Sentence("before sending again", "在重发之前"));
    if (result.end == TryEnd::Echoes)
        return LineEchoesOutcome(session, result.start);
    return std::nullopt;
}

} // namespace

Outcome DownloadOutcome(PortSession& session, const StepRecord& record, const TryResult& result,
                        const Timeout& timeout, int tries) {
    if (auto cut = Cut(session, result))
        return std::move(*cut);
    const protocol::ReceiverState& rx = session.receiver();
    const Said counted =
        Sentence("%1 of %2 acknowledgements came in order", "%2 个确认中有 %1 个按顺序到达")
            .arg(int{rx.downloadStep}, int{protocol::DownloadComplete});
    const Said countedLine = counted + Sentence(".", "。");
    switch (result.end) {
    case TryEnd::Confirmed: {
        Outcome outcome;
        outcome.lines = {Said::Same(Q(result.message))};
        outcome.data.insert(QStringLiteral("message"), Q(result.message));
        return outcome;
    }
    case TryEnd::Refused: {
        // The download refused to start; the checks before leave it no reason to.
        const bool notOpen = result.download.end == protocol::DownloadEnd::PortClosed;
        // A download refused because the port was closed maps to the port-open exit. Any other
        // refusal maps to ExitBadCode, with the error word of the check that failed.
        return Outcome::Failure(notOpen ? ExitPortOpenFailed : ExitBadCode,
                                notOpen ? QStringLiteral("port-open-failed")
                                        : ErrorWord(result.download.check),
                                {Said::Same(Q(result.message))});
    }
    case TryEnd::Interrupted:
        return InterruptedOutcome(
            result.moment == Moment::Sending
                ? Sentence("while the frames were being sent", "发送各帧时")
                : Sentence("while waiting for the acknowledgements (%1)", "等待确认时（%1）")
                      .arg(counted));
    case TryEnd::Lost:
        return PortLost(session, Sentence("during the download", "在下传过程中"), {countedLine});
    case TryEnd::OutOfOrder: {
        Outcome outcome = Outcome::Failure(
            ExitOutOfOrder, QStringLiteral("out-of-order"),
            SaidList{Sentence("the acknowledgement of %1 came out of order, before that of %2",
                              "%1的确认没有按顺序到达，它在%2的确认之前就来了")
                         .arg(Described(result.awaited), Described(result.cameBefore)),
                     countedLine} +
                record.receivedSummary() + EchoNote(session, result.start));
        outcome.data.insert(QStringLiteral("expected"), Expected(result.awaited));
        outcome.data.insert(QStringLiteral("cameBefore"), Expected(result.cameBefore));
        return outcome;
    }
    // Any end not handled above falls through to the no-acknowledgement failure below.
    default:
        break;
    }
    Outcome outcome = Outcome::Failure(
        ExitNoReply, QStringLiteral("no-acknowledgement"),
        SaidList{Sentence("no acknowledgement of %1 within %2%3", "%2内没有收到%1的确认%3")
                     .arg(Described(result.awaited), timeout.text, OnEachTry(tries)),
                 countedLine} +
            record.receivedSummary() + EchoNote(session, result.start));
    // "expected" names the frame whose acknowledgement was awaited, by type and name.
    outcome.data.insert(QStringLiteral("expected"), Expected(result.awaited));
    return outcome;
}

Outcome SettingOutcome(PortSession& session, const StepRecord& record, const TryResult& result,
                       const Timeout& timeout, int tries) {
    if (auto cut = Cut(session, result))
        return std::move(*cut);
    switch (result.end) {
    case TryEnd::Confirmed: {
        Outcome outcome;
        outcome.lines = {Said::Same(Q(result.message))};
        outcome.data.insert(QStringLiteral("message"), Q(result.message));
        // Unlike a download, a confirmed setting also reports the caption.
        outcome.data.insert(QStringLiteral("caption"), Q(result.caption));
        return outcome;
    }
    case TryEnd::Interrupted:
        return InterruptedOutcome(Sentence("while waiting for the confirmation", "等待设置确认时"));
    case TryEnd::Lost:
        return PortLost(session, Sentence("before the controller confirmed the setting",
                                          "在控制器确认设置之前"));
    // Any other end becomes the no-confirmation failure, with the received summary and echo note
    // added.
    default:
        break;
    }
    Outcome outcome = Outcome::Failure(
        ExitNoReply, QStringLiteral("no-confirmation"),
        SaidList{Sentence("no confirmation of %1 within %2%3", "%2内没有收到%1的确认%3")
                     .arg(Described(result.awaited), timeout.text, OnEachTry(tries))} +
            record.receivedSummary() + EchoNote(session, result.start));
    outcome.data.insert(QStringLiteral("expected"), Expected(result.awaited));
    return outcome;
}

} // namespace dalmora::cli
