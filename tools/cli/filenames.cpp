/*
 * Turns command-line bytes into QString and back without loss, shows byte names readably, makes
 * paths absolute and reads standard input up to a size cap. ArgumentText copies each run of
 * well-formed UTF-8 as text and turns each other byte into the lone surrogate EscapeBase plus that
 * byte. ArgumentBytes turns each unpaired surrogate of that range back into its byte. DisplayName
 * walks the same runs but writes stray bytes as \xNN for output only. UTF-8 validity is judged by
 * the settings code's Utf8Length, so argument names and settings files agree on it.
 */
#include "filenames.h"

#include "settings/encoding.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace dalmora::cli {

namespace {

// For example, byte 0xB0 becomes U+DCB0, and U+DCB0 becomes 0xB0 again.
constexpr char16_t EscapeBase = 0xDC00; // U+DC80..U+DCFF hold the bytes 80..FF

// Length of the well-formed UTF-8 sequence at s[i], or 0, as the settings
// files judge it.
qsizetype Utf8Length(const QByteArray& s, qsizetype i) {
    return static_cast<qsizetype>(settings::ini::Utf8Length(
        std::string_view(s.constData(), static_cast<std::size_t>(s.size())),
        static_cast<std::size_t>(i)));
}

} // namespace

QStringList ArgumentList(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(ArgumentText(QByteArray(argv[i])));
    return list;
}

QString ArgumentText(const QByteArray& bytes) {
    QString text;
    qsizetype run = 0; // start of the valid UTF-8 not yet taken
    qsizetype i = 0;
    while (i < bytes.size()) {
        const qsizetype n = Utf8Length(bytes, i);
        if (n > 0) {
            i += n;
            continue;
        }
        // An invalid byte first flushes the valid text pending since run, then appends its escape;
        // run then starts after it.
        text += QString::fromUtf8(bytes.constData() + run, i - run);
        text += QChar(static_cast<char16_t>(EscapeBase + static_cast<std::uint8_t>(bytes[i])));
        run = ++i;
    }
    // The tail after the last invalid byte is flushed here, or the whole argument when every byte
    // was valid.
    text += QString::fromUtf8(bytes.constData() + run, bytes.size() - run);
    return text;
}

QByteArray ArgumentBytes(const QString& text) {
    QByteArray bytes;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A code unit in U+DC80..U+DCFF that follows a high surrogate is the second half of a real
        // pair, such as an emoji, so it is left to toUtf8 and not turned back into a byte.
        const bool pairedLow = i > 0 && text[i - 1].isHighSurrogate();
        if (u >= EscapeBase + 0x80 && u <= EscapeBase + 0xFF && !pairedLow) {
            bytes += QStringView(text).mid(run, i - run).toUtf8();
            bytes += static_cast<char>(u - EscapeBase);
            run = i + 1;
        }
    }
    bytes += QStringView(text).mid(run).toUtf8();
    return bytes;
}

QString DisplayName(const QByteArray& path) {
    QString text;
    qsizetype run = 0;
    qsizetype i = 0;
    while (i < path.size()) {
        const qsizetype n = Utf8Length(path, i);
        if (n > 0) {
            i += n;
            continue;
        }
        text += QString::fromUtf8(path.constData() + run, i - run);
        // For example, the bytes 'a', 0xB0, 'b' are shown as a\xB0b, in upper-case hex.
        text += QStringLiteral("\\x") +
                QString::number(static_cast<std::uint8_t>(path[i]), 16).toUpper();
        run = ++i;
    }
    text += QString::fromUtf8(path.constData() + run, path.size() - run);
    return text;
}

QByteArray AbsolutePath(const QByteArray& path) {
    QByteArray whole = path;
    if (!whole.startsWith('/')) {
        std::vector<char> cwd(4096);
        // While getcwd fails with ERANGE the buffer is too short, so it doubles from 4096 until
        // the folder fits. Any other failure gives back the path unchanged and still relative.
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE)
                return path;
            cwd.resize(cwd.size() * 2);
        }
        whole = QByteArray(cwd.data()) + '/' + path;
    }
    // Parts are resolved by name alone, without following links. A ".." drops the part kept before
    // it, or nothing at the root, so /a/./b//../c gives /a/c.
    QList<QByteArray> kept;
    for (const QByteArray& part : whole.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    QByteArray out;
    for (const QByteArray& part : kept)
        out += '/' + part;
    // The result is empty only when every part cancelled out, as in /.., which gives /.
    return out.isEmpty() ? QByteArray("/") : out;
}

Said ShownFile(const QString& path) {
    if (path == QLatin1String(StandardInputText))
        return Sentence("standard input", "标准输入");
    return Said::Same(path);
}

StandardInput ReadStandardInput(std::size_t limit) {
    StandardInput input;
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        // A read broken by a signal is tried again, so an interrupt does not cut the input short
        // here.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            input.problem = SystemWords(errno);
            input.bytes.clear();
            return input;
        }
        if (n == 0)
            return input;
        input.bytes.append(buffer.data(), static_cast<std::size_t>(n));
        // The size is checked after each chunk, so input of exactly `limit` bytes is kept and one
        // byte more fails. On either failure the bytes are cleared, so no partial input comes back
        // with the problem.
        if (input.bytes.size() > limit) {
            input.problem = Sentence("it holds more than 16 MiB (%1 bytes); a profile is "
                                     "read only up to that",
                                     "它超过 16 MiB（%1 个字节）；配置文件最多只读这么多")
                                .arg(static_cast<qulonglong>(limit));
            input.bytes.clear();
            return input;
        }
    }
}

} // namespace dalmora::cli
