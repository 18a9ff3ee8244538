// `download`: the code set of a profile (or Dalmora.ini) to the controller.
#include "applyrecord.h"
#include "command.h"
#include "interrupt.h"
#include "portsession.h"
#include "preparedcodeset.h"
#include "qtext.h"
#include "stepreport.h"
#include "trace.h"

namespace dalmora::cli {

Outcome Download(const DownloadRequest& request, const Trace& trace) {
    PreparedCodeSet prepared;
    // A profile that cannot be prepared ends the command here, before the port is opened.
    if (auto failure = PrepareCodeSet(request.profile, request.port, prepared))
        return std::move(*failure);
    // A copy of the prepared JSON is made so that the device, or the open failure, can be added to
    // it.
    QJsonObject data = prepared.data;

    PortSession session(trace);
    if (!session.open(request.port))
        return With(OpenFailure(session.port(), request.port), data);
    data.insert(QStringLiteral("device"), Q(session.port().lastPath));
    // Done only once the port is open; its result goes to FinishedStep together with the step's
    // outcome.
    const auto unforgotten = ForgetApplied(request.port);

    Step step{QStringLiteral("download")};
    Outcome outcome = DownloadStep(session, prepared.boxes, request.timeout, request.retries, step);
    // The port is closed before the outcome is finished and printed.
    session.close();
    return FinishedStep(std::move(outcome), unforgotten, request.retries, step, data);
}

int RunDownloadCommand(const Invocation& call) {
    // Installed before anything else so that Ctrl+C during the download ends a wait early, not the
    // program with the port still open.
    InstallInterruptHandlers();
    const Trace trace(call.trace);
    if (!call.port)
        return UsageError(Sentence("'download' needs the port: --port P (or DALMORA_PORT)",
                                   "download 需要串口：--port P（或 DALMORA_PORT）"),
                          call.json);
    DownloadRequest request;
    request.port = *call.port;
    request.profile = call.profile.value_or(QByteArray());
    // An absent --profile leaves the profile empty and goes on, but an explicit empty --profile is
    // a usage error, so the two cases stay apart.
    if (call.profile && request.profile.isEmpty())
        return UsageError(Sentence("--profile needs a file name", "--profile 需要一个文件名"),
                          call.json);
    request.timeout = call.timeout;
    request.retries = call.retries;
    return Print(Download(request, trace), call.command, call.json, call.quiet);
}

} // namespace dalmora::cli
