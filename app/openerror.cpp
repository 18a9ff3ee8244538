#include "app/openerror.h"

#include "serial/portfailure.h"

#include <QCoreApplication>

namespace dalmora::app {

namespace {

// The window's text of a sentence of the port code is its Chinese
// (serial/portfailure.h), the one home of the sentence in either language;
// English comes from translations/dalmora_en.ts, context OpenErrors, whose
// sources are those Chinese sentences.
QString Translated(const char* chinese) {
    return QCoreApplication::translate("OpenErrors", chinese);
}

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
    QString shown = Fill(Translated(serial::OpenSentenceChinese(cause.sentence)), cause.parts);
    if (!cause.namesAddress())
        return shown;
    // Of a host name with several addresses, the one whose failure it was,
    // before the sentence's full stop.
    const QString address = QString::fromStdString(cause.address);
    const QString host = QString::fromStdString(cause.host);
    const QString detail = cause.tried >= cause.addresses
                               ? Translated(serial::OpenAddressDetailChinese(true))
                                     .arg(address, QString::number(cause.addresses), host)
                               : Translated(serial::OpenAddressDetailChinese(false))
                                     .arg(address, QString::number(cause.tried),
                                          QString::number(cause.addresses), host);
    if (shown.endsWith(u'。') || shown.endsWith(u'.'))
        shown.insert(shown.size() - 1, detail);
    else
        shown += detail;
    return shown;
}

} // namespace dalmora::app
