/*
 * Writes a run's events to standard output, and on a terminal keeps one progress line that is
 * redrawn in place. TransferProgress draws that line and sets ProgressShown; EndProgress erases
 * it, and does nothing when none is shown. A posted status text ends the line and clears
 * CurrentName, so the next progress call starts a new clock even for the same name.
 */
#include "cli/ConsoleStatusSink.h"

#include "cli/CommandOutput.h"
#include "platform/PrintableText.h"

#include <QLocale>

#include <cstdio>
#include <unistd.h>

namespace {

QString Bytes(qint64 count)
{
    return QLocale::c().formattedDataSize(count, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

ConsoleStatusSink::ConsoleStatusSink()
    : Terminal(isatty(STDOUT_FILENO) != 0)
{
}

void ConsoleStatusSink::EndProgress()
{
    if (ProgressShown) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        ProgressShown = false;
    }
}

void ConsoleStatusSink::StatusPosted(int slot, const QString& text)
{
    EndProgress();
    CurrentName.clear();
    PrintLine(QStringLiteral("[%1] %2").arg(QString::number(slot), EscapeControls(text)));
}

void ConsoleStatusSink::WouldTransfer(int slot, const QString& path, const QString& reason)
{
    Q_UNUSED(slot);
    PrintLine(QStringLiteral("would transfer %1 (%2)").arg(EscapeControls(path), reason));
}

void ConsoleStatusSink::Excluded(int slot, const QString& path, const QString& pattern)
{
    Q_UNUSED(slot);
    // The pattern is the user's own, and holds no control character: it is shown as written.
    PrintLine(QStringLiteral("excluded %1 (%2)").arg(EscapeControls(path), pattern));
}

void ConsoleStatusSink::TransferProgress(int slot, const QString& name, qint64 done, qint64 total)
{
    Q_UNUSED(slot);
    if (!Terminal)
        return;
    if (name != CurrentName) {
        CurrentName = name;
        Started.start();
        LastShownMilliseconds = 0;
        return;
    }
    const qint64 elapsed = Started.elapsed();
    // Nothing shows in the first second, then at most one redraw per 250 ms: calls at 900, 1000,
    // 1200 and 1250 ms draw at 1000 and 1250.
    if (elapsed < 1000 || elapsed - LastShownMilliseconds < 250)
        return;
    LastShownMilliseconds = elapsed;
    // The rate is bytes done over time elapsed: 3,000,000 bytes after 1500 ms give 2,000,000 a
    // second.
    const QString line = QStringLiteral("  %1 / %2  %3/s").arg(Bytes(done), Bytes(total), Bytes(done * 1000 / elapsed));
    std::fputs(QString(QStringLiteral("\r\033[K") + line).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    ProgressShown = true;
}
