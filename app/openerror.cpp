#include "app/openerror.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace dalmora::app {

namespace {

// Each sentence of the port code with its parts as %1, %2, ...; the
// translation is the window's text, the design's Chinese in the source, with
// the English sentence again in translations/dalmora_en.ts. More particular
// sentences come before the general ones that would also match them.
struct Cause {
    const char* english;
    const char* text;
};

const Cause Causes[] = {
    {"Not a valid port name: give a device name (ttyUSB0), a path, or a gateway as "
     "tcp://HOST:PORT or rfc2217://HOST:PORT.",
     QT_TRANSLATE_NOOP("OpenErrors", "串口名称无效：请给出设备名称（ttyUSB0）、路径，或以 "
                                     "tcp://主机:端口 或 rfc2217://主机:端口 给出网关。")},
    {"No serial port was named.", QT_TRANSLATE_NOOP("OpenErrors", "没有指定串口。")},
    {"No such device: %1 (a part of the path is not a folder).",
     QT_TRANSLATE_NOOP("OpenErrors", "没有这个设备：%1（路径中有一部分不是文件夹）。")},
    {"No such device: %1.", QT_TRANSLATE_NOOP("OpenErrors", "没有这个设备：%1。")},
    {"Permission denied for %1. Your user is not in the group '%2' that owns %3; add it (sudo "
     "usermod -aG %4 $USER) and log out and in again.",
     QT_TRANSLATE_NOOP("OpenErrors",
                       "没有权限打开 %1。您的用户不在拥有 %3 的用户组“%2”中；请加入该组（sudo "
                       "usermod -aG %4 $USER），然后注销并重新登录。")},
    {"Permission denied for %1.", QT_TRANSLATE_NOOP("OpenErrors", "没有权限打开 %1。")},
    {"%1 is busy: it is in use by another program.",
     QT_TRANSLATE_NOOP("OpenErrors", "%1 正忙：另一个程序正在使用它。")},
    {"%1 is busy: it is in use by %2.",
     QT_TRANSLATE_NOOP("OpenErrors", "%1 正忙：%2 正在使用它。")},
    {"%1 is not a serial device.", QT_TRANSLATE_NOOP("OpenErrors", "%1 不是串口设备。")},
    {"%1 is a folder, not a serial device.",
     QT_TRANSLATE_NOOP("OpenErrors", "%1 是文件夹，不是串口设备。")},
    {"%1 does not respond (input/output error).",
     QT_TRANSLATE_NOOP("OpenErrors", "%1 没有响应（输入/输出错误）。")},
    {"%1 does not accept the line settings (38400 baud, 8 data bits, no parity, one stop bit).",
     QT_TRANSLATE_NOOP("OpenErrors",
                       "%1 不接受线路设置（38400 波特，8 个数据位，无校验，1 个停止位）。")},
    {"Cannot open %1: %2.", QT_TRANSLATE_NOOP("OpenErrors", "无法打开 %1：%2。")},
    // A gateway (tcp:// or rfc2217://).
    {"Not a valid gateway address: %1 (give tcp://HOST:PORT or rfc2217://HOST:PORT, an IPv6 "
     "address in brackets).",
     QT_TRANSLATE_NOOP("OpenErrors",
                       "网关地址无效：%1（请给出 tcp://主机:端口 或 rfc2217://主机:端口，IPv6 "
                       "地址放在方括号中）。")},
    {"No such host: the name %1 of %2 was not found.",
     QT_TRANSLATE_NOOP("OpenErrors", "没有这个主机：找不到 %2 中的主机名 %1。")},
    {"The name %1 of %2 could not be looked up within %3 s (no answer from the name server).",
     QT_TRANSLATE_NOOP("OpenErrors", "%3 秒内查不到 %2 中的主机名 %1（名称服务器没有应答）。")},
    {"The connection to %1 was refused: nothing listens on port %2 of %3.",
     QT_TRANSLATE_NOOP("OpenErrors", "连接 %1 被拒绝：%3 的端口 %2 上没有程序在监听。")},
    {"No route to %1 (%2): the network or the host is unreachable.",
     QT_TRANSLATE_NOOP("OpenErrors", "没有到 %1（%2）的路由：网络或主机不可达。")},
    {"The connection to %1 timed out: no answer from %2 within %3 s.",
     QT_TRANSLATE_NOOP("OpenErrors", "连接 %1 超时：%2 在 %3 秒内没有应答。")},
    {"The gateway at %1 accepted the connection but did not answer the RFC 2217 negotiation "
     "within %2 s (timed out).",
     QT_TRANSLATE_NOOP("OpenErrors",
                       "%1 的网关接受了连接，但在 %2 秒内没有应答 RFC 2217 协商（超时）。")},
    {"The gateway at %1 refused the COM-PORT-OPTION: it does not take line settings by RFC 2217 "
     "(a raw port is opened as %2).",
     QT_TRANSLATE_NOOP("OpenErrors",
                       "%1 的网关拒绝了 COM-PORT-OPTION：它不按 RFC 2217 接受线路设置（原始端口"
                       "请用 %2 打开）。")},
    {"The gateway at %1 refused the line settings (38400 baud, 8 data bits, no parity, one stop "
     "bit, no flow control).",
     QT_TRANSLATE_NOOP("OpenErrors",
                       "%1 的网关拒绝了线路设置（38400 波特，8 个数据位，无校验，1 个停止位，"
                       "无流控）。")},
    {"The gateway at %1 closed the connection during the open; it said: \"%2\".",
     QT_TRANSLATE_NOOP("OpenErrors", "%1 的网关在打开时关闭了连接；它说：“%2”。")},
    {"The gateway at %1 closed the connection during the open (its device may be missing or in "
     "use by another client).",
     QT_TRANSLATE_NOOP(
         "OpenErrors",
         "%1 的网关在打开时关闭了连接（它的设备可能不存在，或正被另一个客户端使用）。")},
    {"The gateway at %1 closed the connection.",
     QT_TRANSLATE_NOOP("OpenErrors", "%1 的网关关闭了连接。")},
    {"Cannot connect to %1: %2.", QT_TRANSLATE_NOOP("OpenErrors", "无法连接 %1：%2。")},
};

// The English sentence as a pattern: each %n one part, of any text.
QRegularExpression Pattern(const char* english) {
    const QString sentence = QString::fromUtf8(english);
    QString pattern;
    qsizetype from = 0;
    for (qsizetype i = 0; i + 1 < sentence.size(); ++i) {
        if (sentence[i] != u'%' || !sentence[i + 1].isDigit())
            continue;
        pattern += QRegularExpression::escape(sentence.mid(from, i - from));
        pattern += QStringLiteral("(?<p%1>.+?)").arg(sentence[i + 1]);
        from = i + 2;
        ++i;
    }
    pattern += QRegularExpression::escape(sentence.mid(from));
    return QRegularExpression(QStringLiteral("\\A") + pattern + QStringLiteral("\\z"),
                              QRegularExpression::DotMatchesEverythingOption);
}

struct CompiledCause {
    QRegularExpression pattern;
    const char* text;
};

const std::vector<CompiledCause>& Compiled() {
    static const std::vector<CompiledCause> compiled = [] {
        std::vector<CompiledCause> all;
        for (const Cause& cause : Causes)
            all.push_back({Pattern(cause.english), cause.text});
        return all;
    }();
    return compiled;
}

// `text` with each %n put in as part n, in one pass (a part may hold a "%").
QString Fill(const QString& text, const QRegularExpressionMatch& match) {
    QString filled;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 1 < text.size() && text[i + 1].isDigit()) {
            filled += match.captured(QStringLiteral("p") + text[i + 1]);
            ++i;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

} // namespace

namespace {

QString ShownSentence(const QString& sentence) {
    for (const CompiledCause& known : Compiled()) {
        const QRegularExpressionMatch match = known.pattern.match(sentence);
        if (match.hasMatch())
            return Fill(QCoreApplication::translate("OpenErrors", known.text), match);
    }
    return sentence;
}

} // namespace

QString ShownOpenError(const std::string& cause) {
    const QString sentence = QString::fromStdString(cause);
    // Of a host name with several addresses, the port code names the one
    // whose failure it was after the sentence, inside its full stop.
    static const QRegularExpression lastAddress(QStringLiteral(
        "\\A(?<sentence>.*) \\((?<address>[^,()]+), the last of (?:(?<tried>\\d+) of the "
        "(?<some>\\d+) addresses of (?<host>.+?) tried in time|the (?<all>\\d+) addresses of "
        "(?<allhost>.+?))\\)\\.\\z"));
    const QRegularExpressionMatch suffix = lastAddress.match(sentence);
    if (!suffix.hasMatch())
        return ShownSentence(sentence);
    const QString base = suffix.captured(QStringLiteral("sentence")) + u'.';
    QString shown = ShownSentence(base);
    if (shown == base)
        return sentence; // a sentence without its translation stays whole
    const QString address = suffix.captured(QStringLiteral("address"));
    const QString detail =
        suffix.captured(QStringLiteral("tried")).isEmpty()
            // English: "(%1, the last of the %2 addresses of %3)"
            ? QCoreApplication::translate("OpenErrors", "（%1，%3 的 %2 个地址中的最后一个）")
                  .arg(address, suffix.captured(QStringLiteral("all")),
                       suffix.captured(QStringLiteral("allhost")))
            // English: "(%1, the last of %2 of the %3 addresses of %4 tried in time)"
            : QCoreApplication::translate("OpenErrors",
                                          "（%1，%4 的 %3 个地址中及时试过的 %2 个里的最后一个）")
                  .arg(address, suffix.captured(QStringLiteral("tried")),
                       suffix.captured(QStringLiteral("some")),
                       suffix.captured(QStringLiteral("host")));
    // Before the sentence's full stop, as in the English.
    if (shown.endsWith(u'。') || shown.endsWith(u'.'))
        shown.insert(shown.size() - 1, detail);
    else
        shown += detail;
    return shown;
}

} // namespace dalmora::app
