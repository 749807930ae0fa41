#pragma once

class QSplitter;
class QTableView;
class QWidget;

namespace monitoring {

// Networks above, the crates of the chosen one below: two grids of whole rows, one row
// chosen at a time, nothing typed into them, in a vertical splitter, all made on the
// window given. Object names "RxDBGrid1", "RxDBGrid2" and "Splitter1".
void makeNetCrateGrids(QWidget *window, QTableView *&nets, QTableView *&kraits, QSplitter *&splitter);

}   // namespace monitoring
