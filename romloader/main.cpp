/*
 * Installs Qt's translations and the window aids, sets the program folder from the arguments, then
 * runs the loader window until the event loop ends.
 */
#include "tfmainform.h"
#include "common/programfolder.h"
#include "common/windowaids.h"
#include "common/translations.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    common::installQtTranslations();
    common::installWindowAids(&app);
    common::initProgramFolder(app.arguments());
    TfMainForm form;
    form.show();
    return app.exec();
}
