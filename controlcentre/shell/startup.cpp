#include "startup.h"
#include "controlcentre.h"
#include "terminationsignals.h"

#include "monitoring/tfarchive.h"

#include "common/windowaids.h"

#include <QApplication>
#include <exception>

namespace shell {

static_assert(int(ControlCentre::StartFailure::AlreadyRunning) == ExitAlreadyRunning
              && int(ControlCentre::StartFailure::LockFailed) == ExitLockFailed
              && int(ControlCentre::StartFailure::DatabaseFailed) == ExitDatabaseFailed);

Program::Program() = default;
Program::~Program() = default;

std::unique_ptr<Program> createProgram(const QStringList &arguments)
{
    auto p = std::make_unique<Program>();
    common::installWindowAids(qApp);
    if (arguments.contains(QStringLiteral("-a"))) {
        // The database stays closed, so its files can be archived and overwritten.
        p->archive = std::make_unique<TfArchive>();
        p->archive->show();
        p->ok = true;
        return p;
    }
    p->centre = std::make_unique<ControlCentre>(arguments);
    if (!p->centre->start()) {
        p->exitCode = int(p->centre->startFailure());
        if (p->exitCode == ExitOk)
            p->exitCode = ExitFailed;
        p->centre.reset();
        return p;
    }
    p->ok = true;
    return p;
}

int runProgram(QApplication &app, const QStringList &arguments)
{
    try {
        const bool archiveOnly = arguments.contains(QStringLiteral("-a"));
        // In the tray the program lives on without windows; the archive window ends it.
        app.setQuitOnLastWindowClosed(archiveOnly);
        // SIGTERM, SIGINT, SIGHUP and the session's end run the same program end as "Выход".
        TerminationSignals signalEnd;
        std::unique_ptr<Program> p = createProgram(arguments);
        if (!p->ok)
            return p->exitCode;
        const int rc = signalEnd.requested() ? 0 : app.exec();
        p.reset();   // program end: the device link stops, the windows are freed
        return rc;
    } catch (const std::exception &e) {
        qCritical("controlcentre: %s", e.what());
    } catch (...) {
        qCritical("controlcentre: start-up failed");
    }
    return ExitFailed;
}

}   // namespace shell
