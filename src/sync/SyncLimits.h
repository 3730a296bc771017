#pragma once

#include <QtGlobal>

// How far a run goes at most, in bytes per piece and in folders.
namespace SyncLimits {

// Reads and writes of big files go in pieces this large. The buffers are
// not cleared: a small file touches only the pages it fills.
inline constexpr qint64 BufferSize = 1024 * 1024;
// Walks go no deeper than this, whatever links a tree holds.
inline constexpr int MaxDepth = 100;

} // namespace SyncLimits

// What one run visits at most; a tree beyond it is a failure of the run.
struct WalkLimits {
    qint64 Folders = 100'000;
    qint64 Entries = 1'000'000;
};
