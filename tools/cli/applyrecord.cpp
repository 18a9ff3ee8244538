#include "applyrecord.h"

#include "exitcodes.h"
#include "filenames.h"
#include "preparedcodeset.h"
#include "stepreport.h"

#include "protocol/download.h"
#include "protocol/hextext.h"
#include "protocol/linkage.h"
#include "serial/portname.h"
#include "serial/serialport.h"
#include "settings/inifile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::cli {

namespace {

constexpr int RecordFormat = 1;
constexpr std::size_t RecordFileLimit = 16 * 1024 * 1024;

std::vector<std::uint8_t> BytesOf(const protocol::CommandFrame& frame) {
    return {frame.bytes().begin(), frame.bytes().end()};
}

// What failed on `path` for the reason errno gives: %1 the path, %2 the
// system's words.
Said SystemError(const Sentence& what, const QByteArray& path) {
    const int error = errno;
    return what.arg(DisplayName(path), SystemWords(error));
}

Said CannotRead(const QByteArray& path) {
    return SystemError(Sentence("cannot read %1: %2", "无法读取 %1：%2"), path);
}

Said CannotWrite(const QByteArray& path) {
    return SystemError(Sentence("cannot write %1: %2", "无法写入 %1：%2"), path);
}

Said NamesNoPort(const std::string& port) {
    return Sentence("'%1' names no port", "“%1”不是串口名称").arg(QString::fromStdString(port));
}

std::optional<QByteArray> HomeFolder() {
    QByteArray home = std::getenv("HOME");
    if (home.startsWith('/'))
        return home;
    if (const passwd* entry = ::getpwuid(::getuid());
        entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return QByteArray(entry->pw_dir);
    return std::nullopt;
}

std::optional<QByteArray> RecordFolder() {
    QByteArray base = std::getenv("XDG_STATE_HOME");
    if (!base.startsWith('/')) {
        const auto home = HomeFolder();
        if (!home)
            return std::nullopt;
        base = *home + "/.local/state";
    }
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    return base + "/dalmora";
}

// mkdir -p, each new folder for this user alone.
bool MakeFolders(const QByteArray& path) {
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            return true;
    }
}

// The folder held under an flock while its record file is read, changed and
// replaced. The lock goes with the descriptor, also when the program dies.
class FolderLock {
public:
    explicit FolderLock(const QByteArray& folder)
        : fd_(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// The file's object, or an empty one when there is no file yet.
std::optional<QJsonObject> LoadFile(const QByteArray& path, Said& problem) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return QJsonObject{};
        problem = CannotRead(path);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = CannotRead(path);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        if (static_cast<std::size_t>(bytes.size()) > RecordFileLimit) {
            problem = Sentence("%1 is over 16 MiB: no record file", "%1 超过 16 MiB：不是记录文件")
                          .arg(DisplayName(path));
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QStringLiteral("ports")).isObject()) {
        problem = Sentence("%1 is no record file of dalmora-cli (remove it to start afresh)",
                           "%1 不是 dalmora-cli 的记录文件（删除它即可从头开始）")
                      .arg(DisplayName(path));
        return std::nullopt;
    }
    return document.object();
}

// Writes a new file beside the old one and renames it over: a reader sees
// the old file or the new, never a part.
std::optional<Said> ReplaceFile(const QByteArray& path, const QByteArray& bytes) {
    QByteArray temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return CannotWrite(path);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        const int error = written ? errno : saved;
        ::unlink(temporary.constData());
        errno = error;
        return CannotWrite(path);
    }
    return std::nullopt;
}

Said Line(const ApplyRecord& record) {
    return Sentence("%1  applied %2 by dalmora-cli %3, digest %4, from %5",
                    "%1  %2 由 dalmora-cli %3 应用，摘要 %4，来自 %5")
        .arg(record.port, record.appliedAt, record.toolVersion, record.digest.left(16),
             record.profile);
}

} // namespace

FrameList PlannedFrames(const protocol::BoxTexts& boxes,
                        const std::vector<std::pair<protocol::FrameType, std::string>>& settings) {
    FrameList frames;
    for (const protocol::DownloadCode& code : protocol::DownloadCodes)
        if (const auto frame = protocol::CodeFrame(code.type, boxes.text(code.box)))
            frames.push_back(BytesOf(*frame));
    frames.push_back(BytesOf(protocol::SerialParamsFrame(boxes.text(protocol::Box::Parity),
                                                         boxes.text(protocol::Box::Baud))));
    for (const auto& [type, text] : settings) {
        frames.push_back(BytesOf(protocol::LinkageFrame(*protocol::FindLinkage(type), text)));
    }
    return frames;
}

QString FramesDigest(const FrameList& frames) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto& frame : frames) {
        // Each frame carries its own length byte, so the joined frames cannot
        // be cut into another list of frames.
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(frame.data()),
                                    static_cast<qsizetype>(frame.size())));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString RecordKey(const std::string& port) {
    if (serial::IsNetworkPortName(port)) {
        const auto parsed = serial::ParseNetworkPortName(port);
        if (!parsed)
            return {};
        const QString scheme = parsed->rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp");
        const QString host = QString::fromStdString(parsed->host).toLower();
        return QStringLiteral("%1://%2:%3")
            .arg(scheme, host.contains(u':') ? u'[' + host + u']' : host,
                 QString::fromStdString(parsed->port));
    }
    const std::string path = serial::DevicePathFor(port);
    if (path.empty())
        return {};
    return DisplayName(AbsolutePath(QByteArray::fromStdString(path)));
}

std::optional<Said> PortNameProblem(const std::string& port) {
    if (serial::IsNetworkPortName(port)) {
        if (!serial::ParseNetworkPortName(port))
            return Sentence("'%1' is no gateway address: tcp://HOST:PORT or "
                            "rfc2217://HOST:PORT, PORT 1 to 65535",
                            "“%1”不是网关地址：应为 tcp://主机:端口 或 rfc2217://主机:端口，"
                            "端口为 1 到 65535")
                .arg(QString::fromStdString(port));
        return std::nullopt;
    }
    const std::string path = serial::DevicePathFor(port);
    if (path.empty())
        return NamesNoPort(port);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return Sentence("%1: %2", "%1：%2")
            .arg(DisplayName(QByteArray::fromStdString(path)), SystemWords(errno));
    if (!S_ISCHR(status.st_mode))
        return Sentence("%1 is no serial device (no character device)",
                        "%1 不是串口设备（不是字符设备）")
            .arg(DisplayName(QByteArray::fromStdString(path)));
    return std::nullopt;
}

std::optional<QByteArray> RecordFilePath() {
    const auto folder = RecordFolder();
    if (!folder)
        return std::nullopt;
    return *folder + "/applied.json";
}

QJsonObject ApplyRecord::json() const {
    QJsonObject object;
    object.insert(QStringLiteral("port"), port);
    object.insert(QStringLiteral("digest"), digest);
    object.insert(QStringLiteral("appliedAt"), appliedAt);
    object.insert(QStringLiteral("toolVersion"), toolVersion);
    object.insert(QStringLiteral("profile"), profile);
    object.insert(QStringLiteral("values"), values);
    return object;
}

std::optional<ApplyRecord> ApplyRecord::FromJson(const QString& port, const QJsonObject& object) {
    ApplyRecord record;
    record.port = port;
    record.digest = object.value(QStringLiteral("digest")).toString();
    record.appliedAt = object.value(QStringLiteral("appliedAt")).toString();
    record.toolVersion = object.value(QStringLiteral("toolVersion")).toString();
    record.profile = object.value(QStringLiteral("profile")).toString();
    record.values = object.value(QStringLiteral("values")).toObject();
    if (record.digest.size() != 64)
        return std::nullopt;
    return record;
}

RecordRead ReadRecords() {
    RecordRead read;
    const auto path = RecordFilePath();
    if (!path)
        return read;
    Said problem;
    const auto file = LoadFile(*path, problem);
    if (!file) {
        read.problem = problem;
        return read;
    }
    const QJsonObject ports = file->value(QStringLiteral("ports")).toObject();
    for (auto it = ports.begin(); it != ports.end(); ++it)
        if (auto record = ApplyRecord::FromJson(it.key(), it.value().toObject()))
            read.records.push_back(std::move(*record));
    return read;
}

std::optional<ApplyRecord> FindRecord(const QString& key, std::optional<Said>* problem) {
    RecordRead read = ReadRecords();
    if (problem)
        *problem = read.problem;
    for (ApplyRecord& record : read.records)
        if (record.port == key)
            return std::move(record);
    return std::nullopt;
}

std::optional<Said> StoreRecord(const QString& key, const std::optional<ApplyRecord>& record) {
    const auto folder = RecordFolder();
    if (!folder)
        return Sentence("no folder for the apply record: XDG_STATE_HOME and HOME name none",
                        "没有存放应用记录的文件夹：XDG_STATE_HOME 和 HOME 都没有指明");
    const QByteArray path = *folder + "/applied.json";
    // Nothing to forget where there is no record file (or none this user may
    // see): a download or setting leaves no trace in the state folder.
    if (struct stat status{}; !record && ::stat(path.constData(), &status) != 0)
        return std::nullopt;
    if (!MakeFolders(*folder))
        return SystemError(Sentence("cannot make the folder %1: %2", "无法建立文件夹 %1：%2"),
                           *folder);
    const FolderLock lock(*folder);
    if (!lock.held())
        return SystemError(Sentence("cannot lock %1: %2", "无法锁定 %1：%2"), *folder);
    Said problem;
    auto file = LoadFile(path, problem);
    if (!file)
        return problem;
    QJsonObject ports = file->value(QStringLiteral("ports")).toObject();
    if (!record && !ports.contains(key))
        return std::nullopt; // nothing to forget: the file stays as it is
    if (record)
        ports.insert(key, record->json());
    else
        ports.remove(key);
    file->insert(QStringLiteral("format"), RecordFormat);
    file->insert(QStringLiteral("ports"), ports);
    return ReplaceFile(path, QJsonDocument(*file).toJson(QJsonDocument::Indented));
}

Outcome ShowState(const std::optional<std::string>& port) {
    Outcome outcome;
    const auto path = RecordFilePath();
    outcome.data.insert(QStringLiteral("file"),
                        path ? QJsonValue(DisplayName(*path)) : QJsonValue(QJsonValue::Null));
    RecordRead read = ReadRecords();
    if (read.problem) {
        outcome = Outcome::Failure(ExitProfileUnreadable, QStringLiteral("record-unreadable"),
                                   {*read.problem});
        return outcome;
    }
    if (port) {
        const QString key = RecordKey(*port);
        if (key.isEmpty())
            return Outcome::Failure(ExitUsage, QStringLiteral("usage"), {NamesNoPort(*port)});
        outcome.data.insert(QStringLiteral("port"), key);
        const auto found = std::find_if(read.records.begin(), read.records.end(),
                                        [&](const ApplyRecord& r) { return r.port == key; });
        if (found == read.records.end()) {
            outcome.data.insert(QStringLiteral("record"), QJsonValue(QJsonValue::Null));
            outcome.lines = {Sentence("%1: no apply recorded", "%1：没有应用记录").arg(key)};
        } else {
            outcome.data.insert(QStringLiteral("record"), found->json());
            outcome.lines = {Line(*found)};
        }
        return outcome;
    }
    QJsonArray list;
    for (const ApplyRecord& record : read.records) {
        list.append(record.json());
        outcome.lines.append(Line(record));
    }
    if (read.records.empty())
        outcome.lines = {Sentence("no apply recorded", "没有应用记录")};
    outcome.data.insert(QStringLiteral("records"), list);
    return outcome;
}

} // namespace dalmora::cli

namespace dalmora::cli {

namespace {

QJsonArray HexList(const FrameList& frames) {
    QJsonArray list;
    for (const auto& frame : frames)
        list.append(QString::fromStdString(protocol::HexText(frame)));
    return list;
}

} // namespace

std::optional<Outcome>
PlanApply(const ApplyRequest& request, const protocol::BoxTexts& boxes,
          const std::vector<std::pair<protocol::FrameType, std::string>>& settings,
          QJsonObject& data, ApplyPlan& plan) {
    plan.key = RecordKey(request.port);
    plan.frames = PlannedFrames(boxes, settings);
    plan.digest = FramesDigest(plan.frames);
    data.insert(QStringLiteral("digest"), plan.digest);
    if (plan.key.isEmpty() || request.dryRun) {
        if (const auto problem = PortNameProblem(request.port)) {
            Outcome outcome = Outcome::Failure(ExitPortOpenFailed, QStringLiteral("bad-port-name"),
                                               {*problem, NothingSent()});
            outcome.data = data;
            return outcome;
        }
    }
    std::optional<Said> problem;
    plan.last = FindRecord(plan.key, &problem);
    data.insert(QStringLiteral("lastRecord"),
                plan.last ? QJsonValue(plan.last->json()) : QJsonValue(QJsonValue::Null));
    data.insert(QStringLiteral("recordKey"), plan.key);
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

std::optional<Said> ForgetApplied(const std::string& port) {
    const QString key = RecordKey(port);
    if (key.isEmpty())
        return std::nullopt;
    if (auto problem = StoreRecord(key, std::nullopt))
        return Sentence("the apply record of %1 could not be removed: %2",
                        "%1 的应用记录无法删除：%2")
            .arg(key, *problem);
    return std::nullopt;
}

void RecordApplied(const ApplyPlan& plan, Outcome& outcome) {
    ApplyRecord record;
    record.port = plan.key;
    record.digest = plan.digest;
    record.appliedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    record.toolVersion = QCoreApplication::applicationVersion();
    const QJsonObject codeSet = outcome.data.value(QStringLiteral("codeSet")).toObject();
    record.profile = codeSet.value(QStringLiteral("file")).toString();
    QJsonObject values = codeSet;
    values.remove(QStringLiteral("file"));
    values.remove(QStringLiteral("found"));
    QJsonObject linkage = outcome.data.value(QStringLiteral("linkage")).toObject();
    linkage.remove(QStringLiteral("section"));
    for (auto it = linkage.begin(); it != linkage.end(); ++it)
        values.insert(it.key(), it.value());
    record.values = values;
    const auto problem = StoreRecord(plan.key, record);
    outcome.data.insert(QStringLiteral("skipped"), false);
    outcome.data.insert(QStringLiteral("recorded"), !problem.has_value());
    if (problem)
        outcome.warnings.append(Sentence("the apply was confirmed but not recorded: %1",
                                         "应用已确认，但没有记录下来：%1")
                                    .arg(*problem));
}

} // namespace dalmora::cli
