#include "common/messages.h"
#include "common/programfolder.h"
#include "common/translations.h"
#include "shell/startup.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The program's title: boxes without a caption of their own carry it.
    QApplication::setApplicationDisplayName(QStringLiteral("ЦУ Велтрас-8"));
    common::installQtTranslations();
    const QStringList args = common::initProgramFolder(app.arguments().mid(1));

    // Unattended runs (scripts, tests of the whole program): every message box goes to
    // standard error instead of the screen and takes its default answer (OK, or No). The
    // caption is the one the box would show: its own, else the program's title.
    if (!qEnvironmentVariableIsEmpty("VELTRAS_UNATTENDED")) {
        common::msg::setResponder([](const common::msg::Box &b) {
            const QString caption = b.caption.isEmpty() ? QApplication::applicationDisplayName() : b.caption;
            const QByteArray line = (QStringLiteral("message: [") + caption + QStringLiteral("] ")
                                     + QString(b.text).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n")))
                                        .toUtf8();
            std::fprintf(stderr, "%s\n", line.constData());
            std::fflush(stderr);
            return b.buttons == common::msg::Buttons::YesNo || b.buttons == common::msg::Buttons::YesNoCancel
                       ? common::msg::Answer::No
                       : common::msg::Answer::Ok;
        });
    }
    return shell::runProgram(app, args);
}
