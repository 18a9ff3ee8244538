#include "steprunner.h"

#include "interrupt.h"
#include "qtext.h"
#include "stepreport.h"
#include "trace.h"

#include "protocol/download.h"
#include "protocol/linkage.h"
#include "protocol/receiver.h"

#include <algorithm>
#include <span>

namespace dalmora::cli {

QJsonObject Step::json() const {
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

std::size_t EchoesSince(PortSession& session, const TryStart& start) {
    return session.conversation().echoes().size() - start.echoes;
}

namespace {

// The command-line tool never writes the settings file.
class NoCodeSetStore final : public protocol::CodeSetStore {
public:
    void storeCodeSet(const protocol::BoxTexts&) override {}
};

TryStart StartOfTry(PortSession& session) {
    const Conversation& conversation = session.conversation();
    return {session.device().written().size(), conversation.replies().size(),
            conversation.echoes().size(),      conversation.settingsConfirmed().size(),
            conversation.downloadsConfirmed(), conversation.lineEchoes()};
}

// The receiver has said that the line returns what is sent.
bool EchoReported(PortSession& session, const TryStart& start) {
    return session.conversation().lineEchoes() > start.lineEchoes;
}

// True when frames of the try came back as they were sent and nothing else
// did: every reply of the try is a copy of a four-byte frame it sent (which
// cannot be told from a reply). No controller answered, and sending again
// on such a line brings the same copies back.
bool OnlyEchoes(PortSession& session, const TryStart& start) {
    const Conversation& conversation = session.conversation();
    if (conversation.echoes().size() == start.echoes)
        return false;
    const auto& written = session.device().written();
    const auto& replies = conversation.replies();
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

TryResult Ended(TryEnd end, Moment moment, const TryStart& start = {}) {
    TryResult result;
    result.end = end;
    result.moment = moment;
    result.start = start;
    return result;
}

// Interrupted or Lost for a wait that did not end in time or by its goal.
std::optional<TryResult> Stopped(PortSession::End end, Moment moment, const TryStart& start) {
    if (end == PortSession::End::Interrupted)
        return Ended(TryEnd::Interrupted, moment, start);
    if (end == PortSession::End::Lost)
        return Ended(TryEnd::Lost, moment, start);
    return std::nullopt;
}

// Sends a step until it ends otherwise than without an answer, or its tries
// are used up. Before each new try, what is still coming in answer to the
// try that timed out is thrown away. `answer` names what is awaited, for
// the trace.
template <typename TryOnce>
TryResult RunTries(PortSession& session, Step& step, int retries, const Timeout& timeout,
                   const char* answer, TryOnce tryOnce) {
    for (;;) {
        ++step.tries;
        if (step.tries > 1) {
            session.trace().line("try " + std::to_string(step.tries) + " of " +
                                 std::to_string(retries + 1) + ": " + step.name.toStdString());
            const PortSession::End end =
                session.discardUntilQuiet(RetryQuietTime(timeout.duration));
            if (auto stopped = Stopped(end, Moment::BeforeRetry, {}))
                return *stopped;
        }
        TryResult result = tryOnce(StartOfTry(session));
        if (result.end != TryEnd::NoAnswer || step.tries > retries)
            return result;
        session.trace().line(std::string("no ") + answer + " of " +
                             Described(result.awaited).plain().toStdString() + " within " +
                             timeout.text.plain().toStdString() + ": send again");
    }
}

// One try of the download: the code set's five frames, then the five
// acknowledgements in order.
TryResult DownloadTry(PortSession& session, const protocol::BoxTexts& boxes, const Timeout& timeout,
                      const TryStart& start) {
    Conversation& conversation = session.conversation();
    protocol::ReceiverState& rx = session.receiver();
    InterruptiblePause pause;
    NoCodeSetStore store;
    const auto& order = protocol::DownloadAckOrder;
    protocol::DownloadResult downloaded;
    try {
        downloaded = protocol::RunDownload(session.port(), rx, boxes, conversation, pause, store);
    } catch (const Interrupted&) {
        return Ended(TryEnd::Interrupted, Moment::Sending, start);
    }
    if (!downloaded.sent()) {
        TryResult refused = Ended(TryEnd::Refused, Moment::Sending, start);
        refused.message = downloaded.message();
        refused.download = downloaded;
        return refused;
    }

    // The replies of this try: a reply to an earlier try that came before
    // this try's first frame was thrown away before it.
    const auto& replies = conversation.replies();
    const auto thisTry = [&] { return std::span(replies).subspan(start.replies); };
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
        return conversation.downloadsConfirmed() > start.downloads || allCame() ||
               EchoReported(session, start);
    });
    if (conversation.downloadsConfirmed() > start.downloads) {
        TryResult done = Ended(TryEnd::Confirmed, Moment::Waiting, start);
        done.message = protocol::DownloadConfirmedText;
        return done;
    }
    if (auto stopped = Stopped(end, Moment::Waiting, start))
        return *stopped;
    if (OnlyEchoes(session, start)) {
        session.trace().line("every frame came back as it was sent: not sent again");
        return Ended(TryEnd::Echoes, Moment::Waiting, start);
    }
    TryResult result = Ended(TryEnd::NoAnswer, Moment::Waiting, start);
    result.awaited = order[rx.downloadStep];
    const auto came = thisTry();
    const auto early = std::find_if(came.begin(), came.end(), [&](const ReplyRecord& r) {
        return r.type == result.awaited && !r.counted();
    });
    if (early != came.end()) {
        result.end = TryEnd::OutOfOrder;
        result.cameBefore = order[early->stepBefore];
    }
    return result;
}

// One try of a linkage setting: its frame, then its confirmation.
TryResult SettingTry(PortSession& session, const Timeout& timeout, const Step& step,
                     const TryStart& start) {
    Conversation& conversation = session.conversation();
    protocol::SendLinkage(session.port(), session.receiver(), *protocol::FindLinkage(step.type),
                          step.listText);
    const auto confirmed = [&] {
        const auto& settings = conversation.settingsConfirmed();
        return std::find(settings.begin() + static_cast<std::ptrdiff_t>(start.settings),
                         settings.end(), step.type) != settings.end();
    };
    const PortSession::End end = session.tickUntil(
        timeout.duration, [&] { return confirmed() || EchoReported(session, start); });
    if (confirmed()) {
        TryResult done = Ended(TryEnd::Confirmed, Moment::Waiting, start);
        done.message = protocol::SettingConfirmedText;
        done.caption = protocol::FindLinkage(step.type)->caption;
        return done;
    }
    if (auto stopped = Stopped(end, Moment::Waiting, start))
        return *stopped;
    if (OnlyEchoes(session, start)) {
        session.trace().line("the frame came back as it was sent: not sent again");
        return Ended(TryEnd::Echoes, Moment::Waiting, start);
    }
    TryResult result = Ended(TryEnd::NoAnswer, Moment::Waiting, start);
    result.awaited = step.type;
    return result;
}

} // namespace

TryResult RunDownloadTries(PortSession& session, const protocol::BoxTexts& boxes,
                           const Timeout& timeout, int retries, Step& step) {
    return RunTries(session, step, retries, timeout, "acknowledgement", [&](const TryStart& start) {
        return DownloadTry(session, boxes, timeout, start);
    });
}

TryResult RunSettingTries(PortSession& session, const Timeout& timeout, int retries, Step& step) {
    return RunTries(session, step, retries, timeout, "confirmation", [&](const TryStart& start) {
        return SettingTry(session, timeout, step, start);
    });
}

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
