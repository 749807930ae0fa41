#pragma once
#include <QWidget>

class QListWidget;

// "Доступные сети": the networks that answered the last Ethernet line opening. A small
// tool window with one list; it has no other behaviour.
class TfAvailableNets : public QWidget
{
    Q_OBJECT
public:
    explicit TfAvailableNets(QWidget *parent = nullptr);
    void showNetworks(const QStringList &names);

    QListWidget *ListBox1 = nullptr;
};
