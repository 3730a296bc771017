#pragma once

#include "cli/ArgumentList.h"

#include <QString>

// The commands that show and change the jobs of a job file: list, add,
// enable, disable and remove. Each loads the file, changes the table through
// its operations and saves it.
class JobCommands {
public:
    explicit JobCommands(QString jobFilePath);

    int List(ArgumentList& arguments);
    int Add(ArgumentList& arguments);
    int SetEnabled(ArgumentList& arguments, bool enabled);
    int Remove(ArgumentList& arguments);

private:
    QString JobFilePath;
};
