#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a program run to its end by a test left: its exit status (-1 when
// it crashed or did not finish) and what it wrote.
struct ProgramResult {
    int Status = -1;
    QString Out;
    QString Err;
};

// Runs the program with nothing on its standard input, for at most two minutes.
ProgramResult RunProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
    const QString& workingDirectory);
