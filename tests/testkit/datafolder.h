#pragma once
#include "common/programfolder.h"
#include "database/tdm.h"
#include "tests/testkit/pgserver.h"

#include <QTemporaryDir>
#include <memory>

namespace testkit {

// A fresh temporary program folder and the data module opened on the database made in
// it; returns the opening error (empty when it opened). Under the test entries "*_pg"
// the folder's database is a fresh one on the tests' PostgreSQL server.
inline QString openFreshDatabase(std::unique_ptr<QTemporaryDir> &dir, std::unique_ptr<Tdm> &dm)
{
    dm.reset();
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        return QStringLiteral("no temporary folder: ") + dir->errorString();
    common::setProgramFolder(dir->path());
    const QString err = serveFreshFolder(dir->path());
    if (!err.isEmpty())
        return err;
    dm = std::make_unique<Tdm>();
    return dm->open();
}

}   // namespace testkit
