/*
 * Bridges the serial code's std::string port discovery and sorting to Qt string lists. It also
 * provides a port combo box that asks its lister again each time its popup opens.
 */
#include "app/portlist.h"

#include "serial/portdiscovery.h"

#include <string>
#include <utility>
#include <vector>

namespace dalmora::app {

namespace {

QStringList FromStd(const std::vector<std::string>& names) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& name : names)
        list.append(QString::fromStdString(name));
    return list;
}

} // namespace

QStringList SystemPortNames() {
    return FromStd(serial::DiscoverPortNames());
}

QStringList SortedPortNames(const QStringList& names) {
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        list.push_back(name.toStdString());
    return FromStd(serial::SortPortNames(std::move(list)));
}

PortComboBox::PortComboBox(PortLister lister, QWidget* parent)
    : QComboBox(parent), lister_(std::move(lister)) {}

void PortComboBox::refill() {
    // Without a lister, the box ends up with no items.
    const QStringList names = SortedPortNames(lister_ ? lister_() : QStringList{});
    const QString text = currentText();
    clear();
    addItems(names);
    // After the items change, the matching item is selected if present, compared case-sensitively.
    // setEditText then restores the text in either case, so a port that has gone away still stays
    // typed in the box.
    const int same = findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (same >= 0)
        setCurrentIndex(same);
    setEditText(text);
}

void PortComboBox::showPopup() {
    refill();
    QComboBox::showPopup();
}

} // namespace dalmora::app
