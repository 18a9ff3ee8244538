// `set delay|screen|projector VALUE`: one linkage setting to the controller.
#include "applyrecord.h"
#include "command.h"
#include "interrupt.h"
#include "portsession.h"
#include "profilecheck.h"
#include "qtext.h"
#include "stepreport.h"
#include "trace.h"

#include <algorithm>
#include <iterator>

namespace dalmora::cli {

namespace {

struct Setting {
    const char* word;
    FrameType type;
};
constexpr Setting Settings[] = {
    {"delay", FrameShutdownDelay},
    {"screen", FrameScreenLink},
    {"projector", FrameProjectorLink},
};

} // namespace

Outcome SetLinkage(const SetRequest& request, const Trace& trace) {
    QJsonObject data;
    data.insert(QStringLiteral("port"), Q(request.port));
    data.insert(QStringLiteral("type"), int{request.type});
    data.insert(QStringLiteral("text"), Q(request.listText));

    PortSession session(trace);
    if (!session.open(request.port))
        return With(OpenFailure(session.port(), request.port), data);
    data.insert(QStringLiteral("device"), Q(session.port().lastPath));
    const auto unforgotten = ForgetApplied(request.port);

    Step step;
    step.type = request.type;
    step.listText = request.listText;
    step.name = Q(FrameTypeName(request.type));
    Outcome outcome = SettingStep(session, request.timeout, request.retries, step);
    session.close();
    if (unforgotten)
        outcome.warnings.append(*unforgotten);
    if (outcome.exitCode == ExitOk && request.retries > 0)
        outcome.lines.append(QStringLiteral("(%1)").arg(TriesText(step.tries)));
    return With(std::move(outcome), data);
}

int RunSet(const Invocation& call) {
    InstallInterruptHandlers();
    const Trace trace(call.trace);
    const QStringList& rest = call.args;
    const bool json = call.json;
    const auto setting = std::find_if(std::begin(Settings), std::end(Settings),
                                      [&](const Setting& s) { return rest[0] == s.word; });
    if (setting == std::end(Settings))
        return UsageError(
            QStringLiteral("unknown setting '%1': delay, screen or projector").arg(rest[0]), json);
    const std::optional<std::string> text =
        setting->type == FrameShutdownDelay ? DelayText(rest[1]) : YesNoText(rest[1]);
    if (!text)
        return UsageError(
            setting->type == FrameShutdownDelay
                ? QStringLiteral("set delay: '%1' is not a number of minutes from 1 "
                                 "to 9")
                      .arg(rest[1])
                : QStringLiteral("set %1: '%2' is neither on nor off").arg(rest[0], rest[1]),
            json);
    const auto& port = call.port;
    if (!port)
        return UsageError(QStringLiteral("'set' needs the port: --port P (or DALMORA_PORT)"), json);
    SetRequest request;
    request.type = setting->type;
    request.listText = *text;
    request.port = *port;
    request.timeout = call.timeout;
    request.retries = call.retries;
    Outcome outcome = SetLinkage(request, trace);
    outcome.data.insert(QStringLiteral("setting"), rest[0]);
    return Print(outcome, call.command, json, call.quiet);
}

} // namespace dalmora::cli
