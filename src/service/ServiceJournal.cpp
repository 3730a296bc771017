/*
 * Shapes events and run results into journal entries and hands them to WriteEntry, which the
 * derived class supplies; events go in as Info, runs at the level RunResultLevel picks.
 */
#include "service/ServiceJournal.h"

#include "service/ServiceText.h"

namespace {

constexpr int EventTextLimit = 255;

} // namespace

void ServiceJournal::LogEvent(const QString& text)
{
    WriteEntry(Level::Info, text.left(EventTextLimit));
}

void ServiceJournal::LogRunResult(int slot, const QString& remoteDir, const RunOutcome& outcome)
{
    WriteEntry(RunResultLevel(outcome), JobLine(slot, remoteDir, RunOutcomeText(outcome)));
}

ServiceJournal::Level ServiceJournal::RunResultLevel(const RunOutcome& outcome)
{
    // Comes before the kind, so a Synced run with failures is still a Warning.
    if (outcome.HasFailures())
        return Level::Warning;
    switch (outcome.Kind) {
    case RunOutcomeKind::NetworkError:
    case RunOutcomeKind::LoginFailed:
    case RunOutcomeKind::PasswordUnreadable:
    case RunOutcomeKind::ServerFull:
    case RunOutcomeKind::LocalDiskFull:
        return Level::Warning;
    case RunOutcomeKind::NothingToDo:
    case RunOutcomeKind::Synced:
    case RunOutcomeKind::Stopped:
        break;
    }
    return Level::Info;
}
