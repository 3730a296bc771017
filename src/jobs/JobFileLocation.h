#pragma once

#include <QString>

// Which job file a program of Tarnwell uses. A copy in a folder of its own
// keeps the file beside the executable; an installed program (under /usr or
// /opt) shares the machine's file in /var/lib/tarnwell with the service and
// every other account, whoever runs it, root included.
struct JobFileLocation {
    enum class Source {
        Option,      // --job-file
        Environment, // TARNWELL_JOB_FILE
        Portable,    // beside the executable
        Installed,   // the machine's file
    };

    QString Path;
    Source From = Source::Portable;

    static constexpr const char* SystemFolder = "/var/lib/tarnwell";
    static constexpr const char* EnvironmentVariable = "TARNWELL_JOB_FILE";

    // optionPath: the --job-file value, empty when not given.
    static JobFileLocation Find(const QString& optionPath = {});
    // The rule for an executable at programPath, apart from the process.
    static JobFileLocation ForProgram(const QString& programPath, const QString& optionPath, const QString& environmentPath);
    // A folder the package manager or an administrator's install owns.
    static bool IsSystemPrefix(const QString& folder);
    static QString SystemJobFilePath();
};
