#include "update/FileReplacement.h"

#include "platform/AtomicFile.h"
#include "platform/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t CopyBufferSize = 64 * 1024;

ReplaceOutcome Failed(ReplaceOutcome::Result result, const QString& path, const QString& why)
{
    return {result, path + QStringLiteral(": ") + why};
}

bool CopyAll(int from, AtomicFile& to)
{
    char buffer[CopyBufferSize];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!to.Write(QByteArrayView(buffer, got)))
            return false;
    }
}

} // namespace

ReplaceOutcome ReplaceFileWith(const QString& source, const QString& target)
{
    using Result = ReplaceOutcome::Result;
    if (source.isEmpty() || target.isEmpty())
        return {Result::NothingToReplace, target};
    AtomicFile replacement(target);
    const QString targetFile = replacement.TargetPath();
    struct stat targetState {};
    if (::stat(QFile::encodeName(targetFile).constData(), &targetState) != 0)
        return Failed(Result::NothingToReplace, targetFile, SystemErrorText(errno));

    const int input = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return Failed(Result::SourceUnreadable, source, SystemErrorText(errno));
    // The program keeps its mode; the replacement takes it from the old file.
    const bool copied = replacement.Open(targetState.st_mode & 07777) && CopyAll(input, replacement) && replacement.Commit();
    const int readError = errno;
    ::close(input);
    if (copied)
        return {Result::Replaced, {}};
    switch (replacement.FailedStep()) {
    case AtomicFile::Step::Create:
        return Failed(Result::FolderNotWritable, QFileInfo(targetFile).path(), replacement.ErrorString());
    case AtomicFile::Step::None:
        // The source could not be read to its end.
        return Failed(Result::WriteFailed, targetFile, SystemErrorText(readError));
    default:
        return Failed(Result::WriteFailed, targetFile, replacement.ErrorString());
    }
}
