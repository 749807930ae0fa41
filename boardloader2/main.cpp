/*
 * Shows the login dialog first and exits with 0 unless it passes, then opens the main window with
 * the arguments after the program name and runs the event loop.
 */
#include "tform1.h"
#include "tloader.h"

#include "common/programfolder.h"
#include "common/windowaids.h"
#include "common/translations.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    common::installQtTranslations();
    common::installWindowAids(&app);
    QStringList args = common::initProgramFolder(app.arguments());
    args.removeFirst();   // the program itself
    {
        bl2::TLoader login;
        login.exec();
        if (!login.passed())
            return 0;
    }
    bl2::TForm1 form(args);
    form.show();
    return app.exec();
}
