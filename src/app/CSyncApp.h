#pragma once

#include <QString>

class SingleInstance;

// The program's start: reads the command line, picks the run mode and runs it to its end.
class CSyncApp {
public:
    // The exit status of the process.
    int InitInstance(int argc, char* argv[]);

    // Runs the main window until the exit command (or a quit signal) and
    // stores Mini2Tray when it changed. jobFilePath empty: the program's own.
    static int RunMainWindow(SingleInstance* instance, const QString& jobFilePath = {});
};
