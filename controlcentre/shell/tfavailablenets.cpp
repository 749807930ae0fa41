/*
 * A tool window whose single list is replaced and brought to the front each time the attached
 * device-link thread reports the networks it found.
 */
#include "tfavailablenets.h"

#include "devicelink/tcomthread.h"

#include <QListWidget>
#include <QVBoxLayout>

shell::AvailableNetsWindow::AvailableNetsWindow(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("fAvailableNets"));
    setWindowTitle(QStringLiteral("Доступные сети"));
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(ListBox1);
    resize(260, 180);
}

void shell::AvailableNetsWindow::showNetworks(const QStringList &names)
{
    // Clearing first makes each report replace the list rather than add to it.
    ListBox1->clear();
    ListBox1->addItems(names);
    show();
    raise();
}

void shell::AvailableNetsWindow::attach(const devicelink::WindowLink &link)
{
    // A link without a thread leaves the window unconnected, and only direct calls to showNetworks
    // change it.
    if (link.thread)
        connect(link.thread, &TCOMThread::networksFound, this, &shell::AvailableNetsWindow::showNetworks);
}
