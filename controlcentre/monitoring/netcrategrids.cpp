/*
 * Creates the two read-only, row-selecting table views and the vertical splitter holding them, and
 * returns each through its reference parameter. No model or layout is set here.
 */
#include "netcrategrids.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTableView>

namespace monitoring {

void makeNetCrateGrids(QWidget *window, QTableView *&nets, QTableView *&kraits, QSplitter *&splitter)
{
    nets = new QTableView(window);
    nets->setObjectName(QStringLiteral("RxDBGrid1"));
    kraits = new QTableView(window);
    kraits->setObjectName(QStringLiteral("RxDBGrid2"));
    for (QTableView *t : {nets, kraits}) {
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->verticalHeader()->hide();
        // The last column stretches to fill the rest of the view's width.
        t->horizontalHeader()->setStretchLastSection(true);
    }
    splitter = new QSplitter(Qt::Vertical, window);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    // Widgets are added top to bottom, so nets sits above kraits.
    splitter->addWidget(nets);
    splitter->addWidget(kraits);
}

}   // namespace monitoring
