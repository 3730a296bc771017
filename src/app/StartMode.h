#pragma once

#include <QString>
#include <QStringList>

// What a start of tarnwell is asked to do, read from its command line.
struct StartMode {
    enum Kind {
        Windowed,
        Service,
        UpdateInstall, // "-u PATH": copy this program over PATH
        RestartStep,   // "-r"
        Help,          // "--help" or "-h": the modes, on standard output
        Version,       // "--version"
    };
    Kind Mode = Windowed;
    QString TargetPath;

    // arguments: the program itself, then its arguments.
    static StartMode FromArguments(const QStringList& arguments);
};
