#include "common/programfolder.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    common::initProgramFolder(app.arguments().mid(1));
    return 0;
}
