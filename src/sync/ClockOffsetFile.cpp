/*
 * Keeps one number per server in a profile file, under a section named by host and port. Both
 * methods load the file afresh on each call and do nothing without a path.
 */
#include "sync/ClockOffsetFile.h"

#include "platform/ProfileFile.h"

namespace {

const QString OffsetKey = QStringLiteral("OffsetSeconds");

// Lower case lets one host typed in two ways share a section: "MyHost" and 21 give "myhost:21".
QString SectionOf(const QString& host, quint16 port)
{
    return host.toLower() + u':' + QString::number(port);
}

} // namespace

ClockOffsetFile::ClockOffsetFile(QString path)
    : Path(std::move(path))
{
}

std::optional<qint64> ClockOffsetFile::Read(const QString& host, quint16 port) const
{
    ProfileFile file;
    if (Path.isEmpty() || !file.Load(Path, "UTF-8"))
        return std::nullopt;
    bool ok = false;
    // Text that is not a whole number means no offset, not an offset of 0.
    const qint64 seconds = file.GetString(SectionOf(host, port), OffsetKey).toLongLong(&ok);
    return ok ? std::optional<qint64>(seconds) : std::nullopt;
}

void ClockOffsetFile::Write(const QString& host, quint16 port, qint64 seconds) const
{
    ProfileFile file;
    if (Path.isEmpty() || !file.Load(Path, "UTF-8"))
        return;
    // A file that cannot be written costs the next run its first
    // comparisons' offset, nothing more.
    if (file.SetString(SectionOf(host, port), OffsetKey, QString::number(seconds)))
        file.Save(Path);
}
