#pragma once
#include "devicelink/windowlink.h"

#include <QWidget>

class QListWidget;

namespace shell {

// "Доступные сети": the networks that answered the last Ethernet line opening. A small
// tool window with one list; it has no other behaviour.
class AvailableNetsWindow : public QWidget, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit AvailableNetsWindow(QWidget *parent = nullptr);
    void showNetworks(const QStringList &names);
    // The networks found by each Ethernet line opening.
    void attach(const devicelink::WindowLink &link) override;

    QListWidget *ListBox1 = nullptr;
};

}   // namespace shell
