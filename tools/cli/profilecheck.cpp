#include "profilecheck.h"

#include "protocol/download.h"
#include "protocol/mappings.h"
#include "settings/inifile.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::cli {

namespace {

QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

const char* const CodeTextRule =
    "Write each byte as two hex digits, or as one digit followed by a space, and separate "
    "bytes by spaces, e.g. '7E 01'.";

// Profiles larger than the settings library reads are refused with a reason.
constexpr qint64 MaxProfileBytes = static_cast<qint64>(IniFileSizeLimit);

QString BaudChoices() {
    QStringList texts;
    for (std::string_view text : BaudTexts)
        texts.append(Q(text));
    return texts.join(QStringLiteral(", "));
}

QString ParityChoices() {
    QStringList texts;
    for (const settings::ParityForm& form : settings::ParityForms)
        texts.append(Q(form.text));
    for (const settings::ParityForm& form : settings::ParityForms)
        texts.append(Q(form.digit));
    return texts.join(QStringLiteral(", "));
}

} // namespace

QString Unsendable(const CodeTextCheck& check) {
    if (check.verdict == CodeTextVerdict::TooLong)
        return Q(CodeTextReason(check)) + u'.';
    return QStringLiteral("is not valid code text. ") + QLatin1String(CodeTextRule);
}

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

std::optional<std::string> DelayText(const QString& value) {
    static const QString minutes = QStringLiteral("分钟");
    QString digits = value;
    if (digits.endsWith(minutes))
        digits.chop(minutes.size());
    if (digits.size() != 1 || digits[0] < u'1' || digits[0] > u'9')
        return std::nullopt;
    return (digits + minutes).toStdString();
}

std::optional<std::string> YesNoText(const QString& value) {
    if (value == QLatin1String("on") || value == QStringLiteral("是"))
        return std::string("是");
    if (value == QLatin1String("off") || value == QStringLiteral("否"))
        return std::string("否");
    return std::nullopt;
}

const std::array<ProfileKey, 9> ProfileKeys{{
    {settings::OptionOpen, ValueKind::Code, FrameOpenCode, nullptr},
    {settings::OptionClose, ValueKind::Code, FrameCloseCode, nullptr},
    {settings::OptionVideo, ValueKind::Code, FrameVideoCode, nullptr},
    {settings::OptionRgb, ValueKind::Code, FrameRgbCode, nullptr},
    {settings::OptionBaud, ValueKind::Baud, FrameSerialParams, nullptr},
    {settings::OptionParity, ValueKind::Parity, FrameSerialParams, nullptr},
    {settings::LinkageDelay, ValueKind::Delay, FrameShutdownDelay, "delay"},
    {settings::LinkageScreen, ValueKind::YesNo, FrameScreenLink, "screen"},
    {settings::LinkageProjector, ValueKind::YesNo, FrameProjectorLink, "projector"},
}};

std::array<const ProfileKey*, 3> LinkageProfileKeys() {
    std::array<const ProfileKey*, 3> keys{};
    for (std::size_t i = 0; i < settings::LinkageKeys.size(); ++i)
        for (const ProfileKey& key : ProfileKeys)
            if (key.key.section == settings::LinkageKeys[i].section &&
                key.key.name == settings::LinkageKeys[i].name)
                keys[i] = &key;
    return keys;
}

const ProfileKey* FindProfileKey(const QString& name) {
    for (const ProfileKey& key : ProfileKeys) {
        const QString bare = Q(key.key.name);
        const QString full = Q(key.key.section) + u'.' + bare;
        if (name.compare(bare, Qt::CaseInsensitive) == 0 ||
            name.compare(full, Qt::CaseInsensitive) == 0)
            return &key;
    }
    return nullptr;
}

std::optional<QString> BrokenRule(const ProfileKey& key, const std::string& value) {
    switch (key.kind) {
    case ValueKind::Code: {
        if (CodeFrame(key.type, value))
            return std::nullopt;
        return Unsendable(CheckCodeText(value));
    }
    case ValueKind::Baud:
        if (std::find(BaudTexts.begin(), BaudTexts.end(), value) != BaudTexts.end())
            return std::nullopt;
        return QStringLiteral("is none of the baud list: %1.").arg(BaudChoices());
    case ValueKind::Parity:
        if (std::any_of(settings::ParityForms.begin(), settings::ParityForms.end(),
                        [&](const settings::ParityForm& form) {
                            return form.text == value || form.digit == value;
                        }))
            return std::nullopt;
        return QStringLiteral("is none of the parity list: %1.").arg(ParityChoices());
    case ValueKind::Delay:
    case ValueKind::YesNo:
        if (LinkageListText(key, value))
            return std::nullopt;
        return key.kind == ValueKind::Delay
                   ? QStringLiteral("is not a shutdown delay: 1分钟 to 9分钟, or 1 to 9.")
                   : QStringLiteral("is neither 是 nor 否 (on or off).");
    }
    return std::nullopt;
}

std::optional<std::string> LinkageListText(const ProfileKey& key, const std::string& value) {
    const QString text = QString::fromStdString(value);
    if (key.kind == ValueKind::Delay)
        return DelayText(text);
    if (key.kind == ValueKind::YesNo)
        return YesNoText(text);
    return std::nullopt;
}

} // namespace dalmora::cli
