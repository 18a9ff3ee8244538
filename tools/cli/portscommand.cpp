// `ports`: the serial ports the system knows, with their stable names.
#include "command.h"
#include "language.h"
#include "qtext.h"

#include "serial/portdiscovery.h"

#include <QJsonArray>

#include <cstdio>

namespace dalmora::cli {

namespace {

// A detail the system did not report becomes JSON null rather than an empty string.
QJsonValue OrNull(const std::string& text) {
    return text.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Q(text));
}

} // namespace

// For each discovered port this builds one headline, one indented line per by-id and by-path link,
// and one JSON object with every detail. The lines and the array are filled in the same pass, so
// both keep the discovery order.
Outcome ListPorts() {
    Outcome outcome;
    QJsonArray ports;
    for (const serial::PortDetails& info : serial::DiscoverPorts()) {
        const QString name = Q(info.name);
        SaidList parts;
        if (!info.description.empty())
            parts.append(Said::Same(Q(info.description)));
        if (!info.manufacturer.empty())
            parts.append(Sentence("made by %1", "制造商 %1").arg(Q(info.manufacturer)));
        const QString unknown = QStringLiteral("????");
        if (!info.vendorId.empty() || !info.productId.empty())
            parts.append(
                Said::Same(QStringLiteral("USB %1:%2")
                               .arg(info.vendorId.empty() ? unknown : Q(info.vendorId),
                                    info.productId.empty() ? unknown : Q(info.productId))));
        // A port with a description and a manufacturer reads "name  description, made by maker"; a
        // port with no details shows its name alone.
        outcome.lines.append(
            parts.isEmpty()
                ? Said::Same(name)
                : Sentence("%1  %2", "%1  %2").arg(name, Joined(parts, Sentence(", ", "，"))));
        QJsonArray byId;
        QJsonArray byPath;
        for (const std::string& link : info.byId) {
            outcome.lines.append(Said::Same(QStringLiteral("  ") + Q(link)));
            byId.append(Q(link));
        }
        for (const std::string& link : info.byPath) {
            outcome.lines.append(Said::Same(QStringLiteral("  ") + Q(link)));
            byPath.append(Q(link));
        }

        QJsonObject port;
        port.insert(QStringLiteral("name"), name);
        port.insert(QStringLiteral("path"), Q(info.path));
        port.insert(QStringLiteral("description"), OrNull(info.description));
        port.insert(QStringLiteral("manufacturer"), OrNull(info.manufacturer));
        port.insert(QStringLiteral("vendorId"), OrNull(info.vendorId));
        port.insert(QStringLiteral("productId"), OrNull(info.productId));
        port.insert(QStringLiteral("serialNumber"), OrNull(info.serialNumber));
        port.insert(QStringLiteral("byId"), byId);
        port.insert(QStringLiteral("byPath"), byPath);
        ports.append(port);
    }
    outcome.data.insert(QStringLiteral("ports"), ports);
    return outcome;
}

int RunPorts(const Invocation& call) {
    const Outcome outcome = ListPorts();
    // With no ports, lines is empty and Print writes nothing on success, so this note on standard
    // error is the only word. It is skipped in JSON, where an empty "ports" array says the same,
    // and with quiet.
    if (outcome.lines.isEmpty() && !call.json && !call.quiet)
        std::fputs(ForTerminal(Said(Sentence("dalmora-cli: the system knows no serial ports\n",
                                             "dalmora-cli: 系统中没有已知的串口\n"))
                                   .shown())
                       .constData(),
                   stderr);
    return Print(outcome, call.command, call.json, call.quiet);
}

} // namespace dalmora::cli
