/*
 * Builds the frames an apply sends and their digest, turns port names into the keys the apply
 * record is filed under, checks port names, and reads and writes the per-port record file.
 * PlannedFrames feeds FramesDigest, and RecordKey names the entry. ReadRecords and FindRecord read
 * the file whole without a lock. StoreRecord reads, changes and replaces it under ini::FileLock.
 * ForgetApplied removes a port's entry before anything is sent. RecordApplied writes the new entry
 * only after every step was confirmed, and marks "skipped" and "recorded" in the outcome's JSON.
 */
#include "applyrecord.h"

#include "exitcodes.h"
#include "filenames.h"
#include "preparedcodeset.h"

#include "protocol/download.h"
#include "protocol/linkage.h"
#include "serial/portname.h"
#include "settings/atomicfile.h"
#include "settings/userfolders.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::cli {

namespace {

namespace ini = settings::ini;

// Stamped as "format" on every write; ParseFile does not look at it when reading, it only requires
// "ports" to be an object.
constexpr int RecordFormat = 1;
// Passed to both ReadWholeFile and lockAndRead; the TooLarge message in LoadProblem says 16 MiB,
// so the two must change together.
constexpr std::size_t RecordFileLimit = 16 * 1024 * 1024;

// Copies the frame's bytes into an owned vector, so a FrameList does not depend on the
// CommandFrame it came from.
std::vector<std::uint8_t> BytesOf(const protocol::CommandFrame& frame) {
    return {frame.bytes().begin(), frame.bytes().end()};
}

// What failed on `path` for the reason errno gives: %1 the path, %2 the
// system's words.
Said SystemError(const Sentence& what, const QByteArray& path) {
    // errno is read before DisplayName or arg run, since library calls made while building the
    // text could overwrite it.
    const int error = errno;
    return what.arg(DisplayName(path), SystemWords(error));
}

Said CannotWrite(const QByteArray& path) {
    return SystemError(Sentence("cannot write %1: %2", "无法写入 %1：%2"), path);
}

// The state base folder with "/dalmora" appended; nothing when UserFolder gives no base, which
// RecordFilePath and StoreRecord pass on.
std::optional<QByteArray> RecordFolder() {
    const std::optional<std::string> base = settings::UserFolder("XDG_STATE_HOME", ".local/state");
    if (!base)
        return std::nullopt;
    return QByteArray::fromStdString(*base + "/dalmora");
}

// Why a read of the record file failed; errno still holds the reason of an
// unreadable one.
Said LoadProblem(ini::Load load, const QByteArray& path) {
    // ParseFile calls this only for loads other than Ok and Missing, so of the three cases that
    // break out, only Unreadable reaches the errno text in practice.
    switch (load) {
    case ini::Load::NotAFile:
        return Sentence("%1 is no regular file: no record file (remove it to start afresh)",
                        "%1 不是普通文件：不是记录文件（删除它即可从头开始）")
            .arg(DisplayName(path));
    case ini::Load::TooLarge:
        return Sentence("%1 is over 16 MiB: no record file", "%1 超过 16 MiB：不是记录文件")
            .arg(DisplayName(path));
    case ini::Load::Busy:
        return Sentence("%1 stayed locked by another program for %2 s",
                        "%1 被另一个程序锁定了 %2 秒")
            .arg(DisplayName(path), qint64(ini::LockWait / 1000));
    case ini::Load::Ok:
    case ini::Load::Missing:
    case ini::Load::Unreadable:
        break;
    }
    return SystemError(Sentence("cannot read %1: %2", "无法读取 %1：%2"), path);
}

// The record file's object from what `load` read: an empty one when there is
// no file yet.
std::optional<QJsonObject> ParseFile(ini::Load load, const std::string& bytes,
                                     const QByteArray& path, Said& problem) {
    // A missing file counts as an empty record set, so the first store writes a file holding only
    // "format" and "ports".
    if (load == ini::Load::Missing)
        return QJsonObject{};
    if (load != ini::Load::Ok) {
        problem = LoadProblem(load, path);
        return std::nullopt;
    }
    // fromRawData wraps the caller's string without copying, which holds because `bytes` outlives
    // the parse and document.object() returns its own object.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())), &error);
    // A file that is not JSON, is not an object, or whose "ports" is not an object is refused
    // whole; StoreRecord then returns this problem rather than overwrite the file.
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QStringLiteral("ports")).isObject()) {
        problem = Sentence("%1 is no record file of dalmora-cli (remove it to start afresh)",
                           "%1 不是 dalmora-cli 的记录文件（删除它即可从头开始）")
                      .arg(DisplayName(path));
        return std::nullopt;
    }
    return document.object();
}

// The status a new record file takes: for this user alone.
struct stat NewRecordStatus() {
    // Only used for a file that did not exist (load Missing): mode 0600, owned by the effective
    // user and group, handed to lock.replace.
    struct stat status {};
    status.st_mode = S_IFREG | 0600;
    status.st_uid = ::geteuid();
    status.st_gid = ::getegid();
    return status;
}

} // namespace

Said NamesNoPort(const std::string& port) {
    return Sentence("'%1' names no port", "“%1”不是串口名称").arg(QString::fromStdString(port));
}

// Sending order sets the digest, so the same settings given in another order give another digest.
// Codes whose text CodeFrame turns into no frame are left out. The serial parameters frame is
// always added. Each setting's type must be one that FindLinkage finds, since its result is
// dereferenced unchecked.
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
    // toHex gives lower-case hex, 64 characters for SHA-256; FromJson rejects any stored digest of
    // another length.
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

// Gateway names are only checked for form. Device paths are checked with stat, which follows
// links, so a link to a character device passes; a failed stat reports its errno text.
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

// Must match the path StoreRecord builds from RecordFolder, or reads and writes would use
// different files.
std::optional<QByteArray> RecordFilePath() {
    const auto folder = RecordFolder();
    if (!folder)
        return std::nullopt;
    return *folder + "/applied.json";
}

// The port is written into the entry too, though it is also the entry's key under "ports".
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

// The port comes from the caller (the key under "ports"), not from the stored "port" field. Absent
// fields become empty strings or an empty object. Only the digest is checked: anything but 64
// characters drops the entry.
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

// No state folder gives no records and no problem. An unreadable or foreign file gives a problem
// and no records.
RecordRead ReadRecords() {
    RecordRead read;
    const auto path = RecordFilePath();
    if (!path)
        return read;
    // No lock: the file is only ever replaced whole, so a reader sees the
    // old file or the new.
    std::string bytes;
    const ini::Load load = ini::ReadWholeFile(path->toStdString(), bytes, RecordFileLimit);
    Said problem;
    const auto file = ParseFile(load, bytes, *path, problem);
    if (!file) {
        read.problem = problem;
        return read;
    }
    const QJsonObject ports = file->value(QStringLiteral("ports")).toObject();
    // Entries that FromJson refuses are skipped silently, and the rest are still returned.
    for (auto it = ports.begin(); it != ports.end(); ++it)
        if (auto record = ApplyRecord::FromJson(it.key(), it.value().toObject()))
            read.records.push_back(std::move(*record));
    return read;
}

// Reads the whole file on each call. `problem` is always assigned, empty when the file read
// cleanly, even when no record matches.
std::optional<ApplyRecord> FindRecord(const QString& key, std::optional<Said>* problem) {
    RecordRead read = ReadRecords();
    if (problem)
        *problem = read.problem;
    for (ApplyRecord& record : read.records)
        if (record.port == key)
            return std::move(record);
    return std::nullopt;
}

// Several processes can store at once: each holds the file's lock from read to replace, so an
// entry another port added in between is not lost.
std::optional<Said> StoreRecord(const QString& key, const std::optional<ApplyRecord>& record) {
    const auto folder = RecordFolder();
    if (!folder)
        return Sentence("no folder for the apply record: XDG_STATE_HOME and HOME name none",
                        "没有存放应用记录的文件夹：XDG_STATE_HOME 和 HOME 都没有指明");
    const QByteArray path = *folder + "/applied.json";
    const std::string file = path.toStdString();
    // Nothing to forget where there is no record file (or none this user may
    // see): a download or setting leaves no trace in the state folder.
    if (struct stat status{}; !record && ::lstat(file.c_str(), &status) != 0)
        return std::nullopt;
    // The folder must exist before the lock and the replacement file can be made in it.
    if (!ini::MakeFolders(folder->toStdString()))
        return SystemError(Sentence("cannot make the folder %1: %2", "无法建立文件夹 %1：%2"),
                           *folder);
    // Read, changed and replaced under the file's lock, so that runs on
    // other ports at once all keep their entry.
    ini::FileLock lock;
    std::string bytes;
    struct stat status {};
    // The lock stays held until `lock` is destroyed at return, covering the replace below;
    // `status` receives the existing file's status for reuse.
    const ini::Load load = lock.lockAndRead(file, bytes, RecordFileLimit, &status);
    Said problem;
    auto object = ParseFile(load, bytes, path, problem);
    if (!object)
        return problem;
    QJsonObject ports = object->value(QStringLiteral("ports")).toObject();
    // Removing an absent key returns before writing, so the file and its timestamps stay
    // untouched.
    if (!record && !ports.contains(key))
        return std::nullopt; // nothing to forget: the file stays as it is
    if (record)
        ports.insert(key, record->json());
    else
        ports.remove(key);
    // Other top-level keys in the file are kept; only "format" and "ports" are set.
    object->insert(QStringLiteral("format"), RecordFormat);
    object->insert(QStringLiteral("ports"), ports);
    ini::RemoveStaleTemporaries(file);
    const QByteArray text = QJsonDocument(*object).toJson(QJsonDocument::Indented);
    if (!lock.replace(file,
                      std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                      load == ini::Load::Ok ? status : NewRecordStatus()))
        return CannotWrite(path);
    return std::nullopt;
}

// A name with no record key is silently ignored. A failed store is wrapped with the key, so the
// warning names the port.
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

// `values` is the "codeSet" object without "file" and "found", plus every "linkage" entry except
// "section"; a linkage key equal to a codeSet key replaces it. The profile is taken from codeSet's
// "file". A failed store is a warning, not a failure: "recorded" becomes false and the outcome
// stays successful.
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
