#include "sync/SpelledPath.h"

#include "sync/RunConnection.h"

namespace {

// Only a name holding "%" can be an escaped spelling.
bool MayBeEscaped(const QString& name)
{
    return name.contains(u'%');
}

bool ListedBytes(const QByteArray& folder, const QString& name, const SpelledPathSteps& steps, QByteArray* bytes)
{
    QList<FtpFindRecord> records;
    if (!steps.List(folder, &records))
        return false;
    for (const FtpFindRecord& record : std::as_const(records)) {
        if (record.Name == name) {
            *bytes = record.RawName;
            return true;
        }
    }
    return false;
}

} // namespace

RemoteResult ResolveSpelledPath(const QString& text, const SpelledPathSteps& steps, ServerPath* path)
{
    // A path without an escaped name is sent as its text encodes, as it always was.
    if (!MayBeEscaped(text)) {
        path->Text = text;
        return steps.Encode(text, &path->Bytes);
    }
    const bool absolute = text.startsWith(u'/');
    ServerPath resolved {absolute ? QStringLiteral("/") : QString(), absolute ? QByteArray("/") : QByteArray()};
    const QStringList names = text.split(u'/', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        QByteArray bytes;
        if (!(MayBeEscaped(name) && ListedBytes(resolved.Bytes, name, steps, &bytes))) {
            if (const RemoteResult encoded = steps.Encode(name, &bytes); !encoded)
                return encoded;
        }
        resolved = resolved.Join(name, bytes);
    }
    // The path keeps its own text, a trailing "/" and all.
    resolved.Text = text;
    if (text.endsWith(u'/') && !resolved.Bytes.endsWith('/'))
        resolved.Bytes += '/';
    *path = resolved;
    return {};
}

SpelledPathSteps SpelledPathSteps::Of(RunConnection& connection)
{
    return {[&connection](const QString& name, QByteArray* bytes) { return connection.Encode(name, bytes); },
        [&connection](const QByteArray& folder, QList<FtpFindRecord>* records) { return connection.List(folder, records); }};
}
