/*
 * Runs one external program and blocks until it ends, then turns the outcome into a ProgramResult
 * whose Status keeps its -1 unless the program exited by itself.
 */
#include "support/ProgramRun.h"

#include <QFileInfo>
#include <QProcess>

namespace {

constexpr int ProgramWaitMs = 120'000;

} // namespace

ProgramResult RunProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
    const QString& workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.closeWriteChannel();
    ProgramResult result;
    if (!process.waitForFinished(ProgramWaitMs)) {
        // The killed process is reaped before process goes out of scope; whatever it had written
        // is dropped, so Out stays empty.
        process.kill();
        process.waitForFinished();
        result.Err = QFileInfo(program).fileName() + QStringLiteral(" did not finish");
        return result;
    }
    result.Out = QString::fromUtf8(process.readAllStandardOutput());
    result.Err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit)
        result.Status = process.exitCode();
    return result;
}
