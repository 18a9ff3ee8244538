#include "app/openerror.h"

#include "serial/portfailure.h"

#include <QCoreApplication>

#include <array>
#include <cstddef>

namespace dalmora::app {

namespace {

// The window's text of each sentence of the port code (serial/portfailure.h),
// its parts as %1, %2, ... in the same places: the design's Chinese in the
// source, the English sentence again in translations/dalmora_en.ts.
struct ShownSentence {
    serial::OpenSentence sentence;
    const char* text;
};

constexpr ShownSentence Sentences[] = {
    {serial::OpenSentence::BadName,
     QT_TRANSLATE_NOOP("OpenErrors", "串口名称无效：请给出设备名称（ttyUSB0）、路径，或以 "
                                     "tcp://主机:端口 或 rfc2217://主机:端口 给出网关。")},
    {serial::OpenSentence::NoName, QT_TRANSLATE_NOOP("OpenErrors", "没有指定串口。")},
    {serial::OpenSentence::PathNotFolder,
     QT_TRANSLATE_NOOP("OpenErrors", "没有这个设备：%1（路径中有一部分不是文件夹）。")},
    {serial::OpenSentence::NoSuchDevice, QT_TRANSLATE_NOOP("OpenErrors", "没有这个设备：%1。")},
    {serial::OpenSentence::PermissionDeniedGroup,
     QT_TRANSLATE_NOOP("OpenErrors",
                       "没有权限打开 %1。您的用户不在拥有 %3 的用户组“%2”中；请加入该组（sudo "
                       "usermod -aG %4 $USER），然后注销并重新登录。")},
    {serial::OpenSentence::PermissionDenied, QT_TRANSLATE_NOOP("OpenErrors", "没有权限打开 %1。")},
    {serial::OpenSentence::BusyUnknown,
     QT_TRANSLATE_NOOP("OpenErrors", "%1 正忙：另一个程序正在使用它。")},
    {serial::OpenSentence::BusyHolder, QT_TRANSLATE_NOOP("OpenErrors", "%1 正忙：%2 正在使用它。")},
    {serial::OpenSentence::NotSerial, QT_TRANSLATE_NOOP("OpenErrors", "%1 不是串口设备。")},
    {serial::OpenSentence::IsFolder,
     QT_TRANSLATE_NOOP("OpenErrors", "%1 是文件夹，不是串口设备。")},
    {serial::OpenSentence::NotResponding,
     QT_TRANSLATE_NOOP("OpenErrors", "%1 没有响应（输入/输出错误）。")},
    {serial::OpenSentence::SettingsRefused,
     QT_TRANSLATE_NOOP("OpenErrors",
                       "%1 不接受线路设置（38400 波特，8 个数据位，无校验，1 个停止位）。")},
    {serial::OpenSentence::CannotOpen, QT_TRANSLATE_NOOP("OpenErrors", "无法打开 %1：%2。")},
    {serial::OpenSentence::BadGatewayName,
     QT_TRANSLATE_NOOP("OpenErrors",
                       "网关地址无效：%1（请给出 tcp://主机:端口 或 rfc2217://主机:端口，IPv6 "
                       "地址放在方括号中）。")},
    {serial::OpenSentence::HostNotFound,
     QT_TRANSLATE_NOOP("OpenErrors", "没有这个主机：找不到 %2 中的主机名 %1。")},
    {serial::OpenSentence::LookupTimeout,
     QT_TRANSLATE_NOOP("OpenErrors", "%3 秒内查不到 %2 中的主机名 %1（名称服务器没有应答）。")},
    {serial::OpenSentence::ConnectionRefused,
     QT_TRANSLATE_NOOP("OpenErrors", "连接 %1 被拒绝：%3 的端口 %2 上没有程序在监听。")},
    {serial::OpenSentence::Unreachable,
     QT_TRANSLATE_NOOP("OpenErrors", "没有到 %1（%2）的路由：网络或主机不可达。")},
    {serial::OpenSentence::ConnectTimeout,
     QT_TRANSLATE_NOOP("OpenErrors", "连接 %1 超时：%2 在 %3 秒内没有应答。")},
    {serial::OpenSentence::GatewaySilent,
     QT_TRANSLATE_NOOP("OpenErrors",
                       "%1 的网关接受了连接，但在 %2 秒内没有应答 RFC 2217 协商（超时）。")},
    {serial::OpenSentence::OptionRefused,
     QT_TRANSLATE_NOOP("OpenErrors",
                       "%1 的网关拒绝了 COM-PORT-OPTION：它不按 RFC 2217 接受线路设置（原始端口"
                       "请用 %2 打开）。")},
    {serial::OpenSentence::GatewaySettingsRefused,
     QT_TRANSLATE_NOOP("OpenErrors",
                       "%1 的网关拒绝了线路设置（38400 波特，8 个数据位，无校验，1 个停止位，"
                       "无流控）。")},
    {serial::OpenSentence::GatewayClosedSaying,
     QT_TRANSLATE_NOOP("OpenErrors", "%1 的网关在打开时关闭了连接；它说：“%2”。")},
    {serial::OpenSentence::GatewayClosed,
     QT_TRANSLATE_NOOP(
         "OpenErrors",
         "%1 的网关在打开时关闭了连接（它的设备可能不存在，或正被另一个客户端使用）。")},
    {serial::OpenSentence::CannotConnect, QT_TRANSLATE_NOOP("OpenErrors", "无法连接 %1：%2。")},
};
static_assert(std::size(Sentences) == serial::OpenSentenceCount);

constexpr bool InOrder() {
    for (std::size_t i = 0; i < std::size(Sentences); ++i)
        if (static_cast<std::size_t>(Sentences[i].sentence) != i)
            return false;
    return true;
}
static_assert(InOrder(), "one text per OpenSentence, in its order");

// `text` with each %n put in as part n, in one pass (a part may hold a "%").
QString Fill(const QString& text, const std::vector<std::string>& parts) {
    QString filled;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
            const auto n = static_cast<std::size_t>(text[i + 1].unicode() - u'1');
            if (n < parts.size())
                filled += QString::fromStdString(parts[n]);
            ++i;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

} // namespace

QString ShownOpenError(const serial::PortFailure& failure, const std::string& path) {
    if (!failure)
        return {};
    const serial::OpenErrorCause cause = serial::ExplainOpenError(failure, path);
    QString shown =
        Fill(QCoreApplication::translate("OpenErrors",
                                         Sentences[static_cast<std::size_t>(cause.sentence)].text),
             cause.parts);
    if (!cause.namesAddress())
        return shown;
    // Of a host name with several addresses, the one whose failure it was,
    // before the sentence's full stop.
    const QString address = QString::fromStdString(cause.address);
    const QString host = QString::fromStdString(cause.host);
    const QString detail =
        cause.tried >= cause.addresses
            // English: "(%1, the last of the %2 addresses of %3)"
            ? QCoreApplication::translate("OpenErrors", "（%1，%3 的 %2 个地址中的最后一个）")
                  .arg(address, QString::number(cause.addresses), host)
            // English: "(%1, the last of %2 of the %3 addresses of %4 tried in time)"
            : QCoreApplication::translate("OpenErrors",
                                          "（%1，%4 的 %3 个地址中及时试过的 %2 个里的最后一个）")
                  .arg(address, QString::number(cause.tried), QString::number(cause.addresses),
                       host);
    if (shown.endsWith(u'。') || shown.endsWith(u'.'))
        shown.insert(shown.size() - 1, detail);
    else
        shown += detail;
    return shown;
}

} // namespace dalmora::app
