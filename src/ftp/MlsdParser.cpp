#include "ftp/MlsdParser.h"

#include "ftp/FtpTimeValue.h"

namespace {

bool StartsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// A whole decimal number; -1 when it is none or does not fit 64 bits.
qint64 ReadSize(QByteArrayView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || text.isEmpty() || text[0] < '0' || text[0] > '9')
        return -1;
    return value;
}

// Applies one type fact; false when the entry is not to be listed.
bool TakeType(FtpFindRecord& record, QByteArrayView type)
{
    if (type.compare("file", Qt::CaseInsensitive) == 0)
        return true;
    if (type.compare("dir", Qt::CaseInsensitive) == 0) {
        record.IsDirectory = true;
        return true;
    }
    // "OS.unix=symlink" and "OS.unix=slink:/target"; the target, where given, follows the colon.
    if (StartsWithNoCase(type, "OS.unix=symlink") || StartsWithNoCase(type, "OS.unix=slink")) {
        record.IsLink = true;
        const qsizetype colon = type.indexOf(':');
        if (colon >= 0)
            record.RawLinkTarget = type.sliced(colon + 1).toByteArray();
        return true;
    }
    // cdir and pdir are the folder and its parent; devices and the like cannot be copied.
    return false;
}

} // namespace

MlsdParser::MlsdParser(const QByteArray& codePage)
    : Names(codePage)
{
}

std::optional<FtpFindRecord> MlsdParser::ParseLine(QByteArrayView line)
{
    if (line.contains('\r') || line.contains('\n'))
        return std::nullopt;
    // The facts end with "; " (or the line starts with the space when there
    // are none); everything after that one space is the name, spaces included.
    qsizetype nameStart = 1;
    QByteArrayView facts;
    if (!line.startsWith(' ')) {
        const qsizetype end = line.indexOf("; ");
        if (end < 0)
            return std::nullopt;
        facts = line.first(end);
        nameStart = end + 2;
    }
    if (nameStart >= line.size())
        return std::nullopt;

    FtpFindRecord record;
    bool typed = false;
    qsizetype at = 0;
    while (at < facts.size()) {
        qsizetype end = facts.indexOf(';', at);
        if (end < 0)
            end = facts.size();
        const QByteArrayView fact = facts.sliced(at, end - at);
        at = end + 1;
        const qsizetype equals = fact.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArrayView name = fact.first(equals);
        const QByteArrayView value = fact.sliced(equals + 1);
        if (name.compare("type", Qt::CaseInsensitive) == 0) {
            if (!TakeType(record, value))
                return std::nullopt;
            typed = true;
        } else if (name.compare("size", Qt::CaseInsensitive) == 0) {
            record.Size = ReadSize(value);
        } else if (name.compare("modify", Qt::CaseInsensitive) == 0) {
            const QDateTime modified = FtpTimeValue::Parse(value);
            if (modified.isValid())
                record.SetExactTime(modified, LocalZone);
        } else if (name.compare("unique", Qt::CaseInsensitive) == 0) {
            record.Unique = QString::fromLatin1(value);
        } else if (name.compare("perm", Qt::CaseInsensitive) == 0) {
            record.Permissions = QString::fromLatin1(value);
        }
    }
    // Without a type nothing tells a file from a folder.
    if (!typed)
        return std::nullopt;
    // A folder's size fact tells nothing about its files.
    if (record.IsDirectory)
        record.Size = -1;
    if (!record.RawLinkTarget.isEmpty())
        record.LinkTarget = Names.Decode(record.RawLinkTarget);
    record.RawName = line.sliced(nameStart).toByteArray();
    // Such a name would leave the listed folder on either side, or cut a path short.
    if (record.RawName == "." || record.RawName == ".." || record.RawName.contains('/') || record.RawName.contains('\0'))
        return std::nullopt;
    record.Name = Names.Decode(record.RawName, &record.NameEscaped);
    if (record.Name.isEmpty())
        return std::nullopt;
    return record;
}

QList<FtpFindRecord> MlsdParser::ParseReply(QByteArrayView reply)
{
    QList<FtpFindRecord> records;
    qsizetype begin = 0;
    while (begin < reply.size()) {
        qsizetype end = reply.indexOf('\n', begin);
        if (end < 0)
            end = reply.size();
        QByteArrayView line = reply.sliced(begin, end - begin);
        begin = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (std::optional<FtpFindRecord> record = ParseLine(line))
            records.append(std::move(*record));
    }
    return records;
}

bool MlsdParser::Feed(QByteArrayView piece, QList<FtpFindRecord>* records)
{
    return Lines.Feed(piece, [&](QByteArrayView line) { records->append(ParseReply(line)); });
}

void MlsdParser::Finish(QList<FtpFindRecord>* records)
{
    Lines.Finish([&](QByteArrayView line) { records->append(ParseReply(line)); });
}
