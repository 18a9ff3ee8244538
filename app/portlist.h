// The port list of the main window: an editable list whose items are the
// system's serial ports, read again each time it drops down so that an
// adapter plugged in after start-up appears and one pulled out goes away.
#pragma once

#include <QComboBox>
#include <QStringList>

#include <functional>

namespace dalmora::app {

using PortLister = std::function<QStringList()>;

// The system's serial ports as the port list shows them (DiscoverPortNames).
QStringList SystemPortNames();

// The names in the order of the port list (SortPortNames).
QStringList SortedPortNames(const QStringList& names);

class PortComboBox final : public QComboBox {
public:
    explicit PortComboBox(PortLister lister, QWidget* parent = nullptr);

    // Replaces the items by the lister's names; the box's text stays.
    void refill();
    void showPopup() override;

private:
    PortLister lister_;
};

} // namespace dalmora::app
