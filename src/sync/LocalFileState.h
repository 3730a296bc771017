#pragma once

#include <QtGlobal>

#include <optional>

// The size and last-write time of an open local file, to tell whether it
// changed while it was being read.
struct LocalFileState {
    qint64 Size = 0;
    qint64 ModifiedNanoseconds = 0;

    // Nothing when the file's status cannot be read.
    static std::optional<LocalFileState> Of(int fd);
    bool operator==(const LocalFileState&) const = default;
};
