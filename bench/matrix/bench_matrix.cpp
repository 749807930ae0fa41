// A full crate through the matrix window: 16 boards of 8 kits and 5 trunks whose 155
// time slots take every board channel and pair the rest among themselves.
#include "config/matrixcrate.h"
#include "config/tfflowmatrix.h"
#include "tests/testkit/dbfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Times f over the given number of runs and returns the middle of the sorted times in
// milliseconds. For an even count it returns the upper of the two middle values, and it needs runs
// >= 1 so that t is not empty.
template <typename F>
double medianMs(int runs, F &&f)
{
    QVector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer e;
        e.start();
        f();
        t << double(e.nsecsElapsed()) / 1e6;
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}   // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Clamped to at least 1 because medianMs and the save median index an empty vector otherwise.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    dbfixture::Folder f;
    if (!f.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(f.error));
        return 1;
    }
    dbfixture::Boxes boxes;   // answers Yes to every question
    const int k = f.addCrate(QStringLiteral("100001"), QStringLiteral("Полный"));
    for (int b = 1; b <= 16; ++b)
        f.board(k, b, 9, 9);   // 8 kits of one channel, no signalling
    for (int n = 1; n <= 4; ++n)
        f.trunk(k, n, true);   // 31 time slots each
    f.trunk(k, 5, true, 31);   // 30: the control channel takes slot 31

    TfFlowMatrix w;
    w.setConnectionName(f.connection);
    w.resize(1500, 1500);
    w.openForKrait(k);
    matrix::MatrixModel &m = w.model();
    // Board channels go to the trunks' slots in order; the trunks pair what is left.
    int trunk = 16, left = 31;
    for (int d = 0; d < 16; ++d)
        for (int c = 0; c < 8; ++c) {
            if (left == 0) {
                ++trunk;
                left = 31;
            }
            m.setPlanned(d, trunk, m.planned(d, trunk) + 1);
            --left;
        }
    // 27 / 2 = 13 pairs of trunk 20's remaining slots are planned on the trunk itself.
    m.setPlanned(20, 20, left / 2);
    int plannedChannels = 0;
    for (int a = 0; a < 21; ++a)
        plannedChannels += m.plannedSum(a);

    // Each run first disconnects every kit channel of all 21 devices, so the automatic assignment
    // always starts from an empty matrix.
    const double autoMs = medianMs(runs, [&] {
        for (int d = 0; d < 21; ++d)
            for (int kit = 0; kit < 8; ++kit)
                for (int c = 0; c < 32; ++c)
                    m.disconnect({d, kit, c});
        w.SpeedButton1Click();
    });
    int connected = 0;
    // A connection within one device has both ends on it, so it counts twice. A connection between
    // two devices is counted once from each device's row, so the total is in channel ends, as
    // plannedChannels is.
    for (int d = 0; d < 21; ++d)
        connected += m.used(d, d) * 2 + [&] {
            int n = 0;
            for (int j = 0; j < 21; ++j)
                if (j != d)
                    n += m.used(d, j);
            return n;
        }();
    const bool complete = matrix::isComplete(m, w.visible());

    QVector<double> saves;
    // Only FormClose is timed. Reopening afterwards gives every timed close the same loaded crate.
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer e;
        e.start();
        w.FormClose();
        saves << double(e.nsecsElapsed()) / 1e6;
        w.openForKrait(k);
    }
    std::sort(saves.begin(), saves.end());
    const double saveMs = saves[saves.size() / 2];
    const double openMs = medianMs(runs, [&] { w.FormShow(); });
    // grab renders the grid's viewport to a pixmap, which times a full repaint of the cells.
    const double repaintMs = medianMs(runs, [&] { w.DrawGrid1->viewport()->grab(); });

    std::printf("full crate: 21 devices, %d planned channel ends, %d connected, complete: %s, %d boxes\n",
                plannedChannels, connected, complete ? "yes" : "no", int(boxes.boxes.size()));
    std::printf("median of %d runs (ms):\n", runs);
    std::printf("  opening (load and drop check)         %8.3f\n", openMs);
    std::printf("  automatic assignment                  %8.3f\n", autoMs);
    std::printf("  saving (close: tables, check, state)  %8.3f\n", saveMs);
    std::printf("  grid repaint (22 x 22 cells)          %8.3f\n", repaintMs);
    return 0;
}
