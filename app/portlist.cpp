#include "app/portlist.h"

#include "app/portdiscovery.h"

#include <utility>

namespace dalmora::app {

PortComboBox::PortComboBox(PortLister lister, QWidget* parent)
    : QComboBox(parent), lister_(std::move(lister)) {}

void PortComboBox::refill() {
    const QStringList names = SortPortNames(lister_ ? lister_() : QStringList{});
    const QString text = currentText();
    clear();
    addItems(names);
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
