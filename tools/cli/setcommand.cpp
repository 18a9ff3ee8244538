// `set delay|screen|projector VALUE`: one linkage setting to the controller.
#include "applyrecord.h"
#include "command.h"
#include "interrupt.h"
#include "portsession.h"
#include "profilecheck.h"
#include "qtext.h"
#include "stepreport.h"
#include "trace.h"

#include "protocol/linkage.h"

#include <algorithm>
#include <iterator>

namespace dalmora::cli {

namespace {

// "a, b or c"
Said OneOf(const QStringList& items) {
    // With no item the text is empty, and with one item it is that item; there is no "or" to
    // place.
    if (items.size() < 2)
        return Said::Same(items.join(QString()));
    // Every item but the last is joined with ", " in English and "、" in Chinese, and the last
    // follows "or". For example, delay, screen and projector give "delay, screen or projector".
    const QStringList first = items.mid(0, items.size() - 1);
    return Sentence("%1 or %2", "%1 或 %2")
        .arg(Said::Both(first.join(QStringLiteral(", ")), first.join(u'、')), items.back());
}

// "delay, screen or projector"
Said SettingWords() {
    QStringList words;
    for (const protocol::LinkageSetting& setting : protocol::LinkageSettings)
        words.append(Q(setting.word));
    return OneOf(words);
}

} // namespace

// The request fields go into data before the open, so even an open failure reports port, type and
// text. With keeps keys the outcome already has, so the outcome's own values win over these.
Outcome SetLinkage(const SetRequest& request, const Trace& trace) {
    QJsonObject data;
    data.insert(QStringLiteral("port"), Q(request.port));
    data.insert(QStringLiteral("type"), int{request.type});
    data.insert(QStringLiteral("text"), Q(request.listText));

    PortSession session(trace);
    if (!session.open(request.port))
        return With(OpenFailure(session.port(), request.port), data);
    data.insert(QStringLiteral("device"), Q(session.port().lastPath));
    // This runs only once the port is open. Its result is the optional warning that FinishedStep
    // adds to the outcome.
    const auto unforgotten = ForgetApplied(request.port);

    Step step;
    step.type = request.type;
    step.listText = request.listText;
    step.name = Q(protocol::FrameTypeName(request.type));
    Outcome outcome = SettingStep(session, request.timeout, request.retries, step);
    // The port is closed before the outcome is finished, on success and failure alike.
    session.close();
    return FinishedStep(std::move(outcome), unforgotten, request.retries, step, data);
}

int RunSet(const Invocation& call) {
    InstallInterruptHandlers();
    const Trace trace(call.trace);
    const QStringList& rest = call.args;
    const bool json = call.json;
    // rest[0] and rest[1] are read without a size check, so the caller must pass at least two
    // arguments.
    const auto setting =
        std::find_if(protocol::LinkageSettings.begin(), protocol::LinkageSettings.end(),
                     [&](const protocol::LinkageSetting& s) { return rest[0] == Q(s.word); });
    if (setting == protocol::LinkageSettings.end())
        return UsageError(Sentence("unknown setting '%1': %2", "没有设置项“%1”：可用的是 %2")
                              .arg(rest[0], SettingWords()),
                          json);
    // No text means the value does not fit the setting. The message then depends on whether the
    // setting takes minutes (1 to 9) or on/off.
    const std::optional<std::string> text = LinkageListText(setting->value, rest[1]);
    if (!text)
        return UsageError(
            setting->value == protocol::LinkageValue::Minutes
                ? Sentence("set %1: '%2' is not a number of minutes from 1 to 9",
                           "set %1：“%2”不是 1 到 9 的分钟数")
                      .arg(rest[0], rest[1])
                : Sentence("set %1: '%2' is neither on nor off", "set %1：“%2”既不是 on 也不是 off")
                      .arg(rest[0], rest[1]),
            json);
    const auto& port = call.port;
    // The port is checked after the setting and value, so a bad value is reported even when no
    // port was given.
    if (!port)
        return UsageError(Sentence("'set' needs the port: --port P (or DALMORA_PORT)",
                                   "set 需要串口：--port P（或 DALMORA_PORT）"),
                          json);
    SetRequest request;
    request.type = setting->type;
    request.listText = *text;
    request.port = *port;
    request.timeout = call.timeout;
    request.retries = call.retries;
    Outcome outcome = SetLinkage(request, trace);
    // The setting word is added after SetLinkage returns, so every outcome names it, including
    // open failures.
    outcome.data.insert(QStringLiteral("setting"), rest[0]);
    return Print(outcome, call.command, json, call.quiet);
}

} // namespace dalmora::cli
