#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

// Puts a new file in a file's place in one step, so that a reader sees the
// old file or the new one, never a part. One rule for every replacement:
// a link is followed only into a file of its own owner (LinkedFile), the
// new file takes the old one's owner, group and mode, its bytes reach the
// disk before it replaces the old one and the folder is synced after (a new
// name is synced only where nothing else could make it again). A file adopted from
// beside the name replaces the name itself, a link there included.
class AtomicFile {
public:
    enum class Step {
        None,
        Target,  // the name leads to something that may not be replaced
        Create,  // no file can be made beside the target
        Write,
        Rights,  // the old owner, group or mode cannot be given to the new file
        Sync,
        Rename,
    };

    // What a crash right after the commit may cost where no old file was replaced.
    enum class Durability {
        WhereReplacing,  // a new file is not synced: it can be made again (a download)
        Always,          // a new file is synced too: nothing else holds its bytes (the job file)
    };

    explicit AtomicFile(const QString& path, Durability durability = Durability::WhereReplacing);
    // A new file that was never committed is removed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Makes the new file, hidden beside the target; newMode is the mode it
    // gets when there is no old file, exactly, whatever the umask.
    bool Open(mode_t newMode);
    // Takes a file the caller made and wrote beside path as the new one; it
    // replaces path itself, never a file a link there leads to. The caller
    // keeps fd and the file: a failed commit leaves it there.
    void Adopt(const QString& writtenPath, int fd);
    bool Write(QByteArrayView bytes);
    // Gives the new file the old one's rights and renames it over the target, synced where it replaces one.
    bool Commit();

    // The file replaced: the path, or the file its link leads to.
    QString TargetPath() const;
    Step FailedStep() const;
    // Why the last step failed, in a few words or the system's text.
    QString ErrorString() const;
    // The system's error number behind the failure, 0 for none.
    int ErrorNumber() const;

private:
    bool Stat(struct stat* status) const;
    bool CheckTarget();
    bool Fail(Step step, const QString& text, int error = 0);
    bool FailWithErrno(Step step);
    void Discard();

    const QString Path;
    const Durability Lasting;
    QString Target;
    QByteArray TargetName;
    bool ThroughLinks = true;
    QByteArray NewName;
    int Fd = -1;
    bool OwnsFile = false;
    Step Failed = Step::None;
    QString Error;
    int Errno = 0;
};
