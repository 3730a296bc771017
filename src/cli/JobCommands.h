#pragma once

#include <QString>
#include <QStringList>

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
    QString JobFilePath;
};
