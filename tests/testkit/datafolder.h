#pragma once
#include "common/programfolder.h"
#include "database/tdm.h"
#include "tests/testkit/pgserver.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace testkit {

// Makes `folder` the program folder of a fresh run: the program folder of this process,
// its "Data" folder and, under the test entries "*_pg", a database of its own on the
// tests' PostgreSQL server named in its "program.ini". Every test that needs a fresh
// program folder makes it here. Returns the error text.
inline QString freshProgramFolder(const QString &folder)
{
    common::setProgramFolder(folder);
    if (!QDir().mkpath(QDir(folder).filePath(QStringLiteral("Data"))))
        return QStringLiteral("cannot make the folder Data in ") + folder;
    return serveFreshFolder(folder);
}

// A fresh temporary program folder and the data module opened on the database made in
// it; returns the opening error (empty when it opened). Under the test entries "*_pg"
// the folder's database is a fresh one on the tests' PostgreSQL server.
inline QString openFreshDatabase(std::unique_ptr<QTemporaryDir> &dir, std::unique_ptr<Tdm> &dm)
{
    dm.reset();
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        return QStringLiteral("no temporary folder: ") + dir->errorString();
    const QString err = freshProgramFolder(dir->path());
    if (!err.isEmpty())
        return err;
    dm = std::make_unique<Tdm>();
    return dm->open();
}

}   // namespace testkit
