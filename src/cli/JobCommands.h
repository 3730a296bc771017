#pragma once

#include "core/SyncCore.h"

#include <QString>
#include <QStringList>

#include <functional>

// The commands that show and change the jobs of a job file: list, add,
// enable, disable and remove, each through the core, which locks the file,
// applies the change and saves it.
class JobCommands {
public:
    explicit JobCommands(QString jobFilePath);

    int List(const QStringList& arguments);
    int Add(const QStringList& arguments);
    int SetEnabled(const QStringList& arguments, bool enabled);
    int Remove(const QStringList& arguments);

private:
    // SLOT as the only argument; loads the jobs, applies the change, reports it.
    int ChangeSlot(const QString& name, const QStringList& arguments,
        const std::function<SyncCore::ChangeResult(SyncCore&, int)>& change);

    QString JobFilePath;
};
