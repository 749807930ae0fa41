// Writes a 250000-byte control program through the file loader's window into a
// simulated crate, over UDP on loopback and over a pseudo-terminal, and compares the
// time with what the same frames take on a 57600-baud line (10 bits a byte, requests
// and replies in the serial coding of 2n - 1 bytes for an n-byte frame).
#include "tfboardfiles.h"

#include "common/filenameedit.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "tools/cratesim/simulator.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int programSize = 250000;
// 57600 baud at 10 bits a byte gives 5760 bytes a second.
constexpr double lineBytesPerSecond = 57600.0 / 10.0;

// Adds up the serially coded sizes of every request and reply of the transfer and divides by 5760.
// With 250000 bytes there are (250000 + 127) / 128 = 1954 blocks, and the last carries 250000 -
// 1953 * 128 = 16 bytes. The sum is 53 + 43 + 1953 * (299 + 43) + 75 + 39 = 668136 bytes, which is
// about 116.0 s.
double lineSeconds()
{
    const int blocks = (programSize + 127) / 128;
    const int lastData = programSize - (blocks - 1) * 128;
    auto coded = [](int frame) { return 2 * frame - 1; };
    qint64 bytes = coded(7 + 20) + coded(22);                          // header and its NextBlock
    bytes += qint64(blocks - 1) * (coded(130 + 20) + coded(2 + 20));   // full blocks and replies
    bytes += coded(lastData + 2 + 20) + coded(20);                     // last block and Done
    return double(bytes) / lineBytesPerSecond;
}

}   // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The program folder lies inside the temporary directory and is created before anything is
    // written there.
    common::setProgramFolder(dir.filePath("loader"));
    QDir().mkpath(dir.filePath("loader"));

    cratesim::Simulator sim;
    QString err;
    // "pty":true gives the network a pseudo-terminal as well as a UDP port, and the serial run
    // later uses it through ptyPath(0).
    if (!sim.loadScenario(R"({"seed":1,"networks":[{"name":"B","address":"127.0.0.3","port":0,"pty":true,
        "crates":[{"serial":"200001"}]}]})",
                          &err)
        || !sim.start(&err)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(err));
        return 0;
    }
    QByteArray program(programSize, 0);
    for (int i = 0; i < programSize; ++i)
        program[i] = char((i * 31 + (i >> 7)) & 0xFF);
    QFile f(dir.filePath("prog.mem"));
    f.open(QIODevice::WriteOnly);
    f.write(program);
    f.close();

    QString outcome;
    // Every yes/no question is answered Yes, so the transfer is not held up. The text of any other
    // box is kept as outcome, and its first line is printed with the run's figures.
    common::msg::setResponder([&outcome](const common::msg::Box &b) {
        if (b.buttons == common::msg::Buttons::YesNo)
            return common::msg::Answer::Yes;
        outcome = b.text;
        return common::msg::Answer::Ok;
    });

    const double line = lineSeconds();
    std::printf("control program %d bytes, %d blocks; 57600-baud line time of the frames %.2f s\n", programSize,
                (programSize + 127) / 128, line);
    // The UDP run comes first, then the pseudo-terminal run, each with a fresh window.
    for (const bool serial : {false, true}) {
        TfBoardFiles w;
        if (serial) {
            w.ComboBox1->setEditText(sim.ptyPath(0));
            w.RadioButton1->click();
        } else {
            w.RxSpinEdit4->setValue(sim.udpPort(0));
            w.panel.Edit3->setText(sim.udpAddress(0).toString());
        }
        w.panel.Edit2->setText("200001");
        w.panel.FilenameEdit4->setFileName(f.fileName());
        // The crate's log and the last message are cleared, so each run is judged on its own
        // transfer.
        sim.clearLog("200001");
        outcome.clear();
        QElapsedTimer t;
        t.start();
        w.panel.Button4->click();
        // The time is read right after the click returns, so the figure covers what the click
        // itself runs.
        const double s = t.elapsed() / 1000.0;
        const auto files = sim.files("200001", crateproto::TransferKind::Program);
        // The program counts as arrived only if the last Program file the simulator stored equals
        // the written bytes exactly.
        const bool whole = !files.isEmpty() && files.last().data == program;
        // The loader's wait after the last block is printed and also subtracted, to show the
        // transfer time without it.
        const double wait = w.link().options().lastBlockWaitMs / 1000.0;
        std::printf("%-18s %7.2f s (%.2f s without the %.1f s wait after the last block), ratio to line time %.3f "
                    "(%.3f without the wait); %s; file %s\n",
                    serial ? "pseudo-terminal:" : "UDP loopback:", s, s - wait, wait, s / line, (s - wait) / line,
                    qPrintable(outcome.section('\r', 0, 0)), whole ? "arrived whole" : "NOT arrived whole");
    }
    common::msg::setResponder({});
    sim.stop();
    return 0;
}
