/*
 * Reads the status through the descriptor, so renaming or replacing the path meanwhile does not
 * matter.
 */
#include "sync/LocalFileState.h"

#include <sys/stat.h>

std::optional<LocalFileState> LocalFileState::Of(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return LocalFileState {qint64(status.st_size), qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}
