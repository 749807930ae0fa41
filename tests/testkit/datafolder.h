#pragma once
#include "common/programfolder.h"
#include "database/tdm.h"

#include <QTemporaryDir>
#include <memory>

namespace testkit {

// A fresh temporary program folder and the data module opened on the database made in
// it; returns the opening error (empty when it opened).
inline QString openFreshDatabase(std::unique_ptr<QTemporaryDir> &dir, std::unique_ptr<Tdm> &dm)
{
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        return QStringLiteral("no temporary folder: ") + dir->errorString();
    common::setProgramFolder(dir->path());
    dm = std::make_unique<Tdm>();
    return dm->open();
}

}   // namespace testkit
