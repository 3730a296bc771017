/*
 * Keeps past runs as lines of compact JSON in a file next to the job file. Append works under a
 * file lock: it reads the whole file, counts the runs of the same job, and then either adds a line
 * at the end or replaces the file without the oldest ones. Readers take no lock; they open the
 * file, split it into finished lines and skip what does not parse. RecordLine and ParseLine must
 * agree on the keys, and both go through KindNames for the outcome.
 */
#include "core/RunHistory.h"

#include "jobs/JobTable.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/SystemErrorText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one table for both directions, writing and reading. These names stand in existing files: if
// one is changed, older lines that carry it no longer parse and are left out at the next rewrite.
// A kind without a row would be written as an empty name, and its record could not be read back.
constexpr std::array<std::pair<RunOutcomeKind, const char*>, 6> KindNames {{
    {RunOutcomeKind::NothingToDo, "nothing-to-do"},
    {RunOutcomeKind::Synced, "synced"},
    {RunOutcomeKind::LoginFailed, "login-failed"},
    {RunOutcomeKind::NetworkError, "network-error"},
    {RunOutcomeKind::PasswordUnreadable, "password-unreadable"},
    {RunOutcomeKind::Stopped, "stopped"},
}};

} // namespace

QString RunHistory::KindName(RunOutcomeKind kind)
{
    for (const auto& [known, name] : KindNames) {
        if (known == kind)
            return QString::fromLatin1(name);
    }
    return {};
}

namespace {

// Leaves *kind untouched when the name is unknown.
bool KindOfName(const QString& text, RunOutcomeKind* kind)
{
    for (const auto& [known, name] : KindNames) {
        if (text == QLatin1String(name)) {
            *kind = known;
            return true;
        }
    }
    return false;
}

QByteArray RecordLine(const RunRecord& record)
{
    QJsonArray failures;
    for (const FailedTransfer& failed : record.Outcome.Failures)
        failures.append(QJsonObject {{QStringLiteral("path"), failed.Path}, {QStringLiteral("reason"), failed.Reason}});
    const QJsonObject object {
        {QStringLiteral("host"), record.Host},
        {QStringLiteral("remote"), record.RemoteDir},
        {QStringLiteral("local"), record.LocalDir},
        {QStringLiteral("started"), record.Started},
        {QStringLiteral("ended"), record.Ended},
        {QStringLiteral("outcome"), RunHistory::KindName(record.Outcome.Kind)},
        {QStringLiteral("files"), record.Outcome.SyncedCount},
        {QStringLiteral("bytes"), record.Bytes},
        {QStringLiteral("detail"), record.Outcome.Detail},
        {QStringLiteral("failures"), failures},
    };
    // Compact JSON escapes line breaks inside strings, so the newline added here is the only one
    // in the record. Lines depends on that to find where a record ends.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// False for a line that is not a whole record (the end of a write cut short).
bool ParseLine(QByteArrayView line, RunRecord* record)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    // The outcome is the one field a record must have. Other missing fields read as empty or 0 and
    // do not make the line invalid.
    if (!KindOfName(object.value(QStringLiteral("outcome")).toString(), &record->Outcome.Kind))
        return false;
    record->Host = object.value(QStringLiteral("host")).toString();
    record->RemoteDir = object.value(QStringLiteral("remote")).toString();
    record->LocalDir = object.value(QStringLiteral("local")).toString();
    record->Started = object.value(QStringLiteral("started")).toInteger();
    record->Ended = object.value(QStringLiteral("ended")).toInteger();
    record->Outcome.SyncedCount = object.value(QStringLiteral("files")).toInt();
    record->Bytes = object.value(QStringLiteral("bytes")).toInteger();
    record->Outcome.Detail = object.value(QStringLiteral("detail")).toString();
    const QJsonArray failures = object.value(QStringLiteral("failures")).toArray();
    for (const QJsonValue& failed : failures) {
        const QJsonObject entry = failed.toObject();
        // Failures are appended to what the record holds, so callers pass a fresh RunRecord for
        // each line.
        record->Outcome.Failures.append(
            {entry.value(QStringLiteral("path")).toString(), entry.value(QStringLiteral("reason")).toString()});
    }
    return true;
}

// The views point into content, which must outlive them and stay unchanged. For "a\nb\nc" the
// result is "a" and "b".
QList<QByteArrayView> Lines(const QByteArray& content)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        // The last line without its newline was never finished.
        if (end < 0)
            break;
        lines.append(QByteArrayView(content).sliced(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Reads from offset 0 with pread, so the descriptor's own position neither matters nor moves. On
// failure content may hold the part read so far.
bool ReadAll(int fd, QByteArray* content)
{
    content->clear();
    char buffer[65'536];
    off_t offset = 0;
    for (;;) {
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        content->append(buffer, count);
        offset += count;
    }
}

// write() may take fewer bytes than asked, so the loop goes on from where the last call stopped;
// an interrupting signal just repeats the call.
bool WriteAll(int fd, const QByteArray& data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        written += count;
    }
    return true;
}

// Reads errno, so it has to be called before another system call can change it.
QString SystemError(const QString& what)
{
    return QStringLiteral("%1：%2").arg(what, SystemErrorText(errno));
}

// The history is shared like the job file: whoever may write that may write this.
mode_t ModeLike(const QString& jobFile)
{
    struct stat info {};
    // With no job file to copy from, the history is open to its owner only.
    if (::stat(QFile::encodeName(jobFile).constData(), &info) != 0)
        return 0600;
    // The mask drops the file type and the execute bits: 0100764 becomes 0664.
    return info.st_mode & 0666;
}

} // namespace

// File is built from the member JobFile, because the parameter has been moved from by then. This
// relies on JobFile being declared before File.
RunHistory::RunHistory(QString jobFilePath)
    : JobFile(std::move(jobFilePath))
    , File(HistoryPathFor(JobFile))
{
}

QString RunHistory::HistoryPathFor(const QString& jobFilePath)
{
    const QFileInfo info(jobFilePath);
    // completeBaseName() removes only the last extension, so "/a/jobs.old.INI" gives
    // "/a/jobs.old.history".
    return info.path() + u'/' + info.completeBaseName() + QStringLiteral(".history");
}

QString RunHistory::Path() const
{
    return File;
}

QString RunHistory::ErrorString() const
{
    return Error;
}

// Puts the record's host and folders into a job, so that the job table's own comparison decides
// what counts as the same job.
bool RunHistory::IsOfJob(const RunRecord& record, const SyncJob& job)
{
    SyncJob ran;
    ran.Host = record.Host;
    ran.RemoteDir = record.RemoteDir;
    ran.LocalDir = record.LocalDir;
    return JobTable::SameIdentity(ran, job);
}

// The lock is held from the read to the end of the write. The count therefore still holds when the
// choice between appending and rewriting is made, and two writers cannot overwrite each other's
// runs.
bool RunHistory::Append(const RunRecord& record)
{
    const QByteArray path = QFile::encodeName(File);
    const mode_t mode = ModeLike(JobFile);
    FileLock lock;
    // Another writer may have replaced the file while this one waited for its lock.
    for (;;) {
        // A history just made gets the job file's rights, whatever this process's umask.
        if (lock.Acquire(File, mode, FileLock::Forever) != FileLock::Result::Locked) {
            // SystemError takes its text from errno, so the lock's error number is put there
            // first.
            errno = lock.ErrorNumber();
            Error = SystemError(QStringLiteral("无法打开运行记录 %1").arg(File));
            return false;
        }
        struct stat opened {}, named {};
        // Compares the locked file with the one the path names now, by inode and device. After a
        // rewrite by another process the lock would be on the old file, which no longer has a
        // name, and a run added there would be lost; the loop then locks again.
        if (::fstat(lock.Descriptor(), &opened) == 0 && ::stat(path.constData(), &named) == 0
            && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            break;
    }
    const int fd = lock.Descriptor();
    QByteArray content;
    if (!ReadAll(fd, &content)) {
        Error = SystemError(QStringLiteral("无法读取运行记录 %1").arg(File));
        return false;
    }
    SyncJob job;
    job.Host = record.Host;
    job.RemoteDir = record.RemoteDir;
    job.LocalDir = record.LocalDir;
    const QList<QByteArrayView> lines = Lines(content);
    // Each line is parsed once: from a job's hundredth run on, every run
    // rewrites the file, and its second parse cost 2.7 M instructions.
    QList<bool> whole;
    // Both lists run parallel to lines, index by index, and the rewrite below uses them instead of
    // parsing again.
    QList<bool> ofJob;
    int count = 0;
    for (QByteArrayView line : lines) {
        RunRecord earlier;
        whole.append(ParseLine(line, &earlier));
        ofJob.append(whole.last() && IsOfJob(earlier, job));
        count += ofJob.last() ? 1 : 0;
    }
    const QByteArray added = RecordLine(record);
    bool written = false;
    QString why;
    // The second test accepts an empty file (false == false) or one that ends in a newline (true
    // == true). After "a\nb" it fails, because a new record would be glued to the unfinished "b".
    // With 99 earlier runs the new one is the 100th and is appended; with 100 the file is
    // rewritten.
    if (count < MaxRunsPerJob && content.endsWith('\n') == !content.isEmpty()) {
        // At the end, where no other writer can be while the lock is held.
        written = ::lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, added) && ::fsync(fd) == 0;
        if (!written)
            why = SystemErrorText(errno);
    } else {
        // The job's oldest runs go (and a line cut short): the file is written anew beside the old and
        // renamed over it, so a crash leaves one or the other whole.
        QByteArray kept;
        // Makes room for the new run: 100 earlier runs give 1 to drop, 103 give 4. If only a cut
        // line led here, say with 5 runs, the result is -94 and nothing is dropped.
        int drop = count + 1 - MaxRunsPerJob;
        for (qsizetype index = 0; index < lines.size(); ++index) {
            // Lines stand oldest first, so the first matches are the job's oldest runs.
            if (ofJob[index] && drop > 0) {
                --drop;
                continue;
            }
            // Whole lines are copied byte for byte, those of other jobs included, while unreadable
            // ones disappear here.
            if (whole[index])
                kept += lines[index].toByteArray() + '\n';
        }
        kept += added;
        AtomicFile rewritten(File);
        // The new file takes the old one's place, so it needs the job file's rights again.
        written = rewritten.Open(mode) && rewritten.Write(kept) && rewritten.Commit();
        if (!written)
            why = rewritten.ErrorString();
    }
    if (!written)
        Error = QStringLiteral("无法写入运行记录 %1：%2").arg(File, why);
    return written;
}

// Works without the lock: a line still being written has no newline yet and is skipped, and a file
// replaced meanwhile stays readable through the open descriptor. A missing or unreadable file
// gives an empty list, the same as no runs.
QList<RunRecord> RunHistory::AllRuns() const
{
    QList<RunRecord> records;
    const int fd = ::open(QFile::encodeName(File).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return records;
    QByteArray content;
    const bool read = ReadAll(fd, &content);
    ::close(fd);
    if (!read)
        return records;
    for (QByteArrayView line : Lines(content)) {
        RunRecord record;
        if (ParseLine(line, &record))
            records.append(record);
    }
    return records;
}

QList<RunRecord> RunHistory::Runs(const SyncJob& job) const
{
    QList<RunRecord> runs;
    const QList<RunRecord> all = AllRuns();
    // Walks from the end of the file, which puts the newest run first and lets the search stop
    // once enough are found.
    for (auto it = all.crbegin(); it != all.crend() && runs.size() < MaxRunsPerJob; ++it) {
        if (IsOfJob(*it, job))
            runs.append(*it);
    }
    return runs;
}
