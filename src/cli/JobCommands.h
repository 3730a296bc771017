#pragma once

#include "cli/ArgumentList.h"

#include <QString>

#include <functional>

class JobTable;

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
    // Loads the file, applies the change to the job in the slot argument, saves.
    int ChangeJob(ArgumentList& arguments, const std::function<void(JobTable&, int)>& change);

    QString JobFilePath;
};
