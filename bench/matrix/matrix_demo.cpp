// A filled channel matrix on screen, for a look at the windows: a crate with three boards
// and three trunks, planned counts, automatic assignment and one pair left short.
//   matrix_demo          the matrix window
//   matrix_demo link     and the link setup of trunk 1 with the digital board
#include "config/tfflowmatrix.h"
#include "config/tflinksetup.h"
#include "tests/testkit/dbfixture.h"

#include <QApplication>
#include <QTableView>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool link = argc > 1 && QByteArray(argv[1]) == "link";
    dbfixture::Folder f;
    if (!f.error.isEmpty())
        return 1;
    auto *boxes = new dbfixture::Boxes;   // the demo asks nothing
    const int k = f.addCrate(QStringLiteral("100001"), QStringLiteral("Узел связи"));
    f.board(k, 1, 5, 6);
    f.board(k, 3, 1, 1);
    f.board(k, 5, 6, 8, {31});
    f.trunk(k, 1, false, 5);
    f.trunk(k, 2, true);
    f.trunk(k, 3);

    TfFlowMatrix w;
    w.setConnectionName(f.connection);
    w.resize(620, 520);
    w.openForKrait(k);
    w.move(10, 10);
    const int slot1 = 1, slot3 = 2, slot5 = 3, t1 = 4, t2 = 5, t3 = 6;
    w.DrawGrid1SetEditText(slot1, t2, QStringLiteral("4"));
    w.DrawGrid1SetEditText(slot3, t1, QStringLiteral("8"));
    w.DrawGrid1SetEditText(slot5, t1, QStringLiteral("12"));
    w.DrawGrid1SetEditText(slot5, t3, QStringLiteral("10"));
    w.DrawGrid1SetEditText(t2, t3, QStringLiteral("6"));
    w.DrawGrid1SetEditText(slot5, slot5, QStringLiteral("3"));
    w.SpeedButton1Click();
    // One pair planned for more than it has: the operator still has to choose.
    w.DrawGrid1SetEditText(slot5, t3, QStringLiteral("12"));
    w.DrawGrid1->setCurrentIndex(w.DrawGrid1->model()->index(0, 0));
    delete boxes;
    if (link) {
        QTimer::singleShot(300, &w, [&] {
            w.DrawGrid1->setCurrentIndex(w.DrawGrid1->model()->index(t1, slot5));
            w.linkSetup()->resize(440, 760);
            w.linkSetup()->move(640, 10);
            w.DrawGrid1EditButtonClick();
        });
    }
    return app.exec();
}
