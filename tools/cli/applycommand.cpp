// `apply`: a whole room, the code set and then the linkage settings of one
// profile, each step sent once the one before is confirmed.
#include "applyrecord.h"
#include "command.h"
#include "filenames.h"
#include "interrupt.h"
#include "language.h"
#include "portsession.h"
#include "preparedcodeset.h"
#include "profilecheck.h"
#include "qtext.h"
#include "stepreport.h"
#include "trace.h"

#include "protocol/hextext.h"
#include "settings/profile.h"

#include <QJsonArray>

#include <vector>

namespace dalmora::cli {

namespace {

// The steps of a room: the download, then each linkage setting that
// [Linkage] holds, every value checked before anything is sent. The failure
// when one cannot be sent; `data` gets the section as read ("linkage").
std::optional<Outcome> RoomSteps(const CodeSetSource& source, QJsonObject& data,
                                 std::vector<Step>& steps, SaidList& notes) {
    // The download is always step 0; each accepted [Linkage] value appends a step after it.
    steps = {Step{QStringLiteral("download")}};
    if (auto repeated =
            RepeatedSection(source.file, settings::LinkageSection, source.path, NothingSent()))
        return With(std::move(*repeated), data);
    // [Linkage] is ours: a key there that names no setting is refused.
    if (const std::vector<UnknownKey> unknown = UnknownLinkageKeys(source.file); !unknown.empty()) {
        // Every unknown key is named in the text and in "unknownKeys"; nothing has been sent at
        // this point.
        Outcome outcome =
            Outcome::Failure(ExitBadCode, QStringLiteral("unknown-linkage-key"),
                             UnknownLinkageLines(unknown, source.path) + SaidList{NothingSent()});
        QJsonArray names;
        for (const UnknownKey& key : unknown)
            names.append(key.name);
        outcome.data.insert(QStringLiteral("unknownKeys"), names);
        return With(std::move(outcome), data);
    }
    const settings::LinkageTexts linkage = settings::LoadLinkage(source.file);
    QJsonObject linkageJson;
    linkageJson.insert(QStringLiteral("section"), linkage.section);
    const auto keys = LinkageProfileKeys();
    // keys[i] and linkage.values[i] are read side by side, so the two lists must stay in the same
    // order.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ProfileKey& key = *keys[i];
        const QString name = Q(key.key.name);
        const std::optional<std::string>& value = linkage.values[i];
        linkageJson.insert(name, value ? QJsonValue(Q(*value)) : QJsonValue(QJsonValue::Null));
        // Without a [Linkage] section, each key still appears in the JSON, as null, but no note or
        // step is made.
        if (!linkage.section)
            continue;
        // A key missing from the section only yields a note. Its setting is left out, and the
        // apply goes on.
        if (!value) {
            notes.append(Sentence("%1 has no %2 in [Linkage]: the %3 is not sent.",
                                  "%1 的 [Linkage] 中没有 %2：不发送%3。")
                             .arg(ShownFile(source.path), name, FrameName(key.type)));
            continue;
        }
        // The first value that breaks a rule ends the apply. The failure carries the key, its
        // value and the whole section as read.
        if (const auto rule = BrokenRule(key, *value)) {
            Outcome outcome = Outcome::Failure(
                ExitBadCode, QStringLiteral("bad-linkage-value"),
                {Sentence("%1='%2' in [Linkage] of %3 %4", "%3 的 [Linkage] 中的 %1='%2' %4")
                     .arg(name, Clipped(*value), ShownFile(source.path), *rule),
                 NothingSent()});
            outcome.data.insert(QStringLiteral("key"), name);
            outcome.data.insert(QStringLiteral("value"), Q(*value));
            outcome.data.insert(QStringLiteral("linkage"), linkageJson);
            return With(std::move(outcome), data);
        }
        // The step carries the setting's word as its name, its frame type, and the list text made
        // from the value.
        Step step{QString::fromLatin1(key.word), key.type, *LinkageListText(key, *value)};
        steps.push_back(std::move(step));
    }
    if (!linkage.section)
        notes.append(Sentence("%1 has no [Linkage] section: the code set alone was applied.",
                              "%1 没有 [Linkage] 节：只应用了代码组。")
                         .arg(ShownFile(source.path)));
    // Only a successful walk adds "linkage" here; the failures above add it themselves or leave it
    // out.
    data.insert(QStringLiteral("linkage"), linkageJson);
    return std::nullopt;
}

QJsonArray HexList(const FrameList& frames) {
    QJsonArray list;
    for (const auto& frame : frames)
        list.append(QString::fromStdString(protocol::HexText(frame)));
    return list;
}

// Before the port is opened, once every value has been checked: fills the
// plan and adds "digest" and "lastRecord" to `data`. An outcome when the apply
// ends here: --dry-run (the frames in hex; the port name checked, nothing
// opened), --skip-if-applied with the same digest on the record (nothing
// sent), or a port name that names no port.
std::optional<Outcome>
PlanApply(const ApplyRequest& request, const protocol::BoxTexts& boxes,
          const std::vector<std::pair<protocol::FrameType, std::string>>& settings,
          QJsonObject& data, ApplyPlan& plan) {
    // An empty key means the port has no apply record.
    plan.key = RecordKey(request.port);
    plan.frames = PlannedFrames(boxes, settings);
    plan.digest = FramesDigest(plan.frames);
    data.insert(QStringLiteral("digest"), plan.digest);
    // A port name is checked here only when there is no record key or on a dry run; otherwise
    // opening the port reports the problem.
    if (plan.key.isEmpty() || request.dryRun) {
        if (const auto problem = PortNameProblem(request.port)) {
            Outcome outcome = Outcome::Failure(ExitPortOpenFailed, QStringLiteral("bad-port-name"),
                                               {*problem, NothingSent()});
            outcome.data = data;
            return outcome;
        }
    }
    std::optional<Said> problem;
    // `problem` is set when a record exists but cannot be read; plan.last is then used as
    // FindRecord returned it.
    plan.last = FindRecord(plan.key, &problem);
    data.insert(QStringLiteral("lastRecord"),
                plan.last ? QJsonValue(plan.last->json()) : QJsonValue(QJsonValue::Null));
    data.insert(QStringLiteral("recordKey"), plan.key);
    // Counts as the same apply only when a record exists and its digest equals the digest of the
    // planned frames.
    const bool same = plan.last && plan.last->digest == plan.digest;
    data.insert(QStringLiteral("sameAsRecord"), same);

    if (request.dryRun) {
        Outcome outcome;
        outcome.data = data;
        outcome.data.insert(QStringLiteral("dryRun"), true);
        outcome.data.insert(QStringLiteral("frames"), HexList(plan.frames));
        for (const auto& frame : plan.frames)
            outcome.lines.append(
                Sentence("would send %1 (%2)", "将发送 %1（%2）")
                    .arg(QString::fromStdString(protocol::HexText(frame)), FrameName(frame[3])));
        outcome.lines.append(
            same ? Sentence("%1 has these frames on record (applied %2): "
                            "--skip-if-applied would send nothing",
                            "%1 的记录中正是这些帧（%2 应用）：--skip-if-applied 将什么也不发送")
                       .arg(plan.key, plan.last->appliedAt)
                 : Sentence("%1 has no apply of these frames on record",
                            "%1 的记录中没有应用过这些帧")
                       .arg(plan.key));
        outcome.lines.append(
            Sentence("Dry run: the port was not opened.", "试运行：没有打开串口。"));
        if (problem)
            outcome.warnings.append(*problem);
        return outcome;
    }
    // The record is not read again, so sending is skipped on the record's word alone.
    if (request.skipIfApplied && same) {
        Outcome outcome;
        outcome.data = data;
        outcome.data.insert(QStringLiteral("skipped"), true);
        outcome.lines = {Sentence("%1: already applied %2 (digest %3); nothing was sent",
                                  "%1：已于 %2 应用过（摘要 %3）；没有发送任何数据")
                             .arg(plan.key, plan.last->appliedAt, plan.digest.left(16))};
        return outcome;
    }
    // Without a readable record nothing is skipped on its word; an apply
    // that was not asked to skip goes ahead (and says that it keeps no record).
    if (problem && request.skipIfApplied) {
        Outcome outcome = Outcome::Failure(
            ExitProfileUnreadable, QStringLiteral("record-unreadable"), {*problem, NothingSent()});
        outcome.data = data;
        return outcome;
    }
    return std::nullopt;
}

QJsonArray StepsJson(const std::vector<Step>& steps) {
    QJsonArray list;
    for (const Step& step : steps)
        list.append(step.json());
    return list;
}

// The failure of step `failed`: which it was, what it said, what was
// confirmed before it and what was not sent.
Outcome StepFailure(const std::vector<Step>& steps, std::size_t failed, const Said& label,
                    const Outcome& outcome) {
    // Step numbers count from 1: failed = 1 of three steps reads "step 2 of 3". The first line of
    // the step's own failure follows the label.
    SaidList lines{
        Sentence("step %1 of %2, %3: %4", "第 %1 步（共 %2 步），%3：%4")
            .arg(qint64(failed + 1), qint64(steps.size()), label, outcome.lines.value(0))};
    lines += outcome.lines.mid(1);
    QStringList confirmed;
    QStringList notSent;
    // With the steps download, open and close and failed = 1, download is listed as confirmed and
    // close as not sent.
    for (std::size_t j = 0; j < steps.size(); ++j)
        if (j != failed)
            (j < failed ? confirmed : notSent).append(steps[j].name);
    if (!confirmed.isEmpty())
        lines.append(Sentence("Confirmed before: %1.", "之前已确认：%1。")
                         .arg(confirmed.join(QStringLiteral(", "))));
    if (!notSent.isEmpty())
        lines.append(
            Sentence("Not sent: %1.", "未发送：%1。").arg(notSent.join(QStringLiteral(", "))));
    return Outcome::Failure(outcome.exitCode, outcome.error, lines);
}

} // namespace

// Runs in order: prepare the code set, build and check every step, plan against the record, open
// the port, then send each step once the one before is confirmed. Only a fully successful run is
// recorded.
Outcome Apply(const ApplyRequest& request, const Trace& trace) {
    PreparedCodeSet prepared;
    if (auto failure = PrepareCodeSet(request.profile, request.port, prepared))
        return std::move(*failure);
    QJsonObject data = prepared.data;
    std::vector<Step> steps;
    SaidList notes;
    if (auto refused = RoomSteps(prepared.source, data, steps, notes))
        return std::move(*refused);

    // The frames to go out against the port's apply record.
    std::vector<std::pair<protocol::FrameType, std::string>> settings;
    // Step 0 is the download. Each later step gives one (type, list text) pair to the plan and the
    // digest.
    for (std::size_t i = 1; i < steps.size(); ++i)
        settings.emplace_back(steps[i].type, steps[i].listText);
    ApplyPlan plan;
    if (auto ended = PlanApply(request, prepared.boxes, settings, data, plan))
        return std::move(*ended);

    // Nothing has been written to the port before this point, so every earlier return leaves the
    // device untouched.
    PortSession session(trace);
    if (!session.open(request.port)) {
        data.insert(QStringLiteral("steps"), StepsJson(steps));
        return With(OpenFailure(session.port(), request.port), data);
    }
    data.insert(QStringLiteral("device"), Q(session.port().lastPath));
    // The port's earlier record is dropped before anything is sent. A failure keeps the warning
    // this call returns and reports it.
    const auto unforgotten = ForgetApplied(request.port);

    SaidList done;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Step& step = steps[i];
        const bool download = i == 0;
        // The download sends the prepared code boxes; every other step sends one setting. Both
        // fill the step's tries and time.
        Outcome outcome =
            download ? DownloadStep(session, prepared.boxes, request.timeout, request.retries, step)
                     : SettingStep(session, request.timeout, request.retries, step);
        // "delay 5分钟" as stored; "delay 5 min" for English readers.
        const Said label = download ? Said::Same(step.name)
                                    : Said::Same(step.name + u' ') + StoredValue(Q(step.listText));
        // A confirmed step adds one line with its label, its reply text, its tries and its time,
        // and the loop moves on.
        if (outcome.exitCode == ExitOk) {
            done.append(
                Sentence("%1: %2 (%3, %4 ms)", "%1: %2（%3，%4 毫秒）")
                    .arg(label, outcome.lines.value(0), TriesText(step.tries), qint64(step.ms)));
            continue;
        }
        // The port is closed at the first failing step; the steps after it are never sent.
        session.close();
        Outcome failure = StepFailure(steps, i, label, outcome);
        // The lines of the steps confirmed so far go with the failure as its partial result.
        failure.partial = done;
        failure.data = data;
        QJsonObject failed = outcome.data;
        failed.insert(QStringLiteral("name"), step.name);
        failure.data.insert(QStringLiteral("failedStep"), failed);
        failure.data.insert(QStringLiteral("steps"), StepsJson(steps));
        if (unforgotten)
            failure.warnings.append(*unforgotten);
        return failure;
    }
    session.close();
    Outcome outcome;
    outcome.lines = done + notes;
    data.insert(QStringLiteral("steps"), StepsJson(steps));
    outcome = With(std::move(outcome), data);
    // The record is written only here, after every step is confirmed. That record is what
    // --skip-if-applied compares against.
    RecordApplied(plan, outcome);
    return outcome;
}

int RunApply(const Invocation& call) {
    // The interrupt handlers are installed before any check or port access.
    InstallInterruptHandlers();
    const Trace trace(call.trace);
    if (!call.port)
        return UsageError(Sentence("'apply' needs the port: --port P", "apply 需要串口：--port P"),
                          call.json);
    // A profile given as an empty string is refused just like a missing one.
    if (call.profile.value_or(QByteArray()).isEmpty())
        return UsageError(Sentence("'apply' needs the profile: --profile FILE",
                                   "apply 需要配置文件：--profile FILE"),
                          call.json);
    ApplyRequest request;
    request.port = *call.port;
    request.profile = *call.profile;
    request.timeout = call.timeout;
    request.retries = call.retries;
    request.dryRun = call.dryRun;
    request.skipIfApplied = call.skipIfApplied;
    return Print(Apply(request, trace), call.command, call.json, call.quiet);
}

} // namespace dalmora::cli
