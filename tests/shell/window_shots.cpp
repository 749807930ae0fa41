// Runs the control centre on a throw-away program folder with one network, two crates,
// a channel matrix and journal rows, opens the crate list (from a placement stored for a
// larger screen), the boards, the channel matrix, the crate settings editor and the
// alerts window, and takes a screenshot of the screen for each (ImageMagick's "import").
// Also writes, for each window, whether it lies on the screen and which labels, buttons
// and grid texts are cut, so that a run at QT_SCALE_FACTOR=2 can be checked by eye and by
// its report.
#include "common/messages.h"
#include "common/programfolder.h"
#include "config/tfflowmatrix.h"
#include "config/tfkraitboards.h"
#include "config/tfmainform.h"
#include "database/journalmodel.h"
#include "database/tdm.h"
#include "database/tmdm.h"
#include "devicelink/tcomthread.h"
#include "shell/controlcentre.h"
#include "shell/startup.h"
#include "shell/tfnets.h"
#include "shell/tray.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

void settle(int ms = 600)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The window's place and the texts it cuts, one line each.
QStringList report(QWidget *w)
{
    QStringList out;
    const QRect screen = w->screen()->availableGeometry();
    out << QStringLiteral("%1: frame %2,%3 %4x%5 on %6x%7 %8")
                   .arg(w->objectName())
                   .arg(w->frameGeometry().x())
                   .arg(w->frameGeometry().y())
                   .arg(w->frameGeometry().width())
                   .arg(w->frameGeometry().height())
                   .arg(screen.width())
                   .arg(screen.height())
                   .arg(screen.contains(w->frameGeometry()) ? "on screen" : "OFF SCREEN")
               + QStringLiteral(" (minimum %1x%2)")
                     .arg(w->minimumSizeHint().width())
                     .arg(w->minimumSizeHint().height());
    for (QLabel *l : w->findChildren<QLabel *>())
        if (l->isVisible() && !l->wordWrap() && !l->text().isEmpty() && l->pixmap().isNull()
            && l->fontMetrics().horizontalAdvance(l->text().split('\n').first()) > l->contentsRect().width())
            out << "  cut label: " + l->text();
    for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
        if (b->isVisible() && !b->text().isEmpty()
            && b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&')) > b->width())
            out << "  cut button: " + b->text();
    return out;
}

}   // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QString tag = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("scale1");
    QTemporaryDir home;
    common::setProgramFolder(home.path());
    {
        // A crate list placed for a larger screen (or another scale).
        QFile ini(home.filePath("Shell.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[MainForm]\r\nLeft=701\r\nTop=720\r\nWidth=1800\r\nHeight=600\r\n");
    }
    common::msg::setResponder([](const common::msg::Box &b) {
        return b.buttons == common::msg::Buttons::Ok ? common::msg::Answer::Ok : common::msg::Answer::Yes;
    });
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    if (!p->ok)
        return 1;
    shell::ControlCentre *c = p->centre.get();
    Tdm *dm = c->dm();
    dm->addNet("Демонстрационная сеть");
    const int k = dm->addKrait("Узел связи Северный");
    dm->addKrait("Ретрансляционный пункт");
    dm->exec("update kraits set serno='100001', ip='127.0.0.5', port=45678, used1=1, used2=1, sheet1=1, sheet2=11, "
             "sheet3=9, sheet4=6, monitor=1, matrixstate=1 where krait=?",
             {k});
    dm->exec("update kraits set serno='100002', monitor=0, matrixstate=2, preferencesstate=1 where krait<>?", {k});
    dm->exec("insert into journal (eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,crctxevent,"
             "crcrxevent,syncvalue,visible) values (46000.5,?,1,2,5,6,1,0,0,3,1),(46000.6,?,2,1,-1,-1,-1,-1,-1,0,1)",
             {k, k});
    dm->refreshAll();
    if (c->journal())
        c->journal()->reload();
    common::msg::setResponder({});

    QStringList lines;
    bool ok = true;
    auto shoot = [&](QWidget *w, const QString &name) {
        settle();
        lines << report(w);
        ok = QProcess::execute("import", {"-window", "root", out + "/" + name + "-" + tag + ".png"}) == 0 && ok;
    };

    c->NetsClick();
    shoot(c->nets(), "nets");
    c->nets()->Button1Click();
    auto *list = qobject_cast<TfMainForm *>(c->window("fKraits"));
    dm->locateKrait(k);
    shoot(list, "crate-list");
    list->ConfigClick();
    auto *boards = qobject_cast<TfKraitBoards *>(c->window("fKraitBoards"));
    shoot(boards, "boards");
    boards->Button2Click();
    QWidget *matrix = c->window("fFlowMatrix");
    shoot(matrix, "matrix");
    matrix->close();
    settle();
    boards->Button1Click();
    QWidget *settings = c->window("fKraitPreferences");
    shoot(settings, "settings-editor");
    settings->close();
    settle();
    c->AlertsClick();
    shoot(c->window("fAlerts"), "alerts");
    QFile f(out + "/report-" + tag + ".txt");
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(lines.join('\n').toUtf8() + '\n');
    QTextStream(stdout) << lines.join('\n') << '\n';
    return ok ? 0 : 2;
}
