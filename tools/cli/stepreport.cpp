#include "stepreport.h"

#include "interrupt.h"
#include "preparedcodeset.h"
#include "qtext.h"
#include "trace.h"

#include "protocol/download.h"
#include "protocol/frame.h"
#include "serial/serialport.h"

#include <QJsonArray>

#include <algorithm>
#include <csignal>
#include <span>
#include <vector>

namespace dalmora::cli {

QString Described(std::uint8_t type) {
    const std::string_view name = protocol::FrameTypeName(type);
    if (name.empty())
        return QStringLiteral("type %1").arg(int{type});
    return QStringLiteral("the %1 (type %2)").arg(Q(name)).arg(int{type});
}

QString TriesText(int tries) {
    return tries == 1 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(tries);
}

Outcome OpenFailure(const serial::SerialPortRecord& port, const std::string& name) {
    const QString reason = Q(serial::DescribeOpenError(port.lastError, port.lastPath));
    Outcome outcome = Outcome::Failure(ExitPortOpenFailed, QStringLiteral("port-open-failed"),
                                       {QStringLiteral("串口打开错误"), reason});
    outcome.data.insert(QStringLiteral("port"), Q(name));
    outcome.data.insert(QStringLiteral("device"), Q(port.lastPath));
    outcome.data.insert(QStringLiteral("reason"), reason);
    return outcome;
}

Outcome With(Outcome outcome, const QJsonObject& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it)
        if (!outcome.data.contains(it.key()))
            outcome.data.insert(it.key(), it.value());
    return outcome;
}

Outcome FinishedStep(Outcome outcome, const std::optional<QString>& warning, int retries,
                     const Step& step, const QJsonObject& data) {
    if (warning)
        outcome.warnings.append(*warning);
    if (outcome.exitCode == ExitOk && retries > 0)
        outcome.lines.append(QStringLiteral("(%1)").arg(TriesText(step.tries)));
    return With(std::move(outcome), data);
}

namespace {

QJsonObject Expected(std::uint8_t type) {
    QJsonObject expected;
    expected.insert(QStringLiteral("type"), type);
    expected.insert(QStringLiteral("name"), Q(protocol::FrameTypeName(type)));
    return expected;
}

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

Outcome InterruptedOutcome(const QString& what) {
    const int signo = InterruptSignal();
    return Outcome::Failure(
        ExitInterruptedBase + signo, QStringLiteral("interrupted"),
        {QStringLiteral("interrupted by %1 %2; the port was closed").arg(SignalName(signo), what)});
}

Outcome PortLost(PortSession& session, const QString& when, const QStringList& more = {}) {
    return Outcome::Failure(ExitPortLost, QStringLiteral("port-lost"),
                            QStringList{QStringLiteral("the port %1 went away %2 (unplugged, or "
                                                       "the other side closed it)")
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

// Keeps the step's frames, tries and time, and its fields in the outcome.
class StepRecord {
public:
    StepRecord(PortSession& session, Step& step)
        : session_(session), step_(step), started_(Clock::now()),
          framesBefore_(session.device().written().size()),
          repliesBefore_(session.conversation().replies().size()),
          bytesBefore_(session.device().bytesReceived()) {}

    // The replies since the step began.
    std::vector<ReplyRecord> replies() const {
        const auto& all = session_.conversation().replies();
        return {all.begin() + static_cast<std::ptrdiff_t>(repliesBefore_), all.end()};
    }

    // What came from the controller during the step besides the replies
    // that were awaited.
    QStringList receivedSummary() const {
        QStringList lines;
        const std::vector<ReplyRecord> came = replies();
        if (session_.device().bytesReceived() == bytesBefore_) {
            lines.append(QStringLiteral("Nothing at all came from the controller."));
            return lines;
        }
        if (!came.empty())
            lines.append(QStringLiteral("Replies in the order they came, by type: %1.")
                             .arg(TypesInOrder(came)));
        const auto unknown = std::count_if(came.begin(), came.end(), [](const ReplyRecord& r) {
            return protocol::FrameTypeName(r.type).empty();
        });
        if (unknown != 0)
            lines.append(QStringLiteral("%1 of them of a type the tool does not know (bytes lost "
                                        "or added on the line shift the four-byte replies).")
                             .arg(unknown));
        const int pending = session_.receiver().rxFramePos;
        if (pending != 0)
            lines.append(QStringLiteral("%1 byte(s) of an unfinished reply came last: %2.")
                             .arg(pending)
                             .arg(Hex(std::span(session_.receiver().rxFrame)
                                          .first(static_cast<std::size_t>(pending)))));
        return lines;
    }

    Outcome finish(Outcome outcome, bool download) {
        const auto& written = session_.device().written();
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

QJsonArray EchoList(PortSession& session, const TryStart& start) {
    QJsonArray list;
    const auto& echoes = session.conversation().echoes();
    for (std::size_t i = start.echoes; i < echoes.size(); ++i)
        list.append(Hex(echoes[i].bytes));
    return list;
}

// The failure of a try whose frames only came back as they were sent.
Outcome LineEchoesOutcome(PortSession& session, const TryStart& start) {
    Outcome outcome = Outcome::Failure(
        ExitLineEchoes, QStringLiteral("line-echoes"),
        {QStringLiteral("the line returns what is sent (loopback plug, echoing converter or "
                        "wrong cable): no controller answered"),
         QStringLiteral("%1 frame(s) came back byte for byte as they were sent, and nothing "
                        "came that was not a copy of a frame sent; a controller's reply differs "
                        "from the frame it answers.")
             .arg(EchoesSince(session, start)),
         QStringLiteral("Check the cable and the converter, then try again.")});
    outcome.data.insert(QStringLiteral("echoes"), EchoList(session, start));
    return outcome;
}

// For a failure of a try whose frames came back besides the controller's
// answers: the line that says so.
QStringList EchoNote(PortSession& session, const TryStart& start) {
    const auto echoes = EchoesSince(session, start);
    if (echoes == 0)
        return {};
    return {QStringLiteral("%1 frame(s) came back as they were sent besides (an echoing "
                           "converter?); those were not taken for replies.")
                .arg(echoes)};
}

// " (on each of 3 tries)" when the step was sent more than once.
QString OnEachTry(int tries) {
    return tries > 1 ? QStringLiteral(" (on each of %1 tries)").arg(tries) : QString();
}

// A step that ended before its answer could come or be awaited: a signal,
// the port gone, or the line that only echoes. Nothing for the other ends.
std::optional<Outcome> Cut(PortSession& session, const TryResult& result) {
    if (result.moment == Moment::BeforeRetry && result.end == TryEnd::Interrupted)
        return InterruptedOutcome(QStringLiteral("before sending again"));
    if (result.moment == Moment::BeforeRetry && result.end == TryEnd::Lost)
        return PortLost(session, QStringLiteral("before sending again"));
    if (result.end == TryEnd::Echoes)
        return LineEchoesOutcome(session, result.start);
    return std::nullopt;
}

Outcome DownloadOutcome(PortSession& session, const StepRecord& record, const TryResult& result,
                        const Timeout& timeout, int tries) {
    if (auto cut = Cut(session, result))
        return std::move(*cut);
    const protocol::ReceiverState& rx = session.receiver();
    const QString counted = QStringLiteral("%1 of %2 acknowledgements came in order")
                                .arg(rx.downloadStep)
                                .arg(protocol::DownloadComplete);
    switch (result.end) {
    case TryEnd::Confirmed: {
        Outcome outcome;
        outcome.lines = {Q(result.message)};
        outcome.data.insert(QStringLiteral("message"), Q(result.message));
        return outcome;
    }
    case TryEnd::Refused: {
        // The download refused to start; the checks before leave it no reason to.
        const bool notOpen = result.download.end == protocol::DownloadEnd::PortClosed;
        return Outcome::Failure(notOpen ? ExitPortOpenFailed : ExitBadCode,
                                notOpen ? QStringLiteral("port-open-failed")
                                        : ErrorWord(result.download.check),
                                {Q(result.message)});
    }
    case TryEnd::Interrupted:
        return InterruptedOutcome(result.moment == Moment::Sending
                                      ? QStringLiteral("while the frames were being sent")
                                      : QStringLiteral("while waiting for the acknowledgements (") +
                                            counted + u')');
    case TryEnd::Lost:
        return PortLost(session, QStringLiteral("during the download"), {counted + u'.'});
    case TryEnd::OutOfOrder: {
        Outcome outcome = Outcome::Failure(
            ExitOutOfOrder, QStringLiteral("out-of-order"),
            QStringList{QStringLiteral("the acknowledgement of %1 came out of order, before "
                                       "that of %2")
                            .arg(Described(result.awaited), Described(result.cameBefore)),
                        counted + u'.'} +
                record.receivedSummary() + EchoNote(session, result.start));
        outcome.data.insert(QStringLiteral("expected"), Expected(result.awaited));
        outcome.data.insert(QStringLiteral("cameBefore"), Expected(result.cameBefore));
        return outcome;
    }
    default:
        break;
    }
    Outcome outcome = Outcome::Failure(
        ExitNoReply, QStringLiteral("no-acknowledgement"),
        QStringList{QStringLiteral("no acknowledgement of %1 within %2%3")
                        .arg(Described(result.awaited), timeout.text, OnEachTry(tries)),
                    counted + u'.'} +
            record.receivedSummary() + EchoNote(session, result.start));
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
        outcome.lines = {Q(result.message)};
        outcome.data.insert(QStringLiteral("message"), Q(result.message));
        outcome.data.insert(QStringLiteral("caption"), Q(result.caption));
        return outcome;
    }
    case TryEnd::Interrupted:
        return InterruptedOutcome(QStringLiteral("while waiting for the confirmation"));
    case TryEnd::Lost:
        return PortLost(session, QStringLiteral("before the controller confirmed the setting"));
    default:
        break;
    }
    Outcome outcome = Outcome::Failure(
        ExitNoReply, QStringLiteral("no-confirmation"),
        QStringList{QStringLiteral("no confirmation of %1 within %2%3")
                        .arg(Described(result.awaited), timeout.text, OnEachTry(tries))} +
            record.receivedSummary() + EchoNote(session, result.start));
    outcome.data.insert(QStringLiteral("expected"), Expected(result.awaited));
    return outcome;
}

} // namespace

Outcome DownloadStep(PortSession& session, const protocol::BoxTexts& boxes, const Timeout& timeout,
                     int retries, Step& step) {
    StepRecord record(session, step);
    const TryResult result = RunDownloadTries(session, boxes, timeout, retries, step);
    Outcome outcome =
        record.finish(DownloadOutcome(session, record, result, timeout, step.tries), true);
    outcome.data.insert(QStringLiteral("acknowledged"), session.receiver().downloadStep);
    return outcome;
}

Outcome SettingStep(PortSession& session, const Timeout& timeout, int retries, Step& step) {
    StepRecord record(session, step);
    const TryResult result = RunSettingTries(session, timeout, retries, step);
    return record.finish(SettingOutcome(session, record, result, timeout, step.tries), false);
}

} // namespace dalmora::cli
