#pragma once

#include <QString>

struct ReplaceOutcome {
    enum class Result {
        Replaced,
        NothingToReplace, // no target, or no source path
        SourceUnreadable,
        FolderNotWritable, // no file can be made beside the target; it is as it was
        WriteFailed, // the copy or the rename failed; the target is as it was
    };

    Result Outcome = Result::NothingToReplace;
    QString Reason; // the system's text, for a message

    bool Replaced() const { return Outcome == Result::Replaced; }
};

// Replaces target with a copy of source in one step: the copy is written
// beside the target, given the target's mode bits and renamed over it, so a
// running program's file is never half-written and a failure leaves it whole.
ReplaceOutcome ReplaceFileWith(const QString& source, const QString& target);
